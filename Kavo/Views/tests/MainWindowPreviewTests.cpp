/*
 * Drives the real main window through archive previews and the password and compression sheets.
 * Each test scripts what the engine lists or what the file dialog answers, starts the work through
 * the model or the window, and then runs events until the sheet, task or entries appear. Results
 * do not arrive within the starting call, so the waits are asserted before any sheet or entry is
 * used.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "ArchivePreviewView.h"
#include "CompressionView.h"
#include "MainWindowView.h"
#include "ModelFixture.h"
#include "PreviewPasswordSheet.h"
#include "SheetHost.h"
#include "ViewsTestApp.h"

using namespace kavo;

namespace {

// The preview and the two sheets of this file as parts of the real window.
class MainWindowPreviewTest : public testing::Test {
protected:
    void SetUp() override {
        window_ = fixture_.showWindow();
        test::drainEvents();
    }
    // The window holds pointers to the fixture's model, scheduler and chooser, so it has to go
    // before they do.
    void TearDown() override { window_.reset(); }
    MainViewModel& model() { return *fixture_.model; }
    SheetHost& sheets() { return window_->sheets(); }

    test::ModelFixture fixture_;
    std::unique_ptr<MainWindowView> window_;
};

TEST_F(MainWindowPreviewTest, ThePreviewFillsTheDetailPaneAndItsPasswordIsASheet) {
    // An empty optional compares unequal to "right", so the first listing, made without a
    // password, throws just as one with a wrong password would.
    fixture_.engine->listScript = [](const auto&, const std::optional<std::string>& password) {
        if (password != "right") throw ArchiveError::passwordRequired();
        ArchiveEntry entry;
        entry.path = "a.txt";
        return std::vector{entry};
    };
    model().loadPreview(fixture_.make("secret.7z"));
    ASSERT_TRUE(test::processEventsUntil([&] { return sheets().currentSlot() == SheetHost::Slot::previewPassword; }));
    // The locked preview stays in the pane while the question lies over the window as a sheet.
    EXPECT_TRUE(qobject_cast<ArchivePreviewView*>(window_->detailPane()->currentWidget()));
    auto* sheet = qobject_cast<PreviewPasswordSheet*>(sheets().currentSheet());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

    QTest::keyClicks(sheet->passwordField(), "right");
    sheet->viewButton()->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return !sheets().currentSheet(); }));
    // The script returns its single entry only for "right", so a size of 1 proves that the typed
    // text reached the engine.
    EXPECT_EQ(model().previewEntries().size(), 1u);
}

TEST_F(MainWindowPreviewTest, CancellingThePreviewPasswordKeepsTheLockAndAsksNoMore) {
    // The return type is spelled out because a lambda that only throws would be deduced as void.
    fixture_.engine->listScript = [](const auto&, const auto&) -> std::vector<ArchiveEntry> {
        throw ArchiveError::passwordRequired();
    };
    model().loadPreview(fixture_.make("secret.7z"));
    ASSERT_TRUE(test::processEventsUntil([&] { return sheets().currentSheet() != nullptr; }));
    QTest::keyClick(sheets().currentSheet(), Qt::Key_Escape);
    // Lets a second question show up, if cancelling caused one, before the checks below.
    test::drainEvents();
    EXPECT_FALSE(sheets().currentSheet());
    // Prompt and lock are separate states: cancelling clears the prompt, but nothing was listed,
    // so the archive still needs its password.
    EXPECT_FALSE(model().previewPasswordPrompt());
    EXPECT_TRUE(model().previewNeedsPassword());
}

TEST_F(MainWindowPreviewTest, CompressionSourcesOpenTheSheetAndEitherAnswerClearsThem) {
    const auto source = fixture_.make("report.pdf");
    fixture_.chooser.answer = {QString::fromStdString(source.string())};
    window_->chooseFilesToCompress();
    ASSERT_TRUE(test::processEventsUntil([&] { return sheets().currentSlot() == SheetHost::Slot::compression; }));
    auto* sheet = qobject_cast<CompressionView*>(sheets().currentSheet());
    ASSERT_TRUE(sheet);
    sheet->cancelButton()->click();
    test::drainEvents();
    EXPECT_FALSE(model().compressionSources());
    EXPECT_FALSE(sheets().currentSheet());
    EXPECT_TRUE(model().tasks().empty());

    // The chooser keeps its answer between calls, so the same report.pdf is chosen again.
    window_->chooseFilesToCompress();
    ASSERT_TRUE(test::processEventsUntil([&] { return sheets().currentSheet() != nullptr; }));
    qobject_cast<CompressionView*>(sheets().currentSheet())->compressButton()->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return !model().tasks().empty(); }));
    EXPECT_FALSE(model().compressionSources());
    EXPECT_FALSE(sheets().currentSheet());
    // The archive's name replaces the source's extension: report.pdf gives report.zip, not
    // report.pdf.zip.
    EXPECT_EQ(model().tasks().back().label, QString("report.zip"));
}

TEST_F(MainWindowPreviewTest, SelectingAFinishedRowPreviewsItWithTheRevealButton) {
    fixture_.settings->setRevealInFinder(false);
    fixture_.engine->listScript = [](const auto&, const auto&) {
        std::vector<ArchiveEntry> entries;
        for (const char* path : {"照片 2024/", "照片 2024/海边/", "照片 2024/海边/IMG_0001.JPG", "照片 2024/海边/IMG_0002.JPG",
                                 "照片 2024/年夜饭.mov", "照片 2024/说明.txt"}) {
            ArchiveEntry entry;
            entry.path = path;
            // A trailing slash marks a folder, which gets size 0. A file's size is its path length
            // in bytes times 1,234,567, so "照片 2024/说明.txt" with 22 bytes counts as 27,160,474.
            entry.isDirectory = entry.path.back() == '/';
            entry.size = entry.isDirectory ? 0 : std::int64_t(entry.path.size()) * 1'234'567;
            entry.isEncrypted = entry.path.ends_with(".mov");
            entries.push_back(entry);
        }
        return entries;
    };
    const auto archive = fixture_.make("done 照片 2024.zip");
    model().extractArchives({archive});
    // The "done" prefix makes the script finish at once. The emptiness test comes first because
    // tasks()[0] needs a row.
    ASSERT_TRUE(test::processEventsUntil([&] { return !model().tasks().empty() && !model().tasks()[0].isActive(); }));
    // The script only reports progress and writes nothing, so the output folder is made here,
    // before the row is selected.
    std::filesystem::create_directories(*model().tasks()[0].outputURL);
    model().setSelectedTaskID(model().tasks()[0].id);
    ASSERT_TRUE(test::processEventsUntil([&] { return model().previewEntries().size() == 6; }));
    test::drainEvents();
    auto* preview = qobject_cast<ArchivePreviewView*>(window_->detailPane()->currentWidget());
    ASSERT_TRUE(preview);
    bool revealShown = false;
    // Looks for the button by its text and counts it only when visible, since a hidden one is
    // found too.
    for (QPushButton* button : preview->findChildren<QPushButton*>())
        revealShown |= button->isVisible() && button->text() == QString::fromUtf8("在文件管理器中显示");
    EXPECT_TRUE(revealShown);
    // No expectation depends on this picture.
    window_->grab().save(test::screenshotFolder() + "/main-window-preview.png");
}

}  // namespace
