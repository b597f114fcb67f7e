/*
 * Pins the rules of the preview's text and state functions with plain values, without a model or a
 * widget. Tables of cases fix the priority of the screens and the matching of the filter; the
 * remaining tests compare whole user-visible strings, so a changed wording or separator fails
 * here.
 */
#include <gtest/gtest.h>

#include "ArchivePreviewPresenter.h"

using namespace kavo::preview;

namespace {

struct ScreenCase {
    const char* name;
    bool loading, needsPassword, hasError, hasArchive;
    Screen expected;
};

class ScreenChoice : public testing::TestWithParam<ScreenCase> {};

// Several flags may be set at once; with password, error and archive all true, the password screen
// is expected.
TEST_P(ScreenChoice, FirstStateThatAppliesWins) {
    const auto& c = GetParam();
    EXPECT_EQ(screenFor(c.loading, c.needsPassword, c.hasError, c.hasArchive), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Preview, ScreenChoice, testing::Values(
    ScreenCase{"LoadingBeatsEverything", true, true, true, true, Screen::loading},
    ScreenCase{"PasswordBeatsError", false, true, true, true, Screen::password},
    ScreenCase{"ErrorWithoutArchive", false, false, true, false, Screen::error},
    ScreenCase{"NothingPreviewed", false, false, false, false, Screen::empty},
    ScreenCase{"Listing", false, false, false, true, Screen::listing}),
    [](const auto& info) { return std::string(info.param.name); });

struct FilterCase {
    const char* name;
    const char* query;
    std::vector<qsizetype> shown;
};

class Filtering : public testing::TestWithParam<FilterCase> {};

TEST_P(Filtering, MatchesTrimmedQueryAnywhereInThePath) {
    // The expected numbers are positions in this list, in its order: "docs" gives 0 and 1, because
    // the folder's name is part of its file's path.
    const QStringList paths = {"docs/", "docs/abc.txt", "src/main.cpp", "照片/海边.JPG"};
    EXPECT_EQ(filterPaths(paths, QString::fromUtf8(GetParam().query)), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Preview, Filtering, testing::Values(
    FilterCase{"EmptyKeepsAll", "", {0, 1, 2, 3}},
    FilterCase{"OnlySpacesKeepsAll", " \t\n ", {0, 1, 2, 3}},
    FilterCase{"CaseInsensitive", "ABC", {1}},
    FilterCase{"FolderNameMatchesItsEntries", "docs", {0, 1}},
    FilterCase{"SurroundingSpacesTrimmed", "  main ", {2}},
    FilterCase{"ChineseAndUpperExtension", "海边.jpg", {3}},
    FilterCase{"NothingMatches", "zzz", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewSummary, SaysAllOrMatchedOfTotal) {
    EXPECT_EQ(summary(0, 0, "0 字节"), QString::fromUtf8("0 个条目 · 解压后约 0 字节"));
    // Equal counts take the unfiltered wording, as does 0 of 0; 1 of 4 switches to the "matched"
    // form.
    EXPECT_EQ(summary(4, 4, "1.2 MB"), QString::fromUtf8("4 个条目 · 解压后约 1.2 MB"));
    EXPECT_EQ(summary(1, 4, "3 KB"), QString::fromUtf8("匹配 1 / 4 个条目 · 约 3 KB"));
}

TEST(PreviewNoMatch, OnlyWhenAFilterHidesEveryEntryAndKeepsTheTypedText) {
    // The filter trims the query, but this line quotes it with its spaces.
    EXPECT_EQ(noMatchLine(" zz ", 0, 3), QString::fromUtf8("没有匹配「 zz 」的条目"));
    // A typed "%1" must come out literally and not act as a placeholder for a later argument.
    EXPECT_EQ(noMatchLine("%1", 0, 3), QString::fromUtf8("没有匹配「%1」的条目"));
    // An archive without entries has nothing for a filter to hide, so there is no line.
    EXPECT_EQ(noMatchLine("zz", 0, 0), std::nullopt);
    EXPECT_EQ(noMatchLine("a", 2, 3), std::nullopt);
}

TEST(PreviewSizeCell, FoldersShowADash) {
    EXPECT_EQ(sizeCell(true, "4 KB"), QString::fromUtf8("—"));
    EXPECT_EQ(sizeCell(false, "4 KB"), QString("4 KB"));
}

}  // namespace
