/*
 * Checks the exact byte count MemoryCap::forPhysicalMemory returns for a table of machine sizes
 * from 2 to 64 GiB.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "MemoryCap.h"

namespace kavo {
namespace {

constexpr std::uint64_t GiB = std::uint64_t(1) << 30;

TEST(MemoryCap, HalfTheMachineButRoomForTheLargestDictionariesWhereThereIsRoom) {
    struct Case {
        const char* name;
        std::uint64_t physical, cap;
    };
    // The rule changes between 8 and 16 GiB: three quarters of 8 is 6, half of 16 is 8.
    // Multiplying before dividing keeps 3 * GiB / 2 exact.
    const Case cases[] = {
        {"2 GiB: three quarters", 2 * GiB, 3 * GiB / 2},
        {"4 GiB: three quarters, no room for 4 GiB dictionaries", 4 * GiB, 3 * GiB},
        {"8 GiB: room for a 4 GiB dictionary", 8 * GiB, 6 * GiB},
        {"16 GiB: half", 16 * GiB, 8 * GiB},
        {"64 GiB: half", 64 * GiB, 32 * GiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemoryCap::forPhysicalMemory(c.physical), c.cap);
    }
}

}  // namespace
}  // namespace kavo
