/*
 * Brings a real main window into chosen states with scripted archives, drag events and a clock
 * moved by hand, then grabs the window, a sheet or a tooltip into a PNG file. The tests assert
 * that the state was reached and the picture written; how it looks is not compared with anything.
 * Events are drained before a grab, so pending layout and repaint work is in the picture.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QToolTip>

#include <QSplitter>

#include "DropZoneView.h"
#include "MainWindowView.h"
#include "ModelFixture.h"
#include "PasswordSheet.h"
#include "SheetHost.h"
#include "TaskQueueView.h"
#include "ViewsTestApp.h"

// Pictures of the window and its sheets in their main states, written into the build tree
// for people to look at (docs/screenshots holds the current ones).
namespace kavo {
namespace {

using namespace std::chrono_literals;
using Status = UITask::Status;

class Screenshots : public ::testing::Test {
protected:
    void SetUp() override {
        window = fixture.showWindow();
        // A fixed size keeps the pictures comparable from one run to the next.
        window->resize(900, 560);
        test::drainEvents();
    }
    void TearDown() override {
        window.reset();
        test::drainEvents();
    }
    // The assertions return from this helper alone: a failed save marks the test as failed, but
    // the test goes on with its next step.
    void save(QWidget* widget, const char* name) {
        test::drainEvents();
        const QImage picture = widget->grab().toImage();
        ASSERT_FALSE(picture.isNull());
        const QString file = test::screenshotFolder() + '/' + name + ".png";
        ASSERT_TRUE(picture.save(file)) << file.toStdString();
    }
    // Takes a count of rows, not an index, and looks at the last of them: waitFor(3, failed) needs
    // at least three rows and reads tasks()[2].
    bool waitFor(std::size_t rows, Status status) {
        return test::processEventsUntil([&] {
            return fixture.model->tasks().size() >= rows && fixture.model->tasks()[rows - 1].state.status == status;
        });
    }
    // Takes a sheet of whatever type is open, and returns null if none came.
    QDialog* waitForSheet() {
        test::processEventsUntil([&] { return window->sheets().currentSheet() != nullptr; });
        return window->sheets().currentSheet();
    }

    test::ModelFixture fixture;
    std::unique_ptr<MainWindowView> window;
};

TEST_F(Screenshots, EmptyWindow) {
    save(window.get(), "main-window-empty");
}

TEST_F(Screenshots, FilesDraggedOverTheEmptyWindow) {
    // The drag events keep a pointer to this data and do not own it, so it has to live until the
    // leave event has been delivered.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(fixture.make("photos.zip").native()))});
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the hover state can be checked at once.
    QCoreApplication::sendEvent(window->dropZone(), &enter);
    ASSERT_TRUE(window->dropZone()->hovering());
    save(window.get(), "main-window-drag-hover");
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(window->dropZone(), &leave);
}

TEST_F(Screenshots, RowsInEveryState) {
    fixture.model->extractArchives({fixture.make("waiting-on-a-network-share.zip")});
    ASSERT_TRUE(waitFor(1, Status::running));
    // Nothing answers: the watchdog gives up (its clock starts with the row's first event).
    ASSERT_TRUE(test::processEventsUntil([&] {
        // Each poll moves the clock by three more seconds, so the test does not depend on the
        // watchdog's exact limit.
        fixture.scheduler.advance(3s);
        return fixture.model->tasks()[0].state.status == Status::failed;
    }));
    fixture.model->extractArchives({fixture.make("done 照片 2024.zip"), fixture.make("broken-download.rar")});
    // Rows are appended, so these two archives are the second and third rows, after the one that
    // stalled.
    ASSERT_TRUE(waitFor(2, Status::done));
    ASSERT_TRUE(waitFor(3, Status::failed));
    fixture.model->extractArchives({fixture.make("running 一个名字很长很长的压缩包，用来看省略号.7z"),
                                    fixture.make("waiting for the first byte.tar.xz")});
    ASSERT_TRUE(waitFor(4, Status::running));
    ASSERT_TRUE(waitFor(5, Status::running));
    // Ten seconds is the wait after which the queue shows its slow-start hint, as the queue tests
    // pin down.
    fixture.scheduler.advance(10s);
    save(window.get(), "main-window-tasks");
    // A row cuts a long name or failure; hovering shows the whole of it.
    for (int row : {0, 3}) {
        QListView* list = window->taskQueue();
        // Row 0 carries the watchdog's failure and row 3 the long name. The hover is aimed at the
        // middle of the row.
        const QRect place = list->visualRect(list->model()->index(row, 0));
        QHelpEvent hover(QEvent::ToolTip, place.center(), list->viewport()->mapToGlobal(place.center()));
        QCoreApplication::sendEvent(list->viewport(), &hover);
        QWidget* tip = nullptr;
        ASSERT_TRUE(test::processEventsUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                // Qt's tooltip label is a private class, so it is found by its class name among
                // the top-level widgets.
                if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
            }
            return tip != nullptr;
        }));
        save(tip, row == 0 ? "task-tooltip-failure" : "task-tooltip-long-name");
        QToolTip::hideText();
    }
    // The smallest window with the narrowest sidebar must still show every row whole.
    window->resize(window->minimumSizeHint());
    // The sidebar gets exactly its minimum width; the second number is the share for the rest of
    // the window.
    window->splitter()->setSizes({MainWindowView::sidebarMinimumWidth, 500});
    save(window.get(), "main-window-tasks-smallest");
}

TEST_F(Screenshots, PasswordQuestion) {
    fixture.model->extractArchives({fixture.make("secret 报表 2024 年度.7z")});
    QDialog* sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr);
    // Typed text makes the picture show a filled field.
    QTest::keyClicks(sheet->findChild<QLineEdit*>(), "pass");
    save(sheet, "password-sheet");
}

TEST_F(Screenshots, ConflictQuestion) {
    fixture.settings->setConflictPolicy(AppSettings::ConflictPolicy::ask);
    // The existing folder of the same name is what raises the question.
    fixture.make("done 假期照片/");
    fixture.model->extractArchives({fixture.make("done 假期照片.zip")});
    QDialog* sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr);
    save(sheet, "conflict-sheet");
}

}  // namespace
}  // namespace kavo
