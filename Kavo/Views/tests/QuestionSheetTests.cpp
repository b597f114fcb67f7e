/*
 * Drives the password and conflict questions through a real main window, from an archive queued in
 * the model to the sheet that opens and the answer that comes back. Archives named secret are
 * expected to need a password, and a done archive whose output folder already exists is expected
 * to raise a conflict. Answers go in through the sheet's own widgets and are then checked in the
 * row's status and in the requests the fixture recorded. Sheets and statuses arrive through the
 * event loop, so a test waits for a condition before it looks at the result.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "ConflictSheet.h"
#include "MainWindowView.h"
#include "ModelFixture.h"
#include "PasswordSheet.h"
#include "SheetHost.h"
#include "ViewsTestApp.h"

namespace kavo {
namespace {

using Status = UITask::Status;
using Mode = ExtractionRequest::OverwriteMode;

class QuestionSheets : public ::testing::Test {
protected:
    void SetUp() override {
        window = fixture.showWindow();
    }
    void TearDown() override {
        // The window goes while the model it shows is still alive. The drain then handles whatever
        // its closing queued, before the fixture itself is torn down.
        window.reset();
        test::drainEvents();
    }
    // Runs the event loop until the open sheet is of the wanted type and visible. The cast gives
    // null for a sheet of another type, so callers check the result before using it.
    template <class Sheet> Sheet* waitForSheet() {
        Sheet* sheet = nullptr;
        test::processEventsUntil([&] {
            sheet = qobject_cast<Sheet*>(window->sheets().currentSheet());
            return sheet && sheet->isVisible();
        });
        return sheet;
    }
    // The open sheet once it asks about `title` (a new sheet may reuse a deleted one's address).
    template <class Sheet> Sheet* waitForSheetTitled(const QString& title) {
        Sheet* sheet = nullptr;
        test::processEventsUntil([&] {
            sheet = qobject_cast<Sheet*>(window->sheets().currentSheet());
            // The title tells two sheets of the same type apart. The template keyword is needed
            // because the type of sheet depends on the template parameter.
            return sheet && sheet->isVisible() && sheet->template findChild<QLabel*>("sheetTitle")->text() == title;
        });
        return sheet;
    }
    bool waitForStatus(int row, Status status) {
        return test::processEventsUntil([&] {
            // The size is compared first, so a row that has not been added yet means more waiting
            // and not a read past the end.
            return int(fixture.model->tasks().size()) > row && fixture.model->tasks()[std::size_t(row)].state.status == status;
        });
    }

    test::ModelFixture fixture;
    // Declared after the fixture, so it is also destroyed before the model should it still exist
    // by then.
    std::unique_ptr<MainWindowView> window;
};

TEST_F(QuestionSheets, APasswordIsTakenAsTypedAndRestartsTheExtraction) {
    fixture.model->extractArchives({fixture.make("secret.7z")});
    auto* sheet = waitForSheet<PasswordSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), 360);
    EXPECT_FALSE(sheet->submitButton()->isEnabled());
    QTest::keyClick(sheet->passwordField(), Qt::Key_Return);
    EXPECT_EQ(window->sheets().currentSheet(), sheet) << "Return with an empty field does nothing";
    // One space enables the button, so the text is not trimmed before the check for an empty
    // field.
    QTest::keyClicks(sheet->passwordField(), " ");
    EXPECT_TRUE(sheet->submitButton()->isEnabled()) << "a space is a password";
    // Without this the space typed above would stay in front and the password would be " right".
    sheet->passwordField()->clear();
    QTest::keyClicks(sheet->passwordField(), "right");
    QTest::keyClick(sheet->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(waitForStatus(0, Status::done));
    EXPECT_EQ(window->sheets().currentSheet(), nullptr);
    const auto requests = fixture.requests->all();
    // The first request is the run that stopped to ask, the second is the restart with the
    // password. The assertion also guards the index below.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].password, std::optional<std::string>("right"));
}

TEST_F(QuestionSheets, AWrongPasswordAsksAgainWithAFreshField) {
    fixture.model->extractArchives({fixture.make("secret.7z")});
    auto* first = waitForSheet<PasswordSheet>();
    ASSERT_NE(first, nullptr);
    QTest::keyClicks(first->passwordField(), "wrong");
    QTest::mouseClick(first->submitButton(), Qt::LeftButton);
    // The first sheet may still be open right after the click. Waiting for the second request
    // shows that the wrong password was used before the next sheet is looked for.
    ASSERT_TRUE(test::processEventsUntil([&] { return fixture.requests->all().size() == 2; }));
    auto* second = waitForSheet<PasswordSheet>();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->passwordField()->text().isEmpty());
}

TEST_F(QuestionSheets, EscapeCancelsThePasswordQuestion) {
    fixture.model->extractArchives({fixture.make("secret.7z")});
    auto* sheet = waitForSheet<PasswordSheet>();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet->passwordField(), Qt::Key_Escape);
    // The row ends as cancelled, not failed, when its question is dismissed.
    ASSERT_TRUE(waitForStatus(0, Status::cancelled));
    EXPECT_EQ(window->sheets().currentSheet(), nullptr);
}

TEST_F(QuestionSheets, AQuestionTheModelClosesIsNotTakenForTheUsersCancel) {
    fixture.model->extractArchives({fixture.make("secret1.7z"), fixture.make("secret2.7z")});
    // Both rows must be waiting before one is cancelled, otherwise there would be no second
    // question to follow the first.
    ASSERT_TRUE(waitForStatus(0, Status::needsPassword));
    ASSERT_TRUE(waitForStatus(1, Status::needsPassword));
    auto* first = waitForSheet<PasswordSheet>();
    ASSERT_NE(first, nullptr);
    // Whichever archive asked first: its row goes while its question is open. The other
    // row's question follows, and nothing cancels it on the first one's behalf.
    const int asking = fixture.model->indexOf(*fixture.model->pendingPasswordTaskID());
    // There are just two rows, so this is the other one: asking 0 gives 1, asking 1 gives 0.
    const int waiting = 1 - asking;
    const QString waitingTitle = waiting == 0 ? "“secret1.7z” 已加密" : "“secret2.7z” 已加密";
    // Becomes null when the sheet is deleted, so the check below works whether the sheet is gone
    // or merely hidden.
    QPointer<PasswordSheet> firstSheet(first);
    // The cancel goes to the model and not through the sheet, so the sheet is closed from the
    // model's side.
    fixture.model->cancel(fixture.model->tasks()[std::size_t(asking)].id);
    auto* second = waitForSheetTitled<PasswordSheet>(waitingTitle);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(firstSheet.isNull() || !firstSheet->isVisible());
    // A cancel sent late by the first sheet's closing would arrive here, before the waiting row is
    // checked.
    test::drainEvents();
    EXPECT_EQ(fixture.model->tasks()[std::size_t(waiting)].state.status, Status::needsPassword);
    EXPECT_EQ(window->sheets().currentSheet(), second);
}

TEST_F(QuestionSheets, TheRememberSwitchIsTheSetting) {
    fixture.model->extractArchives({fixture.make("secret.7z")});
    auto* sheet = waitForSheet<PasswordSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->rememberSwitch()->text(), "记住密码（密钥环）");
    EXPECT_TRUE(sheet->rememberSwitch()->isChecked());
    // The switch starts on, so the click turns the setting off. Turning the setting back on below
    // must move the switch without a click, which checks the other direction.
    sheet->rememberSwitch()->click();
    EXPECT_FALSE(fixture.settings->rememberPasswords());
    fixture.settings->setRememberPasswords(true);
    EXPECT_TRUE(sheet->rememberSwitch()->isChecked());
}

TEST_F(QuestionSheets, ConflictsAreAskedInTurnAndOnlyAButtonAnswers) {
    fixture.settings->setConflictPolicy(AppSettings::ConflictPolicy::ask);
    // A folder with the archive's base name is already there, and that is what makes done1.zip a
    // conflict.
    fixture.make("done1/");
    fixture.make("done2/");
    fixture.model->extractArchives({fixture.make("done1.zip"), fixture.make("done2.zip")});
    auto* first = waitForSheet<ConflictSheet>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->findChild<QLabel*>("sheetTitle")->text(), "“done1” 已存在");
    // Escape, Return and closing the window are the usual ways out of a dialog. None of them may
    // count as an answer here.
    QTest::keyClick(first, Qt::Key_Escape);
    QTest::keyClick(first, Qt::Key_Return);
    first->close();
    test::drainEvents();
    EXPECT_EQ(window->sheets().currentSheet(), first);
    EXPECT_TRUE(first->isVisible());

    QTest::mouseClick(first->overwriteButton(), Qt::LeftButton);
    auto* second = waitForSheetTitled<ConflictSheet>("“done2” 已存在");
    ASSERT_NE(second, nullptr);
    QTest::mouseClick(second->skipButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForStatus(0, Status::done));
    ASSERT_TRUE(waitForStatus(1, Status::done));
    EXPECT_EQ(window->sheets().currentSheet(), nullptr);
    // Keyed by file name, so the order in which the two requests were made does not matter. If an
    // archive has several requests, the last one's mode is kept.
    std::map<std::string, Mode> modes;
    for (const auto& request : fixture.requests->all()) modes[request.sourceURL.filename()] = request.overwriteMode;
    EXPECT_EQ(modes, (std::map<std::string, Mode>{{"done1.zip", Mode::overwrite}, {"done2.zip", Mode::skip}}));
}

TEST_F(QuestionSheets, CancellingTheWaitingRowClosesItsConflictSheet) {
    fixture.settings->setConflictPolicy(AppSettings::ConflictPolicy::ask);
    fixture.make("done1/");
    fixture.model->extractArchives({fixture.make("done1.zip")});
    ASSERT_NE(waitForSheet<ConflictSheet>(), nullptr);
    // The row is still waiting for its answer, so cancelling it leaves the question without an
    // owner and the sheet has to close by itself.
    fixture.model->cancel(fixture.model->tasks()[0].id);
    ASSERT_TRUE(test::processEventsUntil([&] { return window->sheets().currentSheet() == nullptr; }));
}

}  // namespace
}  // namespace kavo
