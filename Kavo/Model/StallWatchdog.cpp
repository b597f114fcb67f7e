// The watchdog that fails a run nothing is heard from.
#include "MainViewModelInternals.h"
#include "UserTexts.h"

namespace kavo {

// The watchdog counts any event of the run as a sign of life, from the run's first event on:
// a job that waits in the engine's own queue, or a slow percent of 7-Zip, is not a stall.
void MainViewModel::armWatchdog(const QUuid& id) {
    RowRuntime& run = runtime(id);
    const std::uint64_t generation = run.generation;
    run.watchdogArmed = true;
    run.stalledFor = std::chrono::milliseconds(0);
    run.watchdog = scheduler_->after(watchdogInterval, [this, id, generation] { checkWatchdog(id, generation); });
}

void MainViewModel::checkWatchdog(const QUuid& id, std::uint64_t generation) {
    RowRuntime* run = findRuntime(id);
    const int index = indexOf(id);
    if (!run || run->generation != generation) return;
    if (index < 0 || tasks_[std::size_t(index)].state.status != UITask::Status::running) {
        run->watchdogArmed = false;
        return;
    }
    if (run->eventsSeen > run->eventsAtLastCheck) {
        run->eventsAtLastCheck = run->eventsSeen;
        run->stalledFor = std::chrono::milliseconds(0);
    } else {
        run->stalledFor += watchdogInterval;
        if (run->stalledFor >= stallLimit) {
            failStalledTask(id);
            return;
        }
    }
    run->watchdog = scheduler_->after(watchdogInterval, [this, id, generation] { checkWatchdog(id, generation); });
}

void MainViewModel::stopWatchdog(const QUuid& id) {
    RowRuntime* run = findRuntime(id);
    if (!run) return;
    run->watchdog.reset();
    run->watchdogArmed = false;
}

void MainViewModel::failStalledTask(const QUuid& id) {
    const int index = indexOf(id);
    if (index < 0 || !tasks_[std::size_t(index)].isActive()) return;
    const QString text = QString::fromUtf8(texts::stalledTask);
    runtime(id).forcedFailure = text;
    UITask& row = tasks_[std::size_t(index)];
    row.state = UITask::State::failed(text);  // no announcement
    row.needsFolderAccess = true;
    rowChanged(index);
    clearPendingPassword(id);
    stopRun(id);
    stopWatchdog(id);
}

}  // namespace kavo
