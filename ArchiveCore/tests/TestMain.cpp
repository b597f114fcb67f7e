#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <langinfo.h>

int main(int argc, char** argv) {
    // Before any thread exists: libarchive and the UnRAR library convert names through it.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        std::fprintf(stderr, "cannot select the C.UTF-8 locale\n");
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
