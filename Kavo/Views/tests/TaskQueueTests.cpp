/*
 * Exercises the task queue's list, rows, menus and drops against a real model with a scripted
 * engine and a clock moved by hand. Archives usually enter through the model and appear as rows;
 * clicks, drags and menu actions sent to the view are then checked by what they change in the
 * model or ask of the engine or the file manager. The start of an archive's name is expected to
 * decide its fate: done, broken, running or waiting. Statuses and previews arrive through the
 * event loop, so tests wait for them before they go on.
 */
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "FileManagerActions.h"
#include "ModelFixture.h"
#include "TaskListModel.h"
#include "TaskQueuePresenter.h"
#include "TaskQueueView.h"
#include "TaskRowDelegate.h"
#include "ViewsTestApp.h"

namespace kavo {
namespace {

using namespace std::chrono_literals;
using Status = UITask::Status;

class TaskQueueWiring : public ::testing::Test {
protected:
    void SetUp() override {
        // The view shares the fixture's scheduler, so advancing that clock also moves the view's
        // own delays.
        view = std::make_unique<TaskQueueView>(*fixture.model, fixture.scheduler);
        // A fixed size and a shown view give the rows real rectangles, which the clicks below are
        // aimed at.
        view->resize(320, 500);
        view->show();
        resets = std::make_unique<QSignalSpy>(view->taskList(), &QAbstractItemModel::modelReset);
    }
    void TearDown() override {
        // The view refers to the fixture's model, so it goes first, and the drain handles what it
        // leaves queued.
        view.reset();
        test::drainEvents();
    }

    // Creates the files first and queues them in one call, so the rows follow the order of the
    // names. The returned paths serve for comparing with previews and sources.
    std::vector<std::filesystem::path> queue(std::initializer_list<const char*> names) {
        std::vector<std::filesystem::path> archives;
        for (const char* name : names) archives.push_back(fixture.make(name));
        fixture.model->extractArchives(archives);
        return archives;
    }
    // at() throws for a row that does not exist, where plain indexing would read past the end.
    const UITask& task(int row) { return fixture.model->tasks().at(std::size_t(row)); }
    bool waitForStatus(int row, Status status) {
        return test::processEventsUntil([&] {
            return int(fixture.model->tasks().size()) > row && task(row).state.status == status;
        });
    }
    // A point in viewport coordinates at the row's middle height. The row's current rectangle is
    // used, so the point is only good until the layout changes.
    QPoint pointIn(int row, int x = 40) {
        return QPoint(x, view->visualRect(view->taskList()->index(row)).center().y());
    }
    // Counts how often the engine was asked to list this archive, which is how the tests see that
    // a preview was started, or was not.
    int listingsOf(const char* name) {
        int count = 0;
        for (const auto& call : fixture.engine->calls())
            if (call == std::string("list ") + name) ++count;
        return count;
    }

    test::ModelFixture fixture;
    std::unique_ptr<TaskQueueView> view;
    std::unique_ptr<QSignalSpy> resets;
};

TEST_F(TaskQueueWiring, RowsFollowTheModelWithoutAReset) {
    EXPECT_TRUE(view->emptyOverlay()->isVisible());
    // The overlay lies over the list, so clicks on it have to reach the list beneath.
    EXPECT_TRUE(view->emptyOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    queue({"done1.zip", "broken1.zip"});
    // The rows are there as soon as the model has taken the archives; no events have to run first.
    ASSERT_EQ(view->taskList()->rowCount(), 2);
    EXPECT_FALSE(view->emptyOverlay()->isVisible());
    ASSERT_TRUE(waitForStatus(0, Status::done));
    ASSERT_TRUE(waitForStatus(1, Status::failed));
    EXPECT_EQ(view->taskList()->index(1).data().toString(), "broken1.zip");
    // A failed row counts as finished too, so both rows go.
    fixture.model->clearFinished();
    EXPECT_EQ(view->taskList()->rowCount(), 0);
    EXPECT_TRUE(view->emptyOverlay()->isVisible());
    // A reset would make Qt drop the selection and every index held into the list, so the rows
    // must come and go one change at a time.
    EXPECT_EQ(resets->count(), 0);
}

TEST_F(TaskQueueWiring, SelectingAnExtractionPreviewsItAndTheModelKnowsTheSelection) {
    queue({"done1.zip"});
    ASSERT_TRUE(waitForStatus(0, Status::done));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pointIn(0));
    EXPECT_EQ(fixture.model->selectedTaskID(), task(0).id);
    // The click reaches the model's selection, and from there one listing is asked of the engine.
    ASSERT_TRUE(test::processEventsUntil([&] { return listingsOf("done1.zip") == 1; }));

    // The model's selection is the view's: clearing it there clears it here.
    fixture.model->setSelectedTaskID(std::nullopt);
    EXPECT_TRUE(view->selectionModel()->selectedIndexes().isEmpty());
    fixture.model->setSelectedTaskID(task(0).id);
    // value(0) gives an invalid index, with row -1, when nothing is selected, so a failure shows
    // as a wrong number and not as a crash.
    EXPECT_EQ(view->selectionModel()->selectedIndexes().value(0).row(), 0);
}

TEST_F(TaskQueueWiring, DoubleClickingARowPreviewsItsArchiveAgain) {
    const auto archives = queue({"done1.zip", "done2.zip"});
    ASSERT_TRUE(waitForStatus(1, Status::done));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pointIn(0));
    ASSERT_TRUE(test::processEventsUntil([&] { return fixture.model->previewURL() == archives[0]; }));
    // Changes the preview but leaves row 0 selected, which sets up the case where a selection
    // change cannot bring the archive back.
    fixture.model->loadPreview(archives[1]);  // something else is shown meanwhile
    // The selection does not change; only the double click brings the row's archive back.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, pointIn(0));
    ASSERT_TRUE(test::processEventsUntil([&] { return fixture.model->previewURL() == archives[0]; }));
    EXPECT_EQ(fixture.model->selectedTaskID(), task(0).id);
}

TEST_F(TaskQueueWiring, ARightClickKeepsTheSelectionAndStartsNoPreview) {
    queue({"done1.zip", "done2.zip"});
    ASSERT_TRUE(waitForStatus(1, Status::done));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pointIn(0));
    ASSERT_TRUE(test::processEventsUntil([&] { return listingsOf("done1.zip") == 1; }));
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, pointIn(1));
    // A simulated right click does not produce the context menu event that the platform would
    // send, so the test sends it as well.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, pointIn(1), view->viewport()->mapToGlobal(pointIn(1)));
    QCoreApplication::sendEvent(view->viewport(), &menuEvent);
    test::drainEvents();
    EXPECT_EQ(fixture.model->selectedTaskID(), task(0).id);
    // No listing of the second archive means that the right click did not start its preview.
    EXPECT_EQ(listingsOf("done2.zip"), 0);
    // The menu was opened by the event above and would otherwise stay open after the test.
    for (QMenu* menu : view->findChildren<QMenu*>()) menu->close();
}

TEST_F(TaskQueueWiring, TheRowsCancelButtonCancelsWithoutSelecting) {
    queue({"running1.zip"});
    ASSERT_TRUE(waitForStatus(0, Status::running));
    const QRect row = view->visualRect(view->taskList()->index(0));
    // The button is not a widget but a rectangle worked out by the delegate, so the click goes to
    // the viewport at that place.
    const QRect cancel = view->rowDelegate()->geometry(row, view->taskList()->index(0)).cancel;
    ASSERT_FALSE(cancel.isEmpty());
    EXPECT_LE(cancel.right(), row.right());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cancel.center());
    // Checked without waiting: the cancel takes effect within the click itself.
    EXPECT_EQ(task(0).state.status, Status::cancelled);
    EXPECT_FALSE(fixture.model->selectedTaskID().has_value());
}

// Records what the rows ask of the file manager.
struct RecordingFileManager final : FileManagerActions {
    // Only the file name is recorded, so the expected text does not depend on the fixture's
    // folder.
    void reveal(const std::filesystem::path& item) override { calls.push_back("reveal " + item.filename().native()); }
    void openContainingFolder(const std::filesystem::path& item) override {
        calls.push_back("open folder of " + item.filename().native());
    }
    std::vector<std::string> calls;
};

TEST_F(TaskQueueWiring, AStalledRowOffersTheFolderThatHoldsItsArchive) {
    RecordingFileManager fileManager;
    fixture.model->setFileManager(&fileManager);
    queue({"waiting1.zip"});
    ASSERT_TRUE(waitForStatus(0, Status::running));
    ASSERT_TRUE(test::processEventsUntil([&] {
        // The clock moves three seconds with each poll until the row gives up, however long its
        // limit is.
        fixture.scheduler.advance(3s);
        return task(0).state.status == Status::failed;
    }));
    // Tells a stall from an ordinary failure; the link to the folder is expected on such a row.
    ASSERT_TRUE(task(0).needsFolderAccess);
    const QModelIndex index = view->taskList()->index(0);
    // The row's layout may follow later than its status. The link must have a rectangle and the
    // row its full height before the click is aimed, or the point would come from the old layout.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return !view->rowDelegate()->geometry(view->visualRect(index), index).openFolder.isEmpty() &&
               view->visualRect(index).height() >= view->rowDelegate()->sizeHint({}, index).height();
    }));
    const QRect link = view->rowDelegate()->geometry(view->visualRect(index), index).openFolder;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, link.center());
    EXPECT_EQ(fileManager.calls, std::vector<std::string>{"open folder of waiting1.zip"});
    EXPECT_FALSE(fixture.model->selectedTaskID().has_value()) << "the link does not select the row";
    // The model outlives this local recorder, so its pointer is taken back before the recorder
    // goes.
    fixture.model->setFileManager(nullptr);
}

TEST_F(TaskQueueWiring, TheMenuRevealsAnOutputOnlyWhileItExists) {
    RecordingFileManager fileManager;
    fixture.model->setFileManager(&fileManager);
    fixture.settings->setRevealInFinder(false);  // only the menu reveals here
    const auto output = fixture.make("done1/");
    queue({"done1.zip"});
    ASSERT_TRUE(waitForStatus(0, Status::done));
    // The path was made with a trailing slash, and parent_path drops just that: ".../done1/"
    // becomes ".../done1".
    ASSERT_EQ(task(0).outputURL, output.parent_path());
    // The caller owns the menu it gets, so it is held in a unique_ptr.
    std::unique_ptr<QMenu> menu(view->buildContextMenu(view->taskList()->index(0)));
    // Checks the text before triggering, because the entries are reached by position and a changed
    // order would run another action.
    ASSERT_EQ(menu->actions().at(1)->text(), "在文件管理器中显示");
    menu->actions().at(1)->trigger();
    EXPECT_EQ(fileManager.calls, std::vector<std::string>{"reveal done1"});
    // The folder goes while the row stays done, so the row's status alone cannot decide whether
    // the reveal entry is offered.
    std::filesystem::remove(output);
    // A new menu is built because the entries are chosen when it is made.
    menu.reset(view->buildContextMenu(view->taskList()->index(0)));
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    EXPECT_EQ(texts, QStringList({"预览内容", "从列表移除"}));
    fixture.model->setFileManager(nullptr);
}

TEST_F(TaskQueueWiring, TheContextMenuRetriesAndRemovesAFailedRow) {
    queue({"broken1.zip"});
    ASSERT_TRUE(waitForStatus(0, Status::failed));
    // The row may cut its failure to one line; hovering shows all of it.
    EXPECT_EQ(view->taskList()->index(0).data(Qt::ToolTipRole).toString(),
              task(0).label + "\n" + taskStatusText(task(0)));
    std::unique_ptr<QMenu> menu(view->buildContextMenu(view->taskList()->index(0)));
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    EXPECT_EQ(texts, QStringList({"预览内容", "重试", "从列表移除"}));
    menu->actions().at(1)->trigger();
    // The row is active again as soon as the action returns, so the wait below cannot be satisfied
    // by the old failure.
    EXPECT_TRUE(task(0).isActive());
    ASSERT_TRUE(waitForStatus(0, Status::failed));
    // One request from the first run and one from the retry.
    EXPECT_EQ(fixture.requests->all().size(), 2u);
    menu.reset(view->buildContextMenu(view->taskList()->index(0)));
    // Position 2 is the removal, as the list of texts above shows.
    menu->actions().at(2)->trigger();
    EXPECT_TRUE(fixture.model->tasks().empty());
}

TEST_F(TaskQueueWiring, RemovingTheSelectedRowEmptiesThePreviewAndTheSelection) {
    queue({"done1.zip", "done2.zip"});
    ASSERT_TRUE(waitForStatus(0, Status::done));
    ASSERT_TRUE(waitForStatus(1, Status::done));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pointIn(0));
    ASSERT_TRUE(test::processEventsUntil([&] { return fixture.model->previewURL().has_value(); }));
    std::unique_ptr<QMenu> menu(view->buildContextMenu(view->taskList()->index(0)));
    menu->actions().last()->trigger();  // "从列表移除"
    // Removing the row must clear the model's selection and preview as well as the view's
    // selection, while the other row stays.
    EXPECT_FALSE(fixture.model->selectedTaskID().has_value());
    EXPECT_FALSE(fixture.model->previewURL().has_value());
    EXPECT_TRUE(view->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(view->taskList()->rowCount(), 1);
}

TEST_F(TaskQueueWiring, TheSlowStartHintWaitsForItsOwnRow) {
    queue({"done1.zip"});
    ASSERT_TRUE(waitForStatus(0, Status::done));
    queue({"waiting1.zip"});
    ASSERT_TRUE(waitForStatus(1, Status::running));
    // Kept by id, because the row's number changes from 1 to 0 when the row above it is removed.
    const QUuid first = task(1).id;
    const int plainHeight = view->visualRect(view->taskList()->index(1)).height();
    fixture.scheduler.advance(6s);
    // The row above goes and a new one comes below: neither moves the first row's wait.
    fixture.model->removeTask(task(0).id);
    queue({"waiting2.zip"});
    ASSERT_TRUE(waitForStatus(1, Status::running));
    const QUuid second = task(1).id;
    // The first row has now waited 6 s + 3.999 s = 9.999 s, one millisecond short of the ten at
    // which the hint appears. The second row has waited only 3.999 s.
    fixture.scheduler.advance(3999ms);
    EXPECT_FALSE(view->taskList()->slowStartHintVisible(first));
    fixture.scheduler.advance(1ms);
    EXPECT_TRUE(view->taskList()->slowStartHintVisible(first));
    EXPECT_FALSE(view->taskList()->slowStartHintVisible(second));
    // The first waiting row is at index 0 by now, and the role must agree with the lookup by id.
    EXPECT_TRUE(view->taskList()->index(0).data(TaskListModel::SlowStartHintRole).toBool());
    // The new height arrives with a later layout pass, so it is waited for and compared with the
    // height measured before the hint.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return view->visualRect(view->taskList()->index(0)).height() > plainHeight; }))
        << "the row grows to show the hint";
    // Brings the second row to 4 s + 6 s = 10 s, counted from its own start.
    fixture.scheduler.advance(6s);
    EXPECT_TRUE(view->taskList()->slowStartHintVisible(second));
}

TEST_F(TaskQueueWiring, ArchivesDroppedOnTheListAreQueued) {
    const auto archive = fixture.make("done1.zip");
    QMimeData mime;
    // One local file and one web address. Only the local file may become a row, though the drag as
    // a whole is accepted.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(archive.native())), QUrl("https://example.org/x.zip")});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    // Qt delivers a drop only where the drag was accepted, so this comes before the drop is sent.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    ASSERT_TRUE(test::processEventsUntil([&] { return fixture.model->tasks().size() == 1; }));
    EXPECT_EQ(task(0).sourceURL, archive);
}

}  // namespace
}  // namespace kavo
