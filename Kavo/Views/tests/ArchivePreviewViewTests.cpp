/*
 * Drives the real preview widget, and the password sheet that goes with it, against a model whose
 * engine is scripted. A test sets the engine's script, starts a preview, runs the event loop until
 * the model has stopped loading, then reads the texts, table rows and buttons of the current
 * screen. The script has to be in place before the preview starts, since it decides between a
 * listing, an error and a password question. Several tests also save a picture of what they
 * checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <limits>

#include "ArchivePreviewView.h"
#include "FileManagerActions.h"
#include "Formatting.h"
#include "MiddleElidedLabel.h"
#include "ModelFixture.h"
#include "Models/ArchiveError.h"
#include "PreviewPasswordSheet.h"
#include "UserTexts.h"
#include "ViewsTestApp.h"
#include "WidgetChecks.h"

using namespace kavo;

namespace {

ArchiveEntry entry(const char* path, std::int64_t size, bool directory = false, bool encrypted = false) {
    ArchiveEntry e;
    e.path = path;
    e.size = size;
    e.isDirectory = directory;
    e.isEncrypted = encrypted;
    return e;
}

// Sizes add up to 1,207,000 bytes over four entries, the folder counting as an entry of 0 bytes.
// Tests rely on the positions: row 0 is the folder, row 3 the encrypted file.
const std::vector<ArchiveEntry> listing = {
    entry("docs/", 0, true),
    entry("docs/季度报告.pdf", 1'200'000),
    entry("docs/abc.txt", 3'000),
    entry("src/main.cpp", 4'000, false, true),
};

// The texts the widget shows, by the screen that is current.
QStringList shownTexts(QWidget* screen) {
    QStringList texts;
    // Labels are gathered before buttons, whatever their place on the screen, so an expected list
    // names the button last.
    for (QLabel* label : screen->findChildren<QLabel*>()) {
        // Asks whether the label would show if the screen did, which leaves out labels hidden on
        // purpose.
        if (!label->isVisibleTo(screen)) continue;
        // An elided label is compared by its full text, so the width of the window does not decide
        // the result.
        const auto* elided = qobject_cast<MiddleElidedLabel*>(label);
        const QString text = elided ? elided->fullText() : label->text();
        if (!text.isEmpty()) texts << text;
    }
    for (QPushButton* button : screen->findChildren<QPushButton*>()) {
        if (button->isVisibleTo(screen)) texts << button->text();
    }
    return texts;
}

class ArchivePreviewTest : public testing::Test {
protected:
    ArchivePreviewTest() {
        // The window is really shown because isVisible() is false for a child of a hidden window.
        view_.resize(640, 420);
        view_.show();
    }
    QWidget* screen() const { return view_.findChild<QStackedWidget*>()->currentWidget(); }
    QStringList texts() const { return shownTexts(screen()); }
    // Returns once the model is no longer loading, whether the listing succeeded or failed. The
    // assertion ends only this helper, so a timeout is recorded but the calling test carries on.
    void preview(const std::filesystem::path& archive) {
        fixture_.model->loadPreview(archive);
        ASSERT_TRUE(test::processEventsUntil([&] { return !fixture_.model->previewLoading(); }));
    }
    void shoot(const char* name) { view_.grab().save(test::screenshotFolder() + "/" + name + ".png"); }

    test::ModelFixture fixture_;
    // Declared after the fixture because it is built on the fixture's model; members are destroyed
    // in reverse, so the view goes before the model.
    ArchivePreviewView view_{*fixture_.model};
};

TEST_F(ArchivePreviewTest, ListingShowsNameSummaryAndEntries) {
    fixture_.engine->listScript = [](const auto&, const auto&) { return listing; };
    preview(fixture_.path("项目资料.zip"));
    // The folder's 0 plus 1,200,000, 3,000 and 4,000.
    const QString bytes = formatByteCount(1'207'000);
    EXPECT_TRUE(texts().contains(QString::fromUtf8("项目资料.zip")));
    EXPECT_TRUE(texts().contains(QString::fromUtf8("4 个条目 · 解压后约 ") + bytes));
    const auto* table = view_.table();
    ASSERT_EQ(table->model()->rowCount(), 4);
    EXPECT_EQ(table->model()->index(0, 1).data().toString(), QString::fromUtf8("—"));
    EXPECT_EQ(table->model()->index(1, 1).data().toString(), formatByteCount(1'200'000));
    // Only the encrypted entry explains itself in column 2; the plain file in row 2 has no icon
    // there.
    EXPECT_EQ(table->model()->index(3, 2).data(Qt::ToolTipRole).toString(), QString::fromUtf8("加密条目"));
    EXPECT_FALSE(table->model()->index(2, 2).data(Qt::DecorationRole).isValid());
    // With drops refused here, Qt offers a dragged file to a parent widget instead of letting the
    // text field insert it.
    EXPECT_FALSE(view_.filterField()->acceptDrops());
    test::expectNothingClipped(&view_);
    shoot("preview-entries");
}

// Expected state after typing `query` over the four-entry listing; the summary is compared by its
// start, which leaves the formatted byte count out.
struct FilterCase {
    const char* name;
    const char* query;
    int rows;
    const char* summaryStart;
    bool noMatchShown;
};

class PreviewFilter : public ArchivePreviewTest, public testing::WithParamInterface<FilterCase> {};

TEST_P(PreviewFilter, NarrowsTheTableAndTheSummary) {
    const auto& c = GetParam();
    fixture_.engine->listScript = [](const auto&, const auto&) { return listing; };
    preview(fixture_.path("a.zip"));
    // The row count is read right after the typing, with no events run in between, so filtering
    // has to happen as the text changes.
    QTest::keyClicks(view_.filterField(), QString::fromUtf8(c.query));
    EXPECT_EQ(view_.table()->model()->rowCount(), c.rows);
    const QStringList shown = texts();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QString& t) { return t.startsWith(QString::fromUtf8(c.summaryStart)); }))
        << shown.join(" | ").toStdString();
    // The query is quoted untrimmed: " zz " has to appear between the brackets with both spaces,
    // although matching ignores them.
    EXPECT_EQ(shown.contains(QString::fromUtf8("没有匹配「") + QString::fromUtf8(c.query) + QString::fromUtf8("」的条目")),
              c.noMatchShown);
    // The clear button shows for a query of spaces as well, since the field then holds text even
    // though nothing is filtered out.
    EXPECT_TRUE(view_.findChild<QToolButton*>()->isVisible());
    // Lets pending layout work finish, so that the clipping check measures final sizes.
    test::drainEvents();
    test::expectNothingClipped(&view_);
    if (std::string(c.name) == "CaseInsensitive") shoot("preview-filtered");
    if (std::string(c.name) == "NothingMatches") shoot("preview-no-match");
}

INSTANTIATE_TEST_SUITE_P(Preview, PreviewFilter, testing::Values(
    FilterCase{"CaseInsensitive", "ABC", 1, "匹配 1 / 4 个条目 · 约 ", false},
    FilterCase{"FolderMatchesItsEntries", "docs", 3, "匹配 3 / 4 个条目 · 约 ", false},
    FilterCase{"OnlySpacesShowsAll", "   ", 4, "4 个条目 · 解压后约 ", false},
    FilterCase{"NothingMatches", " zz ", 0, "匹配 0 / 4 个条目 · 约 ", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchivePreviewTest, AnotherArchiveClearsTheFilterAndTheClearButtonEmptiesIt) {
    fixture_.engine->listScript = [](const auto&, const auto&) { return listing; };
    preview(fixture_.path("a.zip"));
    QTest::keyClicks(view_.filterField(), "abc");
    // The button empties the field and thereby brings back the three rows that "abc" had hidden.
    view_.findChild<QToolButton*>()->click();
    EXPECT_TRUE(view_.filterField()->text().isEmpty());
    EXPECT_EQ(view_.table()->model()->rowCount(), 4);

    QTest::keyClicks(view_.filterField(), "abc");
    // A filter belongs to the archive it was typed for; kept over, it could hide entries of the
    // next one without the user having asked.
    preview(fixture_.path("b.zip"));
    EXPECT_TRUE(view_.filterField()->text().isEmpty());
    EXPECT_TRUE(texts().contains("b.zip"));
}

TEST_F(ArchivePreviewTest, SizeSummarySaturates) {
    // Two entries of the largest 64-bit size would overflow a plain sum. The total has to stop at
    // the maximum, so the summary shows the size of one.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    fixture_.engine->listScript = [](const auto&, const auto&) {
        return std::vector{entry("huge-1.bin", max), entry("huge-2.bin", max)};
    };
    preview(fixture_.path("huge.zip"));
    EXPECT_TRUE(texts().contains(QString::fromUtf8("2 个条目 · 解压后约 ") + formatByteCount(max)));
}

struct ScreenCase {
    const char* name;
    // Called as the engine's listing, so a case can throw the error whose screen it wants to see.
    std::function<std::vector<ArchiveEntry>()> listing;
    QStringList expected;  // the texts of the screen shown
    const char* screenshot;
};

class PreviewScreens : public ArchivePreviewTest, public testing::WithParamInterface<ScreenCase> {};

TEST_P(PreviewScreens, ShowTheModelsState) {
    // The function is copied into the script, which therefore does not depend on the parameter
    // object.
    fixture_.engine->listScript = [list = GetParam().listing](const auto&, const auto&) { return list(); };
    preview(fixture_.path("photos.7z"));
    // The password screen stays once its question is cancelled.
    if (fixture_.model->previewPasswordPrompt()) fixture_.model->cancelPreviewPassword();
    // The whole list is compared, so an extra label or a stray button on the screen fails the case
    // too.
    EXPECT_EQ(texts(), GetParam().expected);
    test::expectNothingClipped(screen());
    if (*GetParam().screenshot) shoot(GetParam().screenshot);
}

INSTANTIATE_TEST_SUITE_P(Preview, PreviewScreens, testing::Values(
    ScreenCase{"Damaged", [] () -> std::vector<ArchiveEntry> { throw ArchiveError::corruptArchive(); },
               {QString::fromUtf8("无法预览"), QString::fromUtf8("压缩包已损坏，可能下载或传输不完整")}, "preview-error"},
    ScreenCase{"Encrypted", [] () -> std::vector<ArchiveEntry> { throw ArchiveError::passwordRequired(); },
               {QString::fromUtf8("此压缩包已加密"), QString::fromUtf8("输入密码后可查看条目列表"), QString::fromUtf8("输入密码…")},
               "preview-password"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchivePreviewTest, NothingPreviewedAndLoadingScreens) {
    EXPECT_EQ(texts(), QStringList{QString::fromUtf8("双击左侧任务预览压缩包内容")});
    shoot("preview-empty");

    // Holds the listing back so that the loading screen stays long enough to be checked. Events
    // are still processed meanwhile, so the listing runs off this thread.
    test::Gate gate;
    fixture_.engine->listScript = [&](const auto&, const auto&) {
        gate.wait();
        return listing;
    };
    fixture_.model->loadPreview(fixture_.path("slow.zip"));
    ASSERT_TRUE(test::processEventsUntil([&] { return fixture_.model->previewLoading(); }));
    EXPECT_EQ(texts(), QStringList{QString::fromUtf8("读取内容…")});
    shoot("preview-loading");
    gate.open();
    // Waits for the listing to end before the test returns, because the script refers to the local
    // gate.
    ASSERT_TRUE(test::processEventsUntil([&] { return !fixture_.model->previewLoading(); }));
    EXPECT_EQ(view_.table()->model()->rowCount(), 4);
}

TEST_F(ArchivePreviewTest, PasswordScreenAsksAgainWithItsButtonAndReturn) {
    // The return type is spelled out because a body that only throws would be deduced as void.
    fixture_.engine->listScript = [](const auto&, const auto&) -> std::vector<ArchiveEntry> {
        throw ArchiveError::passwordRequired();
    };
    preview(fixture_.path("locked.zip"));
    fixture_.model->cancelPreviewPassword();
    ASSERT_FALSE(fixture_.model->previewPasswordPrompt());
    // A click on an empty spot of the screen must give the view the focus, for Return is handled
    // there and not by the button.
    QTest::mouseClick(screen(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(QApplication::focusWidget(), &view_);
    QTest::keyClick(&view_, Qt::Key_Return);
    ASSERT_TRUE(fixture_.model->previewPasswordPrompt());
    // The question that comes back is for the same archive, so the model remembers it after a
    // cancel.
    EXPECT_EQ(fixture_.model->previewPasswordPrompt()->url, fixture_.path("locked.zip"));
    fixture_.model->cancelPreviewPassword();
    screen()->findChild<QPushButton*>()->click();
    EXPECT_TRUE(fixture_.model->previewPasswordPrompt());
}

class PreviewPasswordSheetTest : public ArchivePreviewTest {
protected:
    void SetUp() override {
        // Answers like an encrypted archive: no password asks for one, a wrong one is refused, the
        // right one gives the listing. The preview below therefore ends in a question, which the
        // sheet is then built from.
        fixture_.engine->listScript = [this](const auto&, const std::optional<std::string>& password) {
            if (!password) throw ArchiveError::passwordRequired();
            if (*password != right_) throw ArchiveError::wrongPassword();
            return listing;
        };
        preview(fixture_.path("secret.7z"));
        ASSERT_TRUE(fixture_.model->previewPasswordPrompt());
        sheet_ = std::make_unique<PreviewPasswordSheet>(fixture_.model->previewPasswordPrompt()->url, *fixture_.model);
        sheet_->show();
        // As over the window, the sheet is where the keys go.
        sheet_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet_.get()));
    }
    // Clears the field first, so a second attempt does not append to the previous password, and
    // submits with Return as a user would.
    void submit(const QString& password) {
        sheet_->passwordField()->clear();
        QTest::keyClicks(sheet_->passwordField(), password);
        QTest::keyClick(sheet_->passwordField(), Qt::Key_Return);
    }
    // A single space is the right password, which shows that the input is neither trimmed nor
    // taken for empty.
    std::string right_ = " ";
    std::unique_ptr<PreviewPasswordSheet> sheet_;
};

TEST_F(PreviewPasswordSheetTest, ViewIsDisabledUntilSomethingIsTypedEvenASpace) {
    EXPECT_FALSE(sheet_->viewButton()->isEnabled());
    QTest::keyClick(sheet_->passwordField(), Qt::Key_Return);
    test::drainEvents();
    // The one call is the listing from SetUp; Return on an empty field must not add another.
    EXPECT_EQ(fixture_.engine->calls().size(), 1u);
    submit(" ");
    ASSERT_TRUE(test::processEventsUntil([&] { return !fixture_.model->previewPasswordPrompt(); }));
    // The brackets hold the password as the engine received it, one space.
    EXPECT_EQ(fixture_.engine->calls().back(), "list secret.7z [ ]");
    EXPECT_EQ(view_.table()->model()->rowCount(), 4);
    EXPECT_TRUE(sheet_->isVisible()) << "the sheet host closes it, not the sheet";
}

TEST_F(PreviewPasswordSheetTest, WrongPasswordKeepsTheSheetWithTheModelsLine) {
    EXPECT_FALSE(sheet_->errorLine()->isVisible());
    submit("wrong");
    // The check runs in the background, so the error appears only after events have been
    // processed.
    ASSERT_TRUE(test::processEventsUntil([&] { return fixture_.model->previewPasswordError().has_value(); }))
        << testing::PrintToString(fixture_.engine->calls());
    EXPECT_TRUE(sheet_->isVisible());
    EXPECT_TRUE(sheet_->errorLine()->isVisible());
    EXPECT_EQ(sheet_->errorLine()->text(), QString::fromUtf8("密码错误，请重试"));
    test::expectNothingClipped(sheet_.get());
    sheet_->grab().save(test::screenshotFolder() + "/preview-password-sheet.png");
}

TEST_F(PreviewPasswordSheetTest, EscapeCancelsTheQuestionAndKeepsTheLock) {
    QTest::keyClick(sheet_.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet_->isVisible());
    EXPECT_FALSE(fixture_.model->previewPasswordPrompt());
    // Cancelling drops the question but not the knowledge that the archive is locked, so the view
    // can still offer to ask again.
    EXPECT_TRUE(fixture_.model->previewNeedsPassword());
}

}  // namespace

namespace {

// Notes the paths it is asked to reveal instead of opening a file manager.
struct RecordingFileManager final : FileManagerActions {
    std::vector<std::filesystem::path> revealed;
    void reveal(const std::filesystem::path& item) override { revealed.push_back(item); }
    void openContainingFolder(const std::filesystem::path&) override {}
};

class PreviewRevealTest : public ArchivePreviewTest {
protected:
    void SetUp() override {
        // The model is pointed at the recorder before a task starts, so a reveal from the button
        // lands in `revealed`.
        fixture_.model->setFileManager(&files_);
        fixture_.settings->setRevealInFinder(false);  // only the button reveals here
        fixture_.engine->listScript = [](const auto&, const auto&) { return listing; };
        fixture_.engine->extractionScript = [this](const ExtractionRequest& request, std::stop_token stop, const auto&) {
            // Makes the output folder for real, because the button depends on the output being on
            // disk.
            std::filesystem::create_directories(request.destinationURL);
            // Passing the stop token lets a cancelled task leave the wait without the gate being
            // opened.
            if (holdExtraction_) gate_.wait(stop);
        };
        archive_ = fixture_.make("photos.zip");
    }
    // Releases a held extraction even if the test stopped early on an assertion; otherwise its
    // worker could stay blocked while the model is torn down.
    void TearDown() override { gate_.open(); }
    // Finds the button by its text and so covers hidden ones too; null if no button carries that
    // text.
    QPushButton* reveal() const {
        for (QPushButton* button : view_.findChildren<QPushButton*>())
            if (button->text() == QString::fromUtf8(texts::revealInFileManager)) return button;
        return nullptr;
    }
    // Waits for the state the test needs, running when the gate holds the task and finished
    // otherwise, and then previews the same archive, which links the view to that task.
    void extract() {
        fixture_.model->extractArchives({archive_});
        ASSERT_TRUE(test::processEventsUntil([&] {
            const auto& row = fixture_.model->tasks().back();
            return holdExtraction_ ? row.state.status == UITask::Status::running : !row.isActive();
        }));
        preview(archive_);
    }

    RecordingFileManager files_;
    test::Gate gate_;
    bool holdExtraction_ = false;
    std::filesystem::path archive_;
};

TEST_F(PreviewRevealTest, FinishedExtractionRevealsItsOutput) {
    extract();
    ASSERT_EQ(fixture_.model->tasks().back().state.status, UITask::Status::done);
    ASSERT_TRUE(reveal()->isVisible());
    reveal()->click();
    EXPECT_EQ(files_.revealed, std::vector{*fixture_.model->tasks().back().outputURL});
    test::expectNothingClipped(&view_);
}

TEST_F(PreviewRevealTest, NoButtonWhileRunningOrOnceTheOutputIsGone) {
    holdExtraction_ = true;
    extract();
    EXPECT_FALSE(reveal()->isVisible());
    gate_.open();
    // The button has to appear when the task ends, without the archive being previewed again.
    ASSERT_TRUE(test::processEventsUntil([&] { return !fixture_.model->tasks().back().isActive(); }));
    EXPECT_TRUE(reveal()->isVisible());

    std::filesystem::remove_all(*fixture_.model->tasks().back().outputURL);
    // Nothing here tells the view that the folder is gone; being shown again is what makes it look
    // at the disk.
    view_.hide();
    view_.show();
    EXPECT_FALSE(reveal()->isVisible());
}

}  // namespace
