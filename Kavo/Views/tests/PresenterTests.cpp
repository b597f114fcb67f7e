/*
 * Pins how a queue row, its menu and the question sheets read, by calling the presenter functions
 * with tasks built by hand. No window, model or engine takes part, so the paths need not exist.
 * The row and menu tables share the helper that builds the task, and their expected texts rest on
 * the label and output names it fills in; changing those means changing the tables too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Models/ArchiveRequest.h"
#include "QuestionSheetsPresenter.h"
#include "TaskQueuePresenter.h"
#include "UserTexts.h"
#include "ViewStyle.h"

namespace kavo {
namespace {

using Status = UITask::Status;
using Tone = TaskRowPresentation::Tone;
using Entry = TaskMenuEntry;

// An extraction's output is the folder photos, a compression's is photos.zip; the done texts end
// in these names. The fraction and the folder flag matter to a few cases only, so they have
// defaults.
UITask row(UITask::Kind kind, UITask::State state, double fraction = 0, bool needsFolderAccess = false) {
    UITask task;
    task.id = QUuid::createUuid();
    task.kind = kind;
    task.label = QStringLiteral("photos.zip");
    task.sourceURL = "/home/u/photos.zip";
    task.outputURL = kind == UITask::Kind::extract ? "/home/u/photos" : "/home/u/photos.zip";
    task.state = std::move(state);
    task.fraction = fraction;
    task.needsFolderAccess = needsFolderAccess;
    return task;
}
const auto extract = UITask::Kind::extract;
const auto compress = UITask::Kind::compress;

struct RowCase {
    const char* name;
    UITask task;
    Tone tone;
    QString status;     // empty while the progress line shows
    QString percent;    // the progress line's text
    // In thousandths and kept within 0 to 1000, so a fraction of 0.427 is 427.
    int barValue;
    int statusLines;
    bool hint, openFolder, cancel;
};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class TaskRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(TaskRowTest, ShowsStateProgressAndButtons) {
    const RowCase& c = GetParam();
    const TaskRowPresentation shown = presentTaskRow(c.task);
    EXPECT_EQ(shown.tone, c.tone);
    EXPECT_EQ(shown.statusText, c.status);
    // A row shows either a status text or the progress line, so an empty status in the table also
    // means that progress is expected.
    EXPECT_EQ(shown.showsProgress, c.status.isEmpty());
    EXPECT_EQ(shown.percentText, c.percent);
    EXPECT_EQ(shown.progressValue, c.barValue);
    // One line in every case but the stalled failure, whose long text gets four.
    EXPECT_EQ(shown.statusLineLimit, c.statusLines);
    // Wanted only while running at a fraction of exactly 0. A queued row at 0 does not get the
    // hint, nor does a running one at -0.5 or NaN.
    EXPECT_EQ(shown.wantsSlowStartHint, c.hint);
    EXPECT_EQ(shown.showsOpenFolder, c.openFolder);
    EXPECT_EQ(shown.showsCancel, c.cancel);
    EXPECT_EQ(shown.label, "photos.zip");
    // The status goes on a second line, and without one there must be no trailing line break.
    EXPECT_EQ(shown.toolTip, c.status.isEmpty() ? "photos.zip" : "photos.zip\n" + c.status);
    EXPECT_EQ(shown.iconName, c.task.kind == compress ? "compress" : "archive");
    EXPECT_TRUE(style::hasIcon(shown.iconName));
}

const QString stalled = QString::fromUtf8(texts::stalledTask);
// NaN compares false with everything, so a plain range check can let it through; its case expects
// an empty bar and "0%".
const double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskRowTest,
    ::testing::Values(
        RowCase{"Queued", row(extract, UITask::State::queued()), Tone::active, "排队中", "", 0, 1, false, false, true},
        RowCase{"WaitingForAChoice", row(extract, UITask::State::waitingForChoice()), Tone::active,
                "等待选择覆盖方式…", "", 0, 1, false, false, true},
        RowCase{"WaitingForAPassword", row(extract, UITask::State::needsPassword()), Tone::active, "等待输入密码…",
                "", 0, 1, false, false, true},
        RowCase{"RunningWithoutProgress", row(extract, UITask::State::running(), 0), Tone::active, "", "0%", 0, 1,
                true, false, true},
        RowCase{"RunningTruncatesThePercentage", row(extract, UITask::State::running(), 0.427), Tone::active, "",
                "42%", 427, 1, false, false, true},
        RowCase{"AlmostDoneShows99", row(extract, UITask::State::running(), 0.999), Tone::active, "", "99%", 999, 1,
                false, false, true},
        RowCase{"CompleteShows100", row(extract, UITask::State::running(), 1.0), Tone::active, "", "100%", 1000, 1,
                false, false, true},
        RowCase{"AboveOneKeepsTheBarFull", row(extract, UITask::State::running(), 2.5), Tone::active, "", "250%",
                1000, 1, false, false, true},
        RowCase{"HugeFractionSaturates", row(extract, UITask::State::running(), 1e30), Tone::active, "",
                "9223372036854775807%", 1000, 1, false, false, true},
        RowCase{"NegativeFractionKeepsTheBarEmpty", row(extract, UITask::State::running(), -0.5), Tone::active, "",
                "0%", 0, 1, false, false, true},
        RowCase{"NotANumberIsEmpty", row(extract, UITask::State::running(), nan), Tone::active, "", "0%", 0, 1,
                false, false, true},
        RowCase{"ExtractionDone", row(extract, UITask::State::done()), Tone::done, "已解压到 photos", "", 0, 1, false,
                false, false},
        RowCase{"CompressionDone", row(compress, UITask::State::done()), Tone::done, "已压缩到 photos.zip", "", 0, 1,
                false, false, false},
        RowCase{"Cancelled", row(extract, UITask::State::cancelled()), Tone::cancelled, "已取消", "", 0, 1, false,
                false, false},
        RowCase{"Failed", row(extract, UITask::State::failed("压缩包已损坏")), Tone::failed, "失败：压缩包已损坏", "",
                0, 1, false, false, false},
        RowCase{"StalledGetsFourLinesAndTheFolderLink", row(extract, UITask::State::failed(stalled), 0, true),
                Tone::failed, "失败：" + stalled, "", 0, 4, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TaskRowPresenter, ADoneRowWithoutOutputSaysDone) {
    UITask task = row(extract, UITask::State::done());
    // Without an output there is no name to put into the usual text, so the short form is
    // expected.
    task.outputURL.reset();
    EXPECT_EQ(taskStatusText(task), "完成");
}

struct MenuCase {
    const char* name;
    UITask task;
    // Passed in by the caller, so a case can claim that an output exists without making one.
    bool outputExists;
    QList<Entry> entries;
};
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }
class TaskMenuTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(TaskMenuTest, OffersWhatFitsTheRow) {
    EXPECT_EQ(taskMenuEntries(GetParam().task, GetParam().outputExists), GetParam().entries);
}

// Preview is offered for extractions only, whatever their state. Active rows get cancel, ended
// ones get remove. Reveal needs an ended row as well as an existing output, so the running
// extraction lacks it although its output exists. Retry is for failed or cancelled extractions and
// not for compressions. The lists are compared in order, so the sequence in the menu is pinned
// too.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaskMenuTest,
    ::testing::Values(
        MenuCase{"RunningExtraction", row(extract, UITask::State::running()), true, {Entry::preview, Entry::cancel}},
        MenuCase{"WaitingCompression", row(compress, UITask::State::queued()), false, {Entry::cancel}},
        MenuCase{"DoneExtraction", row(extract, UITask::State::done()), true,
                 {Entry::preview, Entry::reveal, Entry::remove}},
        MenuCase{"DoneExtractionWhoseFolderIsGone", row(extract, UITask::State::done()), false,
                 {Entry::preview, Entry::remove}},
        MenuCase{"FailedExtraction", row(extract, UITask::State::failed("x")), false,
                 {Entry::preview, Entry::retry, Entry::remove}},
        MenuCase{"CancelledExtraction", row(extract, UITask::State::cancelled()), true,
                 {Entry::preview, Entry::reveal, Entry::retry, Entry::remove}},
        MenuCase{"DoneCompression", row(compress, UITask::State::done()), true, {Entry::reveal, Entry::remove}},
        MenuCase{"FailedCompressionIsNeverRetried", row(compress, UITask::State::failed("x")), false,
                 {Entry::remove}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TaskMenuPresenter, EntriesReadAsTheDesktopSays) {
    EXPECT_EQ(taskMenuText(Entry::preview), "预览内容");
    EXPECT_EQ(taskMenuText(Entry::reveal), "在文件管理器中显示");
    EXPECT_EQ(taskMenuText(Entry::cancel), "取消任务");
    EXPECT_EQ(taskMenuText(Entry::retry), "重试");
    EXPECT_EQ(taskMenuText(Entry::remove), "从列表移除");
}

TEST(QuestionSheetsPresenter, TitlesNameTheItemAndASpaceIsAPassword) {
    // Titles use only the last part of the path, with spaces and # left as they are.
    EXPECT_EQ(conflictSheetTitle("/home/u/photos"), "“photos” 已存在");
    EXPECT_EQ(passwordSheetTitle("/home/u/秘密 #1.7z"), "“秘密 #1.7z” 已加密");
    // Only an empty text is refused. Nothing is trimmed, because a space can be the real password.
    EXPECT_FALSE(canSubmitPassword(""));
    EXPECT_TRUE(canSubmitPassword(" "));
    ExtractionRequest request;
    request.sourceURL = "/home/u/a.7z";
    // The identity is the full path, so archives of the same name in two folders are two different
    // questions.
    EXPECT_EQ(passwordQuestionIdentity(request), "/home/u/a.7z");
}

}  // namespace
}  // namespace kavo
