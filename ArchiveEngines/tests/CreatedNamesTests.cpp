#include <gtest/gtest.h>

#include <string>

#include "CreatedNames.h"

namespace kavo {
namespace {

TEST(CreatedNames, ANameOnceCreatedIsNeverTakenForFree) {
    const CreatedNames::Folder made{1, 10}, other{1, 11}, elsewhere{2, 10};
    CreatedNames names;
    names.addFolder(made);
    EXPECT_TRUE(names.surelyFree(made, "a"));  // nothing created in it yet
    constexpr int count = 200000;  // past the size where most free names still come out free
    for (int i = 0; i < count; ++i) names.add(made, "f" + std::to_string(i));
    int free = 0;
    for (int i = 0; i < count; ++i) {
        ASSERT_FALSE(names.surelyFree(made, "f" + std::to_string(i))) << i;
        free += names.surelyFree(made, "g" + std::to_string(i));
    }
    EXPECT_GT(free, count * 9 / 10);
    // Only the run's own folders: any other may hold anything.
    EXPECT_FALSE(names.surelyFree(other, "g1"));
    EXPECT_FALSE(names.surelyFree(elsewhere, "g1"));
}

}  // namespace
}  // namespace kavo
