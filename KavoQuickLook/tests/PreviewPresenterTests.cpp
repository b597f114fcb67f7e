/*
 * Checks the texts the preview shows: formatted sizes, the title, detail line and empty text of a
 * page, and the size cell of a row. Two tables of cases drive the parameterised tests, and small
 * helpers build the results by hand, so neither a window nor an archive is needed.
 */
#include <gtest/gtest.h>

#include <limits>

#include "PreviewPresenter.h"

namespace kavo {
namespace {

using PreviewPresenter::formattedSize;
using PreviewPresenter::page;

struct SizeCase {
    std::string name;
    qint64 bytes;
    std::string shown;
};
// gtest prints a parameter with this operator, so a failing case shows its name and not its raw
// bytes.
std::ostream& operator<<(std::ostream& out, const SizeCase& c) { return out << c.name; }

class FormattedSize : public testing::TestWithParam<SizeCase> {};

TEST_P(FormattedSize, ShowsDecimalUnits) {
    EXPECT_EQ(formattedSize(GetParam().bytes).toStdString(), GetParam().shown);
}

// The cases sit at the edges of the rounding. 5 bytes show as 1 KB, not 0; 999,999 bytes would
// round to 1000 KB and so move up to 1 MB; the largest qint64 checks the grouping of thousands.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormattedSize,
    testing::Values(SizeCase{"Zero", 0, "0 KB"}, SizeCase{"Unknown", -1, "0 KB"},
                    SizeCase{"AFewBytesAreOneKB", 5, "1 KB"}, SizeCase{"KilobytesRounded", 1500, "2 KB"},
                    SizeCase{"JustBelowAMegabyte", 999'999, "1 MB"}, SizeCase{"MegabytesOneDecimal", 1'560'000, "1.6 MB"},
                    SizeCase{"WholeMegabytes", 3'000'000, "3 MB"}, SizeCase{"GigabytesTwoDecimals", 2'345'000'000, "2.35 GB"},
                    SizeCase{"LargestGrouped", std::numeric_limits<qint64>::max(), "9,223,372,036.85 GB"}),
    [](const auto& info) { return info.param.name; });

PreviewResult listing(std::vector<PreviewEntry> entries, std::int64_t total, bool truncated = false) {
    PreviewResult result;
    // Read the size before the next line moves the vector away.
    result.seenCount = static_cast<std::int64_t>(entries.size());
    result.entries = std::move(entries);
    result.totalBytes = total;
    result.truncated = truncated;
    return result;
}

PreviewResult failure(std::string text) {
    PreviewResult result;
    result.failure = std::move(text);
    return result;
}

struct PageCase {
    std::string name;
    PreviewResult result;
    std::string detail;
    std::string emptyText;
};
std::ostream& operator<<(std::ostream& out, const PageCase& c) { return out << c.name; }

class PreviewPage : public testing::TestWithParam<PageCase> {};

TEST_P(PreviewPage, ShowsTheDetailLineAndTheEmptyText) {
    // The archive size of 12,300 bytes is what gives the "12 KB" at the start of each expected
    // detail line.
    const auto shown = page(QStringLiteral("a.zip"), 12'300, GetParam().result);
    EXPECT_EQ(shown.title.toStdString(), "a.zip");
    EXPECT_EQ(shown.detail.toStdString(), GetParam().detail);
    EXPECT_EQ(shown.emptyText.toStdString(), GetParam().emptyText);
}

// The folder counts as an item but adds no bytes: three items, 3000 bytes. The cases pass that
// total themselves, since listing does not add it up.
const std::vector<PreviewEntry> twoFiles = {{"a.txt", 1000, false}, {"b/", 0, true}, {"b/c.txt", 2000, false}};

// A truncated result puts a plus after the count and a note at the end. A total of 0 leaves out
// the unpacked size, and a failure replaces everything after the archive size.
INSTANTIATE_TEST_SUITE_P(
    Results, PreviewPage,
    testing::Values(
        PageCase{"Files", listing(twoFiles, 3000), "12 KB · 3 项 · 解压后 3 KB", ""},
        PageCase{"FoldersOnlyHaveNoUnpackedSize", listing({{"a/", 0, true}, {"a/b/", 0, true}}, 0), "12 KB · 2 项", ""},
        PageCase{"Truncated", listing(twoFiles, 3000, true), "12 KB · 3+ 项 · 解压后 3 KB · 只显示前面这些", ""},
        PageCase{"Empty", listing({}, 0), "12 KB · 0 项", PreviewPresenter::emptyArchive},
        PageCase{"OutOfTimeBeforeAnyEntry", listing({}, 0, true), "12 KB · 0+ 项 · 只显示前面这些",
                 PreviewPresenter::emptyArchive},
        PageCase{"Failure", failure(ListingTexts::passwordNeeded), "12 KB · 打不开", ListingTexts::passwordNeeded}),
    [](const auto& info) { return info.param.name; });

TEST(SizeCell, FoldersShowADash) {
    EXPECT_EQ(PreviewPresenter::sizeCell({"a/", 0, true}).toStdString(), "—");
    EXPECT_EQ(PreviewPresenter::sizeCell({"a", 2500, false}).toStdString(), "3 KB");
}

}  // namespace
}  // namespace kavo
