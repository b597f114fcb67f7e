/*
 * Checks the model's text and number helpers against values written out by hand: percentages, size
 * sums, byte counts, file names and interface texts. The numeric cases sit at the edges of the
 * 64-bit range, where a plain cast or addition would be undefined in C++, and expect the result to
 * stop at the limit. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Formatting.h"
#include "PathNames.h"
#include "UserTexts.h"

namespace kavo {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

ArchiveEntry entry(std::string path, std::int64_t size, bool directory = false) {
    ArchiveEntry e;
    e.path = std::move(path);
    e.size = size;
    e.isDirectory = directory;
    return e;
}

struct Percent {
    const char* name;
    double fraction;
    const char* text;
};
void PrintTo(const Percent& row, std::ostream* os) { *os << row.name; }

class PercentTexts : public ::testing::TestWithParam<Percent> {};

TEST_P(PercentTexts, TruncateAndSaturate) { EXPECT_EQ(percentText(GetParam().fraction), GetParam().text); }

// The fraction times 100 is cut, not rounded, so 0.427 gives 42. 1e8 gives ten billion, past 32
// bits but within 64, while 1e300 and the infinities stop at the 64-bit limits. NaN has no nearest
// limit and reads as 0%.
INSTANTIATE_TEST_SUITE_P(Formatting, PercentTexts, ::testing::Values(
    Percent{"Zero", 0.0, "0%"},
    Percent{"TruncatesTowardZero", 0.427, "42%"},
    Percent{"Whole", 1.0, "100%"},
    Percent{"AboveOne", 1.5, "150%"},
    Percent{"BeyondTheIntRange", 1e8, "10000000000%"},
    Percent{"BeyondThe64BitRange", 1e300, "9223372036854775807%"},
    Percent{"Infinite", std::numeric_limits<double>::infinity(), "9223372036854775807%"},
    Percent{"NegativeInfinite", -std::numeric_limits<double>::infinity(), "-9223372036854775808%"},
    Percent{"NotANumber", std::nan(""), "0%"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Formatting, EntrySizesSumWithoutOverflow) {
    EXPECT_EQ(sumEntrySizes({entry("a", kMax), entry("b", kMax)}), kMax);
    EXPECT_EQ(sumEntrySizes({entry("a", 1000), entry("d/", 0, true), entry("b", 24)}), 1024);
    // The lower end holds too: one below the minimum stays at the minimum instead of wrapping to a
    // positive number.
    EXPECT_EQ(saturatingAdd(std::numeric_limits<std::int64_t>::min(), -1), std::numeric_limits<std::int64_t>::min());
}

// Units step by 1000, not 1024: 999 is still whole bytes, 1000 is already 1.0 kB, and the largest
// count, about 9.22e18, reads 9.2 EB. A negative count is shown as zero.
TEST(Formatting, ByteCountsInDecimalUnits) {
    EXPECT_EQ(formatByteCount(0), "0 字节");
    EXPECT_EQ(formatByteCount(999), "999 字节");
    EXPECT_EQ(formatByteCount(1000), "1.0 kB");
    EXPECT_EQ(formatByteCount(1500000), "1.5 MB");
    EXPECT_EQ(formatByteCount(kMax), "9.2 EB");
    EXPECT_EQ(formatByteCount(-5), "0 字节");
}

struct Name {
    const char* name;
    const char* path;
    const char* expected;
};
void PrintTo(const Name& row, std::ostream* os) { *os << row.name; }

class LastExtension : public ::testing::TestWithParam<Name> {};

TEST_P(LastExtension, IsDropped) { EXPECT_EQ(deletingLastExtension(GetParam().path), GetParam().expected); }

// The cut is made at the last dot of the name unless that dot begins it: .config stays whole,
// while .cache.zip loses only .zip.
INSTANTIATE_TEST_SUITE_P(Formatting, LastExtension, ::testing::Values(
    Name{"OneExtension", "/in/photos.zip", "/in/photos"},
    Name{"OnlyTheLast", "/in/backup.tar.gz", "/in/backup.tar"},
    Name{"NoExtension", "/in/notes", "/in/notes"},
    Name{"LeadingDotKeepsItsName", "/in/.config", "/in/.config"},
    Name{"LeadingDotWithExtension", "/in/.cache.zip", "/in/.cache"},
    Name{"BareName", "报告.7z", "报告"}),
    [](const auto& info) { return std::string(info.param.name); });

// The texts that name this desktop's tools instead of the original platform's.
TEST(UserTexts, NameTheLinuxDesktop) {
    const std::pair<const char*, const char*> expected[] = {
        {texts::revealInFileManager, "在文件管理器中显示"},
        {texts::dropZoneFileManagerHint, "在文件管理器里右键 → 用 kavo 解压"},
        {texts::settingRevealAfterExtraction, "完成解压后在文件管理器中显示"},
        {texts::rememberPasswordKeyring, "记住密码（密钥环）"},
        {texts::settingRememberPasswords, "解压成功后记住密码（密钥环）"},
        {texts::stalledTask, "长时间没有进展。压缩包或目标所在的位置可能没有响应（例如网络位置或移动硬盘）——确认它还能打开，再重试一次。"},
        {texts::slowStartHint, "正在读取压缩包，开始写入前可能要等一会儿"},
        {texts::openContainingFolder, "打开所在文件夹"},
    };
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two const char pointers would compare
    // addresses.
    for (const auto& [text, wanted] : expected) EXPECT_STREQ(text, wanted);
}

}  // namespace
}  // namespace kavo
