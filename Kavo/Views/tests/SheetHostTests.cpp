/*
 * Runs scripted sequences of offers, withdrawals and user closes against a SheetHost, and compares
 * a log of what opened and closed with the expected one. Events are drained after each step, so
 * its effects are in the log before the next step starts. The cases pin down that one sheet is
 * open at a time, that waiting questions open by slot and not by arrival, and that an answered
 * question stays quiet until it is withdrawn or another identity takes its slot.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QMainWindow>

#include "SheetHost.h"
#include "ViewsTestApp.h"

namespace kavo {
namespace {

using Slot = SheetHost::Slot;

// One scripted action. Withdrawing uses only the slot, and a user's close uses neither the slot
// nor the identity, since it acts on whatever sheet is open.
struct Step {
    enum class Kind { offer, withdraw, userCloses } kind;
    Slot slot = Slot::password;
    QString identity;
};
Step offer(Slot slot, const char* identity) { return {Step::Kind::offer, slot, QString::fromUtf8(identity)}; }
Step withdraw(Slot slot) { return {Step::Kind::withdraw, slot, {}}; }
Step userCloses() { return {Step::Kind::userCloses, Slot::password, {}}; }

// The name becomes the test's name, so it may hold only characters that are valid there.
struct HostCase {
    const char* name;
    std::vector<Step> steps;
    QStringList log;  // what opened and closed, and who closed it
};

QString slotName(Slot slot) {
    switch (slot) {
    case Slot::password: return QStringLiteral("password");
    case Slot::previewPassword: return QStringLiteral("preview");
    case Slot::conflict: return QStringLiteral("conflict");
    case Slot::compression: return QStringLiteral("compression");
    }
    // Reached only for a value that none of the cases names.
    return {};
}

// GoogleTest finds this by the argument's namespace and prints the case's name in place of its raw
// bytes, so it has to stay beside HostCase.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class SheetHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(SheetHostTest, ShowsOneQuestionAtATime) {
    QMainWindow window;
    window.resize(400, 300);
    window.show();
    SheetHost host(&window);
    QStringList log;
    for (const Step& step : GetParam().steps) {
        switch (step.kind) {
        case Step::Kind::offer: {
            const QString label = slotName(step.slot) + ':' + step.identity;
            // The host may call this function in a later step, when the question's turn comes. The
            // label is therefore captured by value, as the one in this scope is gone by then.
            host.offer(step.slot, step.identity, [&log, label](QWidget* parent) {
                auto* sheet = new QDialog(parent);
                // Written when the sheet is built, not when it is offered, so a question that is
                // still waiting leaves no line.
                log << "open " + label;
                QObject::connect(sheet, &QDialog::finished, [&log, label](int code) {
                    // The result code tells who closed the sheet: closedByModel marks the host's
                    // own closing, and other codes count as the user's.
                    log << QStringLiteral("close %1 by %2").arg(label, code == SheetHost::closedByModel ? "model" : "user");
                });
                return sheet;
            });
            break;
        }
        case Step::Kind::withdraw:
            host.withdraw(step.slot);
            break;
        case Step::Kind::userCloses:
            // A script that closes when nothing is open stops here, before the null pointer is
            // used.
            ASSERT_NE(host.currentSheet(), nullptr);
            // Ends the dialog with the Rejected code, as dismissing it would.
            host.currentSheet()->reject();
            break;
        }
        // Lets the close finish and the next waiting question open before the sheet is checked.
        test::drainEvents();
        if (QDialog* sheet = host.currentSheet()) {
            EXPECT_TRUE(sheet->isVisible());
            EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        }
    }
    EXPECT_EQ(log, GetParam().log);
}

// In WaitingQuestionsOpenByPriority the compression question opens at once because nothing else is
// open, while k, v and p wait. The three closes then bring password, preview and conflict, the
// reverse of their arrival. The log ends with an open line because the last sheet is never closed.
// In AnAnsweredQuestionIsNotAskedAgainUntilTheModelLetsGo the second offer and the withdrawal add
// no line, and the third offer opens "a" again.
INSTANTIATE_TEST_SUITE_P(
    Cases, SheetHostTest,
    ::testing::Values(
        HostCase{"AQuestionOpensAtOnce", {offer(Slot::conflict, "a")}, {"open conflict:a"}},
        HostCase{"TheSameIdentityKeepsItsSheet",
                 {offer(Slot::password, "a"), offer(Slot::password, "a")},
                 {"open password:a"}},
        HostCase{"ANewIdentityReplacesTheOpenSheet",
                 {offer(Slot::conflict, "a"), offer(Slot::conflict, "b")},
                 {"open conflict:a", "close conflict:a by model", "open conflict:b"}},
        HostCase{"AWithdrawalClosesAsTheModel",
                 {offer(Slot::password, "a"), withdraw(Slot::password)},
                 {"open password:a", "close password:a by model"}},
        HostCase{"WaitingQuestionsOpenByPriority",
                 {offer(Slot::compression, "c"), offer(Slot::conflict, "k"), offer(Slot::previewPassword, "v"),
                  offer(Slot::password, "p"), userCloses(), userCloses(), userCloses()},
                 {"open compression:c", "close compression:c by user", "open password:p", "close password:p by user",
                  "open preview:v", "close preview:v by user", "open conflict:k"}},
        HostCase{"AWithdrawnWaitingQuestionNeverOpens",
                 {offer(Slot::compression, "c"), offer(Slot::conflict, "k"), withdraw(Slot::conflict), userCloses()},
                 {"open compression:c", "close compression:c by user"}},
        HostCase{"AWaitingQuestionIsReplacedByItsSuccessor",
                 {offer(Slot::compression, "c"), offer(Slot::conflict, "k1"), offer(Slot::conflict, "k2"), userCloses()},
                 {"open compression:c", "close compression:c by user", "open conflict:k2"}},
        HostCase{"AnAnsweredQuestionIsNotAskedAgainUntilTheModelLetsGo",
                 {offer(Slot::password, "a"), userCloses(), offer(Slot::password, "a"), withdraw(Slot::password),
                  offer(Slot::password, "a")},
                 {"open password:a", "close password:a by user", "open password:a"}},
        HostCase{"AnotherIdentityAfterAnAnswerOpens",
                 {offer(Slot::password, "a"), userCloses(), offer(Slot::password, "b")},
                 {"open password:a", "close password:a by user", "open password:b"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavo
