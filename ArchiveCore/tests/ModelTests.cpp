#include <gtest/gtest.h>

#include "Models/ArchiveError.h"

namespace kavo {
namespace {

TEST(ArchiveError, UnsupportedFormatInsertsTheDisplayName) {
    EXPECT_EQ(ArchiveError::unsupportedFormat(FormatType::rar).userMessage(), "暂不支持 RAR 格式，请换用其它工具解压");
}

}  // namespace
}  // namespace kavo
