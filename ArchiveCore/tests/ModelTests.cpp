/*
 * Checks the model types against literal values: raw and display names of formats and filters,
 * user texts, names and equality of errors, and the identity of archive entries. The tests share
 * no state. Where a table must be complete, its size is compared with one taken from the model, so
 * a format or error kind added there fails here until it gets a row.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Models/ArchiveEntry.h"
#include "Models/ArchiveError.h"
#include "Models/ArchiveRequest.h"
#include "Models/FormatType.h"

namespace kavo {
namespace {

using F = FormatType;

// The rows follow the order of allFormatTypes, since the loop compares the two by index. A new
// format needs its row at the matching position, not just somewhere in the table.
TEST(FormatType, RawValuesDisplayNamesAndWritableFormats) {
    struct Row {
        F format;
        const char* raw;
        const char* display;
        bool writable;
    };
    const std::vector<Row> rows = {
        {F::zip, "zip", "ZIP", true},          {F::zipx, "zipx", "ZIPX", false},    {F::rar, "rar", "RAR", false},
        {F::sevenZ, "sevenZ", "7Z", true},     {F::tar, "tar", "TAR", true},        {F::gzip, "gzip", "Gzip", true},
        {F::bzip2, "bzip2", "Bzip2", true},    {F::xz, "xz", "XZ", true},           {F::zstd, "zstd", "Zstandard", true},
        {F::lz4, "lz4", "LZ4", false},         {F::lzma, "lzma", "LZMA", false},    {F::iso, "iso", "ISO", false},
        {F::cab, "cab", "CAB", false},         {F::lzh, "lzh", "LZH", false},       {F::arj, "arj", "ARJ", false},
        {F::z, "z", "Z", false},               {F::cpio, "cpio", "CPIO", false},    {F::wim, "wim", "WIM", false},
        {F::stuffit, "stuffit", "StuffIt", false}, {F::unknown, "unknown", "Unknown", false},
    };
    // Stops the test instead of only recording a failure: the loop indexes allFormatTypes by row
    // number, so a longer table would read past its end.
    ASSERT_EQ(rows.size(), allFormatTypes.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(allFormatTypes[i], rows[i].format);  // declaration order
        EXPECT_EQ(rawValue(rows[i].format), rows[i].raw);
        EXPECT_EQ(displayName(rows[i].format), rows[i].display);
        EXPECT_EQ(supportsCompression(rows[i].format), rows[i].writable);
        EXPECT_EQ(formatTypeFromRaw(rows[i].raw), rows[i].format);
    }
    // Lookup is an exact match, with no case folding or trimming, and display names do not count:
    // "unknown" resolves through its row above, while "Unknown" gives nullopt.
    for (const char* other : {"ZIP", "7Z", "7z", "SevenZ", "sevenz", " zip", "zip ", "", "Unknown"}) {
        EXPECT_EQ(formatTypeFromRaw(other), std::nullopt) << other;
    }
}

TEST(CompressionFilter, RawValuesAreExactAndCaseSensitive) {
    using Filter = CompressionRequest::CompressionFilter;
    const std::vector<std::pair<Filter, const char*>> rows = {
        {Filter::none, "none"}, {Filter::gzip, "gzip"}, {Filter::bzip2, "bzip2"}, {Filter::xz, "xz"}, {Filter::zstd, "zstd"}};
    for (auto [filter, raw] : rows) {
        EXPECT_EQ(rawValue(filter), raw);
        EXPECT_EQ(compressionFilterFromRaw(raw), filter);
    }
    // "lz4" is a raw value of FormatType but not of this filter, so it must give nullopt here.
    for (const char* other : {"GZIP", "Gzip", "lz4", "", "None"}) EXPECT_EQ(compressionFilterFromRaw(other), std::nullopt);
}

TEST(ArchiveError, EveryCaseHasItsExactUserText) {
    const std::vector<std::pair<ArchiveError, std::string>> rows = {
        {ArchiveError::unsupportedFormat(F::rar), "暂不支持 RAR 格式，请换用其它工具解压"},
        {ArchiveError::unsupportedFormat(F::unknown), "暂不支持 Unknown 格式，请换用其它工具解压"},
        {ArchiveError::unsupportedFormat(F::sevenZ), "暂不支持 7Z 格式，请换用其它工具解压"},
        {ArchiveError::fileNotFound("/tmp/a.zip"), "文件不存在或已被移动"},
        {ArchiveError::pathTraversalBlocked("../../etc/passwd"), "已拦截可疑条目「../../etc/passwd」：它试图写到目标目录之外"},
        {ArchiveError::pathTraversalBlocked(""), "已拦截可疑条目「」：它试图写到目标目录之外"},
        {ArchiveError::unsupportedEntry("dev/sda"), "包内条目「dev/sda」不受支持"},
        {ArchiveError::ioError(" 「x」\n "), "读写失败： 「x」\n "},  // inserted unchanged
        {ArchiveError::internalError("registry 未配置（缺 7zz 路径）"), "内部错误：registry 未配置（缺 7zz 路径）"},
        {ArchiveError::internalError(""), "内部错误："},
        {ArchiveError::passwordRequired(), "压缩包已加密，需要输入密码"},
        {ArchiveError::wrongPassword(), "密码错误，请重试"},
        {ArchiveError::passwordRetryLimitExceeded(), "密码尝试次数已达上限，请确认密码后重新解压"},
        {ArchiveError::corruptArchive(), "压缩包已损坏，可能下载或传输不完整"},
        {ArchiveError::truncatedArchive(), "压缩包不完整（文件被截断）"},
        {ArchiveError::diskFull(), "磁盘空间不足，请清理后重试"},
        {ArchiveError::decompressionBombBlocked(), "解压后体积异常巨大，已中止以保护磁盘"},
        {ArchiveError::cancelled(), "已取消"},
    };
    // Counts kinds, not rows. The 18 rows fold into 14 kinds, because unsupportedFormat has three
    // rows and pathTraversalBlocked and internalError have two each; equality with kindCount then
    // shows that no kind lacks a text.
    std::set<ArchiveError::Kind> kinds;
    for (const auto& [error, text] : rows) {
        EXPECT_EQ(error.userMessage(), text) << error.what();
        kinds.insert(error.kind());
    }
    EXPECT_EQ(kinds.size(), std::size_t(ArchiveError::kindCount));
}

TEST(ArchiveError, KindNamesRoundTripExactly) {
    // The cast relies on the kinds being numbered from 0 to kindCount - 1 without gaps.
    for (int i = 0; i < ArchiveError::kindCount; ++i) {
        auto kind = static_cast<ArchiveError::Kind>(i);
        EXPECT_EQ(ArchiveError::kindFromName(ArchiveError::kindName(kind)), kind);
    }
    // Any set of distinct names would pass the round trip, so one spelling is also pinned as a
    // literal.
    EXPECT_EQ(ArchiveError::kindName(ArchiveError::Kind::passwordRetryLimitExceeded), "passwordRetryLimitExceeded");
    EXPECT_EQ(ArchiveError::kindFromName("WrongPassword"), std::nullopt);
    EXPECT_EQ(ArchiveError::kindFromName(""), std::nullopt);
}

TEST(ArchiveError, EqualityIsKindAndPayload) {
    EXPECT_EQ(ArchiveError::fileNotFound("/a/b"), ArchiveError::fileNotFound("/a/b"));
    EXPECT_NE(ArchiveError::fileNotFound("/a/b"), ArchiveError::fileNotFound("/a/c"));
    EXPECT_EQ(ArchiveError::ioError("x"), ArchiveError::ioError("x"));
    EXPECT_NE(ArchiveError::ioError("x"), ArchiveError::ioError("y"));
    // Here and in the next line both sides carry the same payload, so only the kind can tell them
    // apart.
    EXPECT_NE(ArchiveError::ioError("x"), ArchiveError::internalError("x"));
    EXPECT_NE(ArchiveError::pathTraversalBlocked("x"), ArchiveError::unsupportedEntry("x"));
    EXPECT_NE(ArchiveError::unsupportedFormat(F::rar), ArchiveError::unsupportedFormat(F::zip));
    EXPECT_EQ(ArchiveError::cancelled(), ArchiveError::cancelled());
    EXPECT_NE(ArchiveError::cancelled(), ArchiveError::wrongPassword());
}

TEST(ArchiveError, IsAThrowableExceptionWithPayloadAccessorsAndATechnicalDescription) {
    try {
        throw ArchiveError::ioError("disk gone");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "ArchiveError.ioError(disk gone)");
    }
    // The description uses the raw value "lzh", whereas userMessage() shows the display name. A
    // kind without payload, such as diskFull, gets no parentheses.
    EXPECT_STREQ(ArchiveError::unsupportedFormat(F::lzh).what(), "ArchiveError.unsupportedFormat(lzh)");
    EXPECT_STREQ(ArchiveError::fileNotFound("/x").what(), "ArchiveError.fileNotFound(/x)");
    EXPECT_STREQ(ArchiveError::diskFull().what(), "ArchiveError.diskFull");

    EXPECT_EQ(ArchiveError::unsupportedFormat(F::lzh).format(), F::lzh);
    EXPECT_EQ(ArchiveError::fileNotFound("/x").location(), std::filesystem::path("/x"));
    EXPECT_EQ(ArchiveError::unsupportedEntry("e").text(), "e");
    // An accessor that does not apply to the kind gives an empty result and does not throw:
    // nullopt for format and location, an empty string for text.
    EXPECT_EQ(ArchiveError::cancelled().format(), std::nullopt);
    EXPECT_EQ(ArchiveError::cancelled().location(), std::nullopt);
    EXPECT_EQ(ArchiveError::cancelled().text(), "");
    // Copies keep their description.
    ArchiveError copy = ArchiveError::internalError("boom");
    ArchiveError other = copy;
    EXPECT_STREQ(other.what(), "ArchiveError.internalError(boom)");
}

TEST(ArchiveEntry, IdentityIsThePathAndEqualityCoversEveryField) {
    using Timestamp = kavo::Timestamp;
    ArchiveEntry dated{"a/b.txt", 10, false, false, false, Timestamp(std::chrono::duration<double>(90.5))};
    ArchiveEntry undated = dated;
    undated.modifiedDate.reset();
    // Two states of an entry at one path share an id yet compare unequal, so a matching id does
    // not prove that nothing changed.
    EXPECT_EQ(dated.id(), undated.id());
    EXPECT_NE(dated, undated);
    // Each function changes one field of a fresh copy, so a field missing from the comparison
    // fails on its own. Capturing nothing lets the lambdas convert to plain function pointers.
    for (auto change : std::vector<void (*)(ArchiveEntry&)>{
             [](ArchiveEntry& e) { e.size = 11; }, [](ArchiveEntry& e) { e.isDirectory = true; },
             [](ArchiveEntry& e) { e.isEncrypted = true; }, [](ArchiveEntry& e) { e.isSymlink = true; },
             [](ArchiveEntry& e) { e.path = "a/c.txt"; }}) {
        ArchiveEntry changed = dated;
        change(changed);
        EXPECT_NE(changed, dated);
    }
    // The extra parentheses keep the commas inside the braces from being read as macro argument
    // separators.
    EXPECT_EQ(dated, (ArchiveEntry{"a/b.txt", 10, false, false, false, Timestamp(std::chrono::duration<double>(90.5))}));
}

}  // namespace
}  // namespace kavo
