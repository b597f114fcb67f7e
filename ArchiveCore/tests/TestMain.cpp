#include <gtest/gtest.h>

#include <cstdio>

#include "Support/ProcessSetup.h"

int main(int argc, char** argv) {
    // As the programs themselves do, before any thread exists.
    if (!kavo::useUtf8Locale()) {
        std::fprintf(stderr, "cannot select the C.UTF-8 locale\n");
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
