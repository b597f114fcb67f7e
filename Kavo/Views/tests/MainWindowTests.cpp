/*
 * Pins the rules for what the main window shows and then checks that a real window follows them.
 * Two tables call the pure presenter functions for the detail pane and the queue command; the
 * other tests trigger actions or send drag events and read the widgets and the model back. File
 * names steer the scripted engine: a "running" archive stays active until the gate opens, a "done"
 * archive finishes by itself. Some effects are visible as soon as an action returns, others only
 * after events have run, and the tests tell the two apart on purpose.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>

#include "DropZoneView.h"
#include "MainWindowPresenter.h"
#include "MainWindowView.h"
#include "ModelFixture.h"
#include "SheetHost.h"
#include "TaskQueueView.h"
#include "ViewsTestApp.h"

namespace kavo {
namespace {

struct DetailCase {
    const char* name;
    bool hasTasks, previewing;
    DetailContent content;
};
void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }
class DetailPaneRule : public ::testing::TestWithParam<DetailCase> {};
TEST_P(DetailPaneRule, ChoosesTheDropZoneOnlyForAnEmptyWindow) {
    EXPECT_EQ(presentDetailPane(GetParam().hasTasks, GetParam().previewing), GetParam().content);
}
// Two flags have four combinations and all of them are listed. Only false with false gives the
// drop zone; a row or a preview alone is enough for the preview pane.
INSTANTIATE_TEST_SUITE_P(Cases, DetailPaneRule,
                         ::testing::Values(DetailCase{"Empty", false, false, DetailContent::dropZone},
                                           DetailCase{"RowsOnly", true, false, DetailContent::preview},
                                           DetailCase{"PreviewWithoutRows", false, true, DetailContent::preview},
                                           DetailCase{"Both", true, true, DetailContent::preview}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CommandCase {
    const char* name;
    bool hasTasks, hasActive;
    QueueCommand command;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
class QueueCommandRule : public ::testing::TestWithParam<CommandCase> {};
TEST_P(QueueCommandRule, StopsWhileActiveAndClearsOtherwise) {
    EXPECT_EQ(presentQueueCommand(GetParam().hasTasks, GetParam().hasActive), GetParam().command);
}
// The fourth combination, an active row in a queue without rows, cannot occur and is left out.
// When finished and active rows are mixed, hasActive decides and the command is stopAll.
INSTANTIATE_TEST_SUITE_P(Cases, QueueCommandRule,
                         ::testing::Values(CommandCase{"EmptyQueue", false, false, QueueCommand::none},
                                           CommandCase{"OnlyFinishedRows", true, false, QueueCommand::clearFinished},
                                           CommandCase{"AnActiveRow", true, true, QueueCommand::stopAll}),
                         [](const auto& info) { return std::string(info.param.name); });

class MainWindowWiring : public ::testing::Test {
protected:
    // Events are drained after showing so that pending layout work is done before a test reads
    // sizes or visibility.
    void SetUp() override {
        window = fixture.showWindow();
        test::drainEvents();
    }
    // The window points into the fixture, so it is destroyed while the model, scheduler and
    // chooser still exist.
    void TearDown() override { window.reset(); }

    test::ModelFixture fixture;
    std::unique_ptr<MainWindowView> window;
};

TEST_F(MainWindowWiring, AnEmptyWindowShowsTheDropZoneAndOnlyTheCompressCommand) {
    EXPECT_EQ(window->windowTitle(), "kavo");
    EXPECT_EQ(window->centralWidget()->minimumSize(), QSize(760, 420));
    // Not an exact match: whatever surrounds the central widget adds to its 420.
    EXPECT_GE(window->minimumSizeHint().height(), 420);
    EXPECT_EQ(window->detailPane()->currentWidget(), window->dropZone());
    EXPECT_TRUE(window->compressButton()->isVisible());
    EXPECT_FALSE(window->stopAllAction()->isVisible());
    EXPECT_FALSE(window->clearFinishedAction()->isVisible());
    EXPECT_EQ(window->taskQueue()->minimumWidth(), 260);
    EXPECT_EQ(window->taskQueue()->maximumWidth(), 420);
    EXPECT_EQ(window->splitter()->sizes().first(), 320);
}

TEST_F(MainWindowWiring, MenuCommandsHaveTheirShortcuts) {
    EXPECT_EQ(window->openArchivesAction()->text(), "打开压缩包…");
    EXPECT_EQ(window->openArchivesAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(window->settingsAction()->text(), "设置…");
    EXPECT_EQ(window->settingsAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(window->quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    // One dialog cannot pick files and folders together, so "压缩…" offers both ways.
    ASSERT_NE(window->compressButton()->menu(), nullptr);
    QStringList compressEntries;
    // The list comparison pins the order of the entries as well as their texts.
    for (QAction* action : window->compressButton()->menu()->actions()) compressEntries << action->text();
    EXPECT_EQ(compressEntries, QStringList({"压缩文件…", "压缩文件夹…"}));
    EXPECT_EQ(window->stopAllAction()->toolTip(), "停止所有正在进行的任务");
    EXPECT_EQ(window->clearFinishedAction()->toolTip(), "把已结束的任务从列表里移掉");
}

TEST_F(MainWindowWiring, ChoosersAskForTheRightKindAndCancellingChangesNothing) {
    // The chooser's answer is still empty here, which stands for a cancelled dialog. The order of
    // these three triggers decides the indexes into asked below.
    window->compressFolderAction()->trigger();
    window->compressFilesAction()->trigger();
    window->openArchivesAction()->trigger();
    ASSERT_EQ(fixture.chooser.asked.size(), 3u);
    EXPECT_EQ(fixture.chooser.asked[0].kind, FileChoice::Kind::openFolder);
    EXPECT_EQ(fixture.chooser.asked[1].kind, FileChoice::Kind::openFiles);
    EXPECT_TRUE(fixture.chooser.asked[1].multiple);
    EXPECT_EQ(fixture.chooser.asked[2].kind, FileChoice::Kind::openFiles) << "archives are files, never folders";
    EXPECT_EQ(fixture.chooser.asked[2].message, "选择要解压的压缩包");
    // Chosen archives are queued only after the click has been handled, so checking for an empty
    // queue without running events would prove nothing.
    test::drainEvents();
    EXPECT_FALSE(fixture.model->compressionSources().has_value());
    EXPECT_TRUE(fixture.model->tasks().empty());
}

TEST_F(MainWindowWiring, ChosenItemsBecomeTheCompressionSources) {
    fixture.chooser.answer = {QStringLiteral("/home/u/Photos")};
    window->compressFolderAction()->trigger();
    // No events run in between: the sources are set before trigger() returns, unlike archives
    // chosen for extraction.
    ASSERT_TRUE(fixture.model->compressionSources().has_value());
    EXPECT_EQ(*fixture.model->compressionSources(), std::vector<std::filesystem::path>{"/home/u/Photos"});
}

TEST_F(MainWindowWiring, APluggedPreviewTakesThePlaceholdersPlace) {
    // Not deleted here, because a stacked widget becomes the parent of a widget added to it and
    // deletes it with itself.
    auto* preview = new QWidget;
    window->setPreviewView(preview);
    EXPECT_EQ(window->previewView(), preview);
    // Index 1 is the placeholder's position. Swapping the preview must not bring it to the front,
    // since the queue is still empty.
    EXPECT_EQ(window->detailPane()->indexOf(preview), 1);
    EXPECT_EQ(window->detailPane()->currentWidget(), window->dropZone());
}

}  // namespace
}  // namespace kavo

namespace kavo {
namespace {

using Status = UITask::Status;

TEST_F(MainWindowWiring, TheDetailPaneAndTheToolbarFollowTheQueue) {
    // The script reports 427 of 1000 and then waits at the gate, so the row stays active for as
    // long as the checks below need.
    fixture.model->extractArchives({fixture.make("running1.zip")});
    ASSERT_EQ(fixture.model->tasks().size(), 1u);
    EXPECT_EQ(window->detailPane()->currentWidget(), window->previewView());
    EXPECT_TRUE(window->stopAllAction()->isVisible());
    EXPECT_FALSE(window->clearFinishedAction()->isVisible());
    // The script now returns without reporting completion, and the row still has to end as done.
    fixture.gate->open();
    ASSERT_TRUE(test::processEventsUntil([&] { return fixture.model->tasks()[0].state.status == Status::done; }));
    EXPECT_FALSE(window->stopAllAction()->isVisible());
    EXPECT_TRUE(window->clearFinishedAction()->isVisible());
    // Removing the last row brings the drop zone back within the trigger, so no wait follows.
    window->clearFinishedAction()->trigger();
    EXPECT_EQ(window->detailPane()->currentWidget(), window->dropZone());
    EXPECT_FALSE(window->clearFinishedAction()->isVisible());
}

TEST_F(MainWindowWiring, StopAllCancelsEveryActiveRow) {
    // The gate stays shut, so none of these rows can finish by itself; a cancelled status can come
    // only from the stop command.
    fixture.model->extractArchives({fixture.make("running1.zip"), fixture.make("running2.zip"), fixture.make("running3.zip")});
    window->stopAllAction()->trigger();
    // Read without running events first: the rows have to be marked at once, not when the engine
    // has stopped.
    for (const UITask& task : fixture.model->tasks()) EXPECT_EQ(task.state.status, Status::cancelled);
}

TEST_F(MainWindowWiring, ArchivesChosenOrDroppedOnThePreviewPaneAreQueued) {
    const auto chosen = fixture.make("done1.zip");
    fixture.chooser.answer = {QString::fromStdString(chosen.native())};
    window->openArchivesAction()->trigger();
    EXPECT_TRUE(fixture.model->tasks().empty()) << "queued after the click has been handled";
    ASSERT_TRUE(test::processEventsUntil([&] { return fixture.model->tasks().size() == 1; }));
    // From here on the preview is in front, so the drop below cannot be taken by the drop zone.
    ASSERT_EQ(window->detailPane()->currentWidget(), window->previewView());

    const auto dropped = fixture.make("done2.zip");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.native()))});
    // Sent to the detail pane itself. Qt offers a drop only to a widget that accepted the drag,
    // but sendEvent skips that rule, so the test asserts the acceptance before it sends the drop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window->detailPane(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window->detailPane(), &drop);
    ASSERT_TRUE(test::processEventsUntil([&] { return fixture.model->tasks().size() == 2; }));
    // A new archive goes behind the earlier one, and its path survives the trip through a file
    // URL.
    EXPECT_EQ(fixture.model->tasks()[1].sourceURL, dropped);
}

}  // namespace
}  // namespace kavo
