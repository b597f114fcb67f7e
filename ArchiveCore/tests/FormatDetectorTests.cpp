#include <gtest/gtest.h>

#include <vector>

#include "Engine/FormatDetector.h"

namespace kavo {
namespace {

TEST(FormatDetector, ZipSignature) {
    std::vector<std::uint8_t> head{0x50, 0x4B, 0x03, 0x04};
    EXPECT_EQ(FormatDetector().detect(head), FormatType::zip);
}

}  // namespace
}  // namespace kavo
