/*
 * Checks four functions of FinderCommands.h: whether a file name is an archive's, which local path
 * a URI gives, the compress label for a count, and the command URL for a host and its paths. Three
 * of them run over tables: a row struct holds input and expected result, a fixture class passes
 * the row to one test body, and the row's name becomes the test's suffix. Returned strings belong
 * to the caller, so they go through one helper that copies and frees them.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include "FinderCommands.h"
}

namespace {

// Copies a string the caller owns, then frees it. A null becomes "(null)", so a missing result
// shows up as a mismatch instead of crashing std::string.
std::string take(char* text) {
    std::string result = text != nullptr ? text : "(null)";
    g_free(text);
    return result;
}

struct ArchiveNameCase {
    const char* name;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name; without it the
    // row would print as raw bytes, pointers included.
    friend void PrintTo(const ArchiveNameCase& row, std::ostream* out) { *out << row.name; }
    const char* file;
    bool archive;
};

class ArchiveName : public testing::TestWithParam<ArchiveNameCase> {};

TEST_P(ArchiveName, Decides) {
    EXPECT_EQ(kavo_finder_is_archive_name(GetParam().file), GetParam().archive) << GetParam().file;
}

// The rows hold the rule that only the last extension of the last path component counts:
// archive.tar.gz goes by gz, y.zip/readme has none, and .zip is a hidden name without one, while
// .cache.zst still ends in zst.
INSTANTIATE_TEST_SUITE_P(Names, ArchiveName,
    testing::Values(
        ArchiveNameCase{"UpperCaseZip", "/home/u/a.ZIP", true},
        ArchiveNameCase{"MixedCaseTbz2", "backup.TbZ2", true},
        ArchiveNameCase{"TarGzByLastExtension", "/x/archive.tar.gz", true},
        ArchiveNameCase{"SevenZ", "/x/a.7z", true},
        ArchiveNameCase{"Lha", "old.lha", true},
        ArchiveNameCase{"Zipx", "a.zipx", true},
        ArchiveNameCase{"NoExtension", "/x/zip", false},
        ArchiveNameCase{"TrailingDot", "/x/a.zip.", false},
        ArchiveNameCase{"HiddenNameOnly", "/x/.zip", false},
        ArchiveNameCase{"HiddenWithExtension", "/x/.cache.zst", true},
        ArchiveNameCase{"DotInFolderOnly", "/x/y.zip/readme", false},
        ArchiveNameCase{"UnknownExtension", "/x/a.pdf", false},
        ArchiveNameCase{"ExtensionPrefixOnly", "/x/a.zi", false},
        ArchiveNameCase{"NonAsciiStem", "/x/资料.RAR", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct LocalPathCase {
    const char* name;
    friend void PrintTo(const LocalPathCase& row, std::ostream* out) { *out << row.name; }
    const char* uri;
    const char* path;  // nullptr: skipped
};

class LocalPath : public testing::TestWithParam<LocalPathCase> {};

TEST_P(LocalPath, Reads) {
    char* path = kavo_finder_local_path(GetParam().uri);
    // A null expectation is spelled the way take spells a null result, so skipped URIs and real
    // paths go through the same comparison.
    EXPECT_EQ(take(path), GetParam().path != nullptr ? GetParam().path : "(null)");
}

INSTANTIATE_TEST_SUITE_P(Uris, LocalPath,
    testing::Values(
        LocalPathCase{"Plain", "file:///home/u/a.zip", "/home/u/a.zip"},
        LocalPathCase{"EscapedSpaceAndChinese", "file:///home/u/my%20%E8%B5%84%E6%96%99.zip", "/home/u/my 资料.zip"},
        LocalPathCase{"Localhost", "file://localhost/tmp/a", "/tmp/a"},
        LocalPathCase{"OtherHost", "file://server/tmp/a", nullptr},
        LocalPathCase{"RemoteScheme", "sftp://host/home/u/a.zip", nullptr},
        LocalPathCase{"Trash", "trash:///a.zip", nullptr},
        LocalPathCase{"NotUtf8", "file:///tmp/%FF%FE.zip", nullptr},
        LocalPathCase{"Null", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompressLabel, CountsItems) {
    EXPECT_EQ(take(kavo_finder_compress_label(1)), "用 kavo 压缩…");
    EXPECT_EQ(take(kavo_finder_compress_label(3)), "用 kavo 压缩这 3 项…");
    EXPECT_EQ(take(kavo_finder_compress_label(2000)), "用 kavo 压缩这 2000 项…");
}

struct CommandUrlCase {
    const char* name;
    friend void PrintTo(const CommandUrlCase& row, std::ostream* out) { *out << row.name; }
    const char* host;
    std::vector<const char*> paths;
    const char* url;
};

class CommandUrl : public testing::TestWithParam<CommandUrlCase> {};

TEST_P(CommandUrl, Builds) {
    std::vector<const char*> paths = GetParam().paths;
    // The function reads a null-terminated array, so the row's list is copied first: the parameter
    // is const and cannot take the end mark.
    paths.push_back(nullptr);
    EXPECT_EQ(take(kavo_finder_command_url(GetParam().host, paths.data())), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(Urls, CommandUrl,
    testing::Values(
        CommandUrlCase{"ExtractOne", "extract", {"/home/u/a.zip"}, "kavo://extract?path=%2Fhome%2Fu%2Fa.zip"},
        CommandUrlCase{"QueryCharactersEscaped", "extract", {"/x/a&b=c#d?e%f+g;h.zip"},
            "kavo://extract?path=%2Fx%2Fa%26b%3Dc%23d%3Fe%25f%2Bg%3Bh.zip"},
        CommandUrlCase{"SpacesAndChinese", "extract", {"/x/我的 文件.7z"},
            "kavo://extract?path=%2Fx%2F%E6%88%91%E7%9A%84%20%E6%96%87%E4%BB%B6.7z"},
        CommandUrlCase{"CompressInOrder", "compress", {"/b", "/a", "/c d"},
            "kavo://compress?path=%2Fb&path=%2Fa&path=%2Fc%20d"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
