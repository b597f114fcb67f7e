#pragma once

#include <QList>
#include <QString>

#include "UITask.h"

namespace kavo {

// What one row of the task list shows.
struct TaskRowPresentation {
    enum class Tone { active, done, cancelled, failed };

    QString iconName;  // of the bundled icon set
    Tone tone = Tone::active;
    QString label;
    bool showsProgress = false;  // running: a bar and a percentage instead of the status text
    int progressValue = 0;       // 0 ... progressMaximum
    QString percentText;
    QString statusText;
    int statusLineLimit = 1;
    QString toolTip;  // the whole label and status, which the row may have to cut
    bool wantsSlowStartHint = false;  // running without progress; it shows once its wait is over
    bool showsOpenFolder = false;
    bool showsCancel = false;

    bool operator==(const TaskRowPresentation&) const = default;
};
inline constexpr int progressMaximum = 1000;
inline constexpr int failedFolderAccessLineLimit = 4;

TaskRowPresentation presentTaskRow(const UITask& task);
// The bar's value for a fraction that the model does not clamp (NaN and below 0 give 0).
int progressBarValue(double fraction);
QString taskStatusText(const UITask& task);

// The entries of a row's context menu, in order; `outputExists` is whether something is at
// the row's output path now.
enum class TaskMenuEntry { preview, reveal, cancel, retry, remove };
QList<TaskMenuEntry> taskMenuEntries(const UITask& task, bool outputExists);
QString taskMenuText(TaskMenuEntry entry);

// Whether selecting or double-clicking the row lists its archive in the preview.
bool previewsArchive(const UITask& task);

inline constexpr const char* emptyQueueText = "暂无任务";

}  // namespace kavo
