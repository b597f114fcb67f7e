/*
 * Turns a task into what the list shows of it: a row's presentation, its status text and its
 * context menu. The functions keep no state, so a row can be presented afresh for each paint,
 * measurement or tooltip. presentTaskRow brings the smaller ones together, and the running state
 * decides which half of the row is filled: bar and percentage, or status text.
 */
#include "TaskQueuePresenter.h"

#include <QFile>

#include <cmath>

#include "Formatting.h"
#include "UserTexts.h"

namespace kavo {

namespace {

// Takes the native bytes of the name and lets Qt decode them as a file name.
QString lastComponent(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.filename().native()));
}

TaskRowPresentation::Tone toneOf(const UITask::State& state) {
    switch (state.status) {
    case UITask::Status::done: return TaskRowPresentation::Tone::done;
    case UITask::Status::cancelled: return TaskRowPresentation::Tone::cancelled;
    case UITask::Status::failed: return TaskRowPresentation::Tone::failed;
    default: return TaskRowPresentation::Tone::active;
    }
}

}  // namespace

int progressBarValue(double fraction) {
    if (!(fraction > 0)) return 0;  // also NaN
    if (fraction >= 1) return progressMaximum;
    return static_cast<int>(fraction * progressMaximum);
}

QString taskStatusText(const UITask& task) {
    switch (task.state.status) {
    case UITask::Status::queued: return QStringLiteral("排队中");
    case UITask::Status::waitingForChoice: return QStringLiteral("等待选择覆盖方式…");
    case UITask::Status::needsPassword: return QStringLiteral("等待输入密码…");
    case UITask::Status::running: return {};
    case UITask::Status::done:
        // A finished task without an output path gets the short text; otherwise the text names the
        // last part of the path.
        if (!task.outputURL) return QStringLiteral("完成");
        return (task.kind == UITask::Kind::compress ? QStringLiteral("已压缩到 ") : QStringLiteral("已解压到 ")) +
               lastComponent(*task.outputURL);
    case UITask::Status::cancelled: return QStringLiteral("已取消");
    case UITask::Status::failed: return QStringLiteral("失败：") + task.state.failureText;
    }
    return {};
}

TaskRowPresentation presentTaskRow(const UITask& task) {
    TaskRowPresentation row;
    row.iconName = task.kind == UITask::Kind::compress ? QStringLiteral("compress") : QStringLiteral("archive");
    row.tone = toneOf(task.state);
    row.label = task.label;
    row.showsProgress = task.state.status == UITask::Status::running;
    if (row.showsProgress) {
        row.progressValue = progressBarValue(task.fraction);
        row.percentText = percentText(task.fraction);
    } else {
        row.statusText = taskStatusText(task);
    }
    // A task that needs folder access gets up to 4 lines for its text; the others are cut to one.
    row.statusLineLimit = task.needsFolderAccess ? failedFolderAccessLineLimit : 1;
    // A running row has no status text, so its tooltip is the label alone, without an empty second
    // line.
    row.toolTip = row.statusText.isEmpty() ? row.label : row.label + QLatin1Char('\n') + row.statusText;
    // Exactly 0 means no progress yet; the first fraction above it withdraws the wish, and
    // TaskListModel then drops the hint.
    row.wantsSlowStartHint = row.showsProgress && task.fraction == 0;
    row.showsOpenFolder = task.needsFolderAccess;
    row.showsCancel = task.isActive();
    return row;
}

// The order here is the order in the menu. A failed extraction with a source and no output gets
// preview, retry and remove; a compression that is still active gets cancel alone.
QList<TaskMenuEntry> taskMenuEntries(const UITask& task, bool outputExists) {
    QList<TaskMenuEntry> entries;
    const bool finished = !task.isActive();
    if (previewsArchive(task)) entries << TaskMenuEntry::preview;
    // The path alone is not enough: the output may have been moved or deleted since.
    if (finished && task.outputURL && outputExists) entries << TaskMenuEntry::reveal;
    if (!finished) entries << TaskMenuEntry::cancel;
    if (finished && task.kind == UITask::Kind::extract && task.state.status != UITask::Status::done)
        entries << TaskMenuEntry::retry;
    if (finished) entries << TaskMenuEntry::remove;
    return entries;
}

QString taskMenuText(TaskMenuEntry entry) {
    switch (entry) {
    case TaskMenuEntry::preview: return QStringLiteral("预览内容");
    case TaskMenuEntry::reveal: return QString::fromUtf8(texts::revealInFileManager);
    case TaskMenuEntry::cancel: return QStringLiteral("取消任务");
    case TaskMenuEntry::retry: return QStringLiteral("重试");
    case TaskMenuEntry::remove: return QStringLiteral("从列表移除");
    }
    return {};
}

bool previewsArchive(const UITask& task) {
    return task.kind == UITask::Kind::extract && task.sourceURL.has_value();
}

}  // namespace kavo
