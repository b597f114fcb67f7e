/*
 * Pins the rules behind the compression sheet as plain functions: its title, the formats on offer,
 * the proposed output path, the password handed on and the list of filters. The paths are mere
 * text and need not exist, since whether a source is one regular file is passed in as a flag.
 * Expected lists are compared in order.
 */
#include <gtest/gtest.h>

#include "CompressionPresenter.h"

using namespace kavo;
using namespace kavo::compression;

namespace {

TEST(CompressionTitle, NamesOneItemOrCountsThem) {
    EXPECT_EQ(title({"/home/u/Photos"}), QString::fromUtf8("压缩 “Photos”"));
    EXPECT_EQ(title({"/a/x", "/b/y", "/c/z"}), QString::fromUtf8("压缩 3 个项目"));
    // An empty selection is counted like several items, so no name is looked up in an empty list.
    EXPECT_EQ(title({}), QString::fromUtf8("压缩 0 个项目"));
}

TEST(CompressionFormats, SingleStreamFormatsOnlyForOneRegularFile) {
    using F = FormatType;
    EXPECT_EQ(writableFormats(true), (std::vector{F::zip, F::sevenZ, F::tar, F::gzip, F::bzip2, F::xz}));
    EXPECT_EQ(writableFormats(false), (std::vector{F::zip, F::sevenZ, F::tar}));
}

TEST(CompressionFormats, OnlyZipAnd7zEncrypt) {
    // Runs over the longer list, which includes the single-stream formats, so the rule is checked
    // for six formats.
    for (FormatType format : writableFormats(true)) {
        EXPECT_EQ(supportsEncryption(format), format == FormatType::zip || format == FormatType::sevenZ)
            << displayName(format);
    }
}

struct DestinationCase {
    const char* name;
    Paths sources;
    FormatType format;
    Filter filter;
    const char* expected;
};

class DefaultDestination : public testing::TestWithParam<DestinationCase> {};

TEST_P(DefaultDestination, FollowsFormatAndFilter) {
    const auto& c = GetParam();
    // The last argument is the fallback folder, used when there is no source to put the archive
    // beside.
    EXPECT_EQ(defaultDestination(c.sources, c.format, c.filter, "/tmp/t"), std::filesystem::path(c.expected));
}

// One extension is replaced, so "report.final.pdf" becomes "report.final.zip" and "a.log" becomes
// "a.gz", while the leading dot of ".config" starts a name and not an extension. The filter shapes
// the ending for TAR alone: ZIP with a leftover gzip filter still gives "x.zip". Several sources
// share the name "Archive" in the first one's folder.
INSTANTIATE_TEST_SUITE_P(Compression, DefaultDestination, testing::Values(
    DestinationCase{"FolderToZip", {"/home/u/Photos"}, FormatType::zip, Filter::none, "/home/u/Photos.zip"},
    DestinationCase{"TarBzip2", {"/home/u/Photos"}, FormatType::tar, Filter::bzip2, "/home/u/Photos.tar.bz2"},
    DestinationCase{"TarGzip", {"/home/u/Photos"}, FormatType::tar, Filter::gzip, "/home/u/Photos.tar.gz"},
    DestinationCase{"TarXz", {"/home/u/Photos"}, FormatType::tar, Filter::xz, "/home/u/Photos.tar.xz"},
    DestinationCase{"PlainTar", {"/home/u/Photos"}, FormatType::tar, Filter::none, "/home/u/Photos.tar"},
    DestinationCase{"SevenZ", {"/home/u/Photos"}, FormatType::sevenZ, Filter::none, "/home/u/Photos.7z"},
    DestinationCase{"Gzip", {"/home/u/a.log"}, FormatType::gzip, Filter::none, "/home/u/a.gz"},
    DestinationCase{"Bzip2", {"/home/u/a.log"}, FormatType::bzip2, Filter::none, "/home/u/a.bz2"},
    DestinationCase{"Xz", {"/home/u/a.log"}, FormatType::xz, Filter::none, "/home/u/a.xz"},
    DestinationCase{"LeadingDotNameKept", {"/d/.config"}, FormatType::zip, Filter::none, "/d/.config.zip"},
    DestinationCase{"OneExtensionOff", {"/d/report.final.pdf"}, FormatType::zip, Filter::none, "/d/report.final.zip"},
    DestinationCase{"ZipKeepsStaleTarFilter", {"/d/x"}, FormatType::zip, Filter::gzip, "/d/x.zip"},
    DestinationCase{"SeveralBesideTheFirst", {"/a/x", "/b/y", "/c/z"}, FormatType::zip, Filter::none, "/a/Archive.zip"},
    DestinationCase{"NoneInTemporaryFolder", {}, FormatType::zip, Filter::none, "/tmp/t/Archive.zip"},
    DestinationCase{"ChineseName", {"/home/u/照片 2024"}, FormatType::sevenZ, Filter::none, "/home/u/照片 2024.7z"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PasswordCase {
    const char* name;
    FormatType format;
    bool usePassword;
    const char* text;
    // No value means that the archive is written without encryption; it is distinct from an empty
    // password.
    std::optional<QString> expected;
};

class PasswordPassed : public testing::TestWithParam<PasswordCase> {};

// Three conditions must hold together: the switch is on, the text is not empty and the format can
// encrypt. The text is passed on untrimmed, so " s3 cret " keeps its outer spaces.
TEST_P(PasswordPassed, OnlyWhenOnTypedAndEncryptable) {
    const auto& c = GetParam();
    EXPECT_EQ(passwordToPass(c.format, c.usePassword, QString::fromUtf8(c.text)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Compression, PasswordPassed, testing::Values(
    PasswordCase{"ZipOn", FormatType::zip, true, " s3 cret ", QString(" s3 cret ")},
    PasswordCase{"SevenZOn", FormatType::sevenZ, true, "pw", QString("pw")},
    PasswordCase{"OnButEmpty", FormatType::zip, true, "", std::nullopt},
    PasswordCase{"Off", FormatType::zip, false, "pw", std::nullopt},
    PasswordCase{"TarCannotEncrypt", FormatType::tar, true, "pw", std::nullopt},
    PasswordCase{"GzipCannotEncrypt", FormatType::gzip, true, "pw", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompressionFilters, OfferedWithLabelsWithoutZstd) {
    const auto& choices = filterChoices();
    // The positions are fixed as well, from no filter at 0 to xz at 3.
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0].label, QString::fromUtf8("无"));
    EXPECT_EQ(choices[3].filter, Filter::xz);
    EXPECT_EQ(choices[3].label, QString("xz (.tar.xz)"));
}

}  // namespace
