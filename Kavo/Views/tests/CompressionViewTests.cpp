/*
 * Operates the compression sheet as a user would, through pickers, slider, toggle and keys, and
 * checks what it shows and what reaches the model. File dialogs are answered by a scripted
 * chooser, and the engine's script captures the request instead of compressing. Sources are
 * created before the sheet opens, because the formats and the location it offers depend on them.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <functional>
#include <mutex>

#include "CompressionView.h"
#include "ModelFixture.h"
#include "ViewsTestApp.h"
#include "WidgetChecks.h"

using namespace kavo;
using Filter = CompressionRequest::CompressionFilter;

namespace {

QStringList pickerTexts(QComboBox* picker) {
    QStringList texts;
    for (int i = 0; i < picker->count(); ++i) texts << picker->itemText(i);
    return texts;
}

// Selects by visible text, so a renamed entry fails here. The assertion ends only this helper: the
// picker then keeps its old choice and the test goes on with the failure recorded.
void choose(QComboBox* picker, const QString& text) {
    const int at = picker->findText(text);
    ASSERT_GE(at, 0) << text.toStdString();
    picker->setCurrentIndex(at);
}

class CompressionViewTest : public testing::Test {
protected:
    // Shown without a nested event loop, so the test keeps control and can read result() after the
    // sheet has closed. The returned sheet refers to the fixture's model and chooser, and has to
    // be released before them.
    std::unique_ptr<CompressionView> sheet(std::vector<std::filesystem::path> sources) {
        auto view = std::make_unique<CompressionView>(std::move(sources), *fixture_.model, chooser_);
        view->show();
        return view;
    }
    test::ModelFixture fixture_;
    test::ScriptedFileChooser chooser_;
};

struct OfferCase {
    const char* name;
    std::vector<const char*> files;  // created before the sheet opens
    std::vector<const char*> sources;
    QStringList formats;
};

class CompressionOffers : public CompressionViewTest, public testing::WithParamInterface<OfferCase> {};

TEST_P(CompressionOffers, SingleStreamFormatsOnlyForOneRegularFile) {
    // Created first, since the sheet judges the sources by what is on disk: "gone.log" is a single
    // path too, but without a file it gets just the three archive formats.
    for (const char* name : GetParam().files) fixture_.make(name);
    std::vector<std::filesystem::path> sources;
    for (const char* name : GetParam().sources) sources.push_back(fixture_.path(name));
    auto view = sheet(sources);
    EXPECT_EQ(pickerTexts(view->formatPicker()), GetParam().formats);
}

INSTANTIATE_TEST_SUITE_P(Compression, CompressionOffers, testing::Values(
    OfferCase{"OneFile", {"a.log"}, {"a.log"}, {"ZIP", "7Z", "TAR", "Gzip", "Bzip2", "XZ"}},
    OfferCase{"OneFolder", {"docs/"}, {"docs"}, {"ZIP", "7Z", "TAR"}},
    OfferCase{"TwoFiles", {"a.log", "b.log"}, {"a.log", "b.log"}, {"ZIP", "7Z", "TAR"}},
    OfferCase{"Missing", {}, {"gone.log"}, {"ZIP", "7Z", "TAR"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompressionViewTest, RowsFollowTheFormatAndTheLocationFollowsFormatAndFilter) {
    fixture_.make("Photos/");
    const auto source = fixture_.path("Photos");
    auto view = sheet({source});
    EXPECT_FALSE(view->filterRow()->isVisible());
    EXPECT_TRUE(view->encryptionRow()->isVisible());
    // The row is visible from the start, but typing needs the toggle to be on.
    EXPECT_FALSE(view->passwordField()->isEnabled());
    EXPECT_EQ(view->destination(), fixture_.path("Photos.zip"));

    choose(view->formatPicker(), "TAR");
    EXPECT_TRUE(view->filterRow()->isVisible());
    EXPECT_FALSE(view->encryptionRow()->isVisible());
    choose(view->filterPicker(), "bzip2 (.tar.bz2)");
    EXPECT_EQ(view->destination(), fixture_.path("Photos.tar.bz2"));

    choose(view->formatPicker(), "7Z");
    EXPECT_FALSE(view->filterRow()->isVisible());
    EXPECT_TRUE(view->encryptionRow()->isVisible());
    // The bzip2 filter chosen for TAR has no part in the name of a 7Z.
    EXPECT_EQ(view->destination(), fixture_.path("Photos.7z"));

    view->encryptToggle()->click();
    EXPECT_TRUE(view->passwordField()->isEnabled());
}

TEST_F(CompressionViewTest, AChosenLocationStaysWhenTheFormatChanges) {
    const auto source = fixture_.make("report.final.pdf");
    auto view = sheet({source});
    // The answer the chooser gives to the next dialog.
    chooser_.answer = {QString::fromStdString(fixture_.path("x.zip").string())};
    view->browseButton()->click();
    ASSERT_EQ(chooser_.asked.size(), 1u);
    EXPECT_EQ(chooser_.asked[0].kind, FileChoice::Kind::saveFile);
    EXPECT_EQ(chooser_.asked[0].startFolder, fixture_.folder.path());
    // The dialog starts from the location proposed so far, split into folder and file name; just
    // ".pdf" was replaced.
    EXPECT_EQ(chooser_.asked[0].suggestedName, QString("report.final.zip"));
    EXPECT_EQ(chooser_.asked[0].nameFilters.front(), QString("ZIP (*.zip)"));
    EXPECT_EQ(chooser_.asked[0].defaultSuffix, QString("zip"));
    choose(view->formatPicker(), "7Z");
    // Once picked by hand, the path stays exactly as it was, even though its ".zip" no longer fits
    // the format.
    EXPECT_EQ(view->destination(), fixture_.path("x.zip"));

    // No answer stands for a cancelled dialog: the chosen path stays, while the name suggested in
    // the dialog follows the new format.
    chooser_.answer.clear();
    view->browseButton()->click();
    EXPECT_EQ(chooser_.asked.back().suggestedName, QString("report.final.7z"));
    EXPECT_EQ(view->destination(), fixture_.path("x.zip"));
}

TEST_F(CompressionViewTest, LevelFollowsTheSlider) {
    auto view = sheet({fixture_.make("a.txt")});
    // The starting level, which the queueing cases below expect as well.
    EXPECT_EQ(view->level(), 6);
    view->levelSlider()->setValue(8);
    EXPECT_EQ(view->level(), 8);
    view->levelSlider()->setValue(9);
    EXPECT_EQ(view->level(), 9);
}

TEST_F(CompressionViewTest, NothingToCompressDisablesTheButton) {
    auto view = sheet({});
    EXPECT_FALSE(view->compressButton()->isEnabled());
    // Return must not get round the disabled button, so the sheet stays open until Escape rejects
    // it.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_TRUE(view->isVisible());
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(view->result(), QDialog::Rejected);
}

struct CompressCase {
    const char* name;
    // Operates the open sheet before Return is pressed; the remaining fields describe the request
    // that should come out.
    std::function<void(CompressionView&)> fill;
    FormatType format;
    CompressionRequest::CompressionFilter filter;
    int level;
    std::optional<std::string> password;
    const char* output;
};

class CompressionQueues : public CompressionViewTest, public testing::WithParamInterface<CompressCase> {};

TEST_P(CompressionQueues, ReturnHandsTheChoicesToTheModelAndCloses) {
    const auto& c = GetParam();
    // The engine's script runs on another thread while this one polls, so `sent` is guarded on
    // both sides.
    std::mutex mutex;
    std::optional<CompressionRequest> sent;
    fixture_.engine->compressionScript = [&](const CompressionRequest& request, auto, const auto&) {
        std::lock_guard lock(mutex);
        sent = request;
    };
    fixture_.make("Photos/");
    const auto source = fixture_.path("Photos");
    fixture_.make("Photos.zip");  // taken: the model picks the next free name
    auto view = sheet({source});
    c.fill(*view);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(view->result(), QDialog::Accepted);
    EXPECT_FALSE(view->isVisible());
    // The sheet closes at once, but the task starts later, so the request has to be waited for.
    ASSERT_TRUE(test::processEventsUntil([&] {
        std::lock_guard lock(mutex);
        return sent.has_value();
    }));
    EXPECT_EQ(sent->sourceURLs, std::vector{source});
    EXPECT_EQ(sent->format, c.format);
    EXPECT_EQ(sent->filter, c.filter);
    EXPECT_EQ(sent->compressionLevel, c.level);
    EXPECT_EQ(sent->password, c.password);
    // With "Photos.zip" taken, the ZIP cases end in "Photos 2.zip"; "Photos.7z" and
    // "Photos.tar.gz" are free and stay as proposed.
    EXPECT_EQ(sent->destinationURL, fixture_.path(c.output));
    // The task is listed under the name finally used, not the one proposed in the sheet.
    EXPECT_EQ(fixture_.model->tasks().back().label, QString::fromUtf8(c.output));
}

INSTANTIATE_TEST_SUITE_P(Compression, CompressionQueues, testing::Values(
    CompressCase{"DefaultsToAFreeZipName", [](CompressionView&) {}, FormatType::zip, Filter::none, 6, std::nullopt,
                 "Photos 2.zip"},
    CompressCase{"SevenZWithPasswordAtLevel9",
                 [](CompressionView& v) {
                     choose(v.formatPicker(), "7Z");
                     v.encryptToggle()->click();
                     // The outer spaces are part of the password and arrive in the request.
                     QTest::keyClicks(v.passwordField(), " pw ");
                     v.levelSlider()->setValue(9);
                 },
                 FormatType::sevenZ, Filter::none, 9, std::string(" pw "), "Photos.7z"},
    CompressCase{"ToggleOnButEmptyPassesNone",
                 [](CompressionView& v) { v.encryptToggle()->click(); },
                 FormatType::zip, Filter::none, 6, std::nullopt, "Photos 2.zip"},
    CompressCase{"TypedButToggledOffPassesNone",
                 [](CompressionView& v) {
                     v.encryptToggle()->click();
                     QTest::keyClicks(v.passwordField(), "pw");
                     // The second click turns encryption off again; the text left in the field
                     // must not be sent.
                     v.encryptToggle()->click();
                 },
                 FormatType::zip, Filter::none, 6, std::nullopt, "Photos 2.zip"},
    CompressCase{"HiddenPasswordIsNotPassedForTar",
                 [](CompressionView& v) {
                     v.encryptToggle()->click();
                     QTest::keyClicks(v.passwordField(), "pw");
                     // Switching to TAR hides the encryption row while its toggle is still on, so
                     // the format has to rule the password out.
                     choose(v.formatPicker(), "TAR");
                     choose(v.filterPicker(), "gzip (.tar.gz)");
                 },
                 FormatType::tar, Filter::gzip, 6, std::nullopt, "Photos.tar.gz"},
    CompressCase{"ZipKeepsTheLastTarFilter",
                 [](CompressionView& v) {
                     choose(v.formatPicker(), "TAR");
                     choose(v.filterPicker(), "gzip (.tar.gz)");
                     // The request still carries gzip, but the output is named as a plain ZIP.
                     choose(v.formatPicker(), "ZIP");
                 },
                 FormatType::zip, Filter::gzip, 6, std::nullopt, "Photos 2.zip"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LookCase {
    const char* name;
    const char* screenshot;
    const char* format;
    const char* filter;  // for TAR
    bool encrypt;
};

class CompressionLooks : public CompressionViewTest, public testing::WithParamInterface<LookCase> {};

TEST_P(CompressionLooks, NothingClipped) {
    const auto& c = GetParam();
    // A file name with wide characters and brackets puts the title and the location line under
    // pressure for space.
    auto view = sheet({fixture_.make("季度报告 2024（终版）.xlsx")});
    choose(view->formatPicker(), c.format);
    // An empty filter leaves the picker alone, as its row is shown for TAR only.
    if (*c.filter) choose(view->filterPicker(), QString::fromUtf8(c.filter));
    if (c.encrypt) {
        view->encryptToggle()->click();
        QTest::keyClicks(view->passwordField(), "secret");
    }
    test::drainEvents();
    // The sheet keeps its width whichever rows are visible, so long texts have to fit or be elided
    // inside it.
    EXPECT_EQ(view->width(), 440);
    test::expectNothingClipped(view.get());
    view->grab().save(test::screenshotFolder() + '/' + c.screenshot + ".png");
}

INSTANTIATE_TEST_SUITE_P(Compression, CompressionLooks, testing::Values(
    LookCase{"ZipWithPassword", "compression-zip-password", "ZIP", "", true},
    LookCase{"TarWithFilter", "compression-tar-filter", "TAR", "xz (.tar.xz)", false},
    LookCase{"GzipOfOneFile", "compression-gzip", "Gzip", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
