/*
 * Keeps the task list and tells observers about each change to it, and decides which output paths
 * are free. State changes go through setState, which emits only on a real difference, and
 * transition adds the notification and reveal on top. Each list or row signal is followed by
 * noteActivity, so the active flag is compared after the rows have settled. Per-row bookkeeping
 * sits in a map keyed by id, because indexes shift when rows are removed.
 */
#include "MainViewModel.h"

#include "FileManagerActions.h"
#include "MainViewModelInternals.h"
#include "Support/FreeName.h"
#include "Support/Utf8.h"
#include "TaskNotifier.h"

namespace kavo {
namespace {
// Clears itself when the model's QObject is destroyed, so current() then returns null. The model
// constructed last is the one it holds.
QPointer<MainViewModel> currentModel;
}

// Makes a path comparable by text: "/a/b/../c" becomes "/a/c". Symbolic links are not resolved, so
// two routes to one folder can still differ. If the absolute form cannot be had, the path is
// normalized as given.
std::filesystem::path standardized(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

QString displayQString(const std::filesystem::path& path) { return QString::fromStdString(displayText(path)); }

MainViewModel::MainViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      engine_(std::move(dependencies.engine)),
      passwordStore_(std::move(dependencies.passwordStore)),
      settings_(dependencies.settings),
      scheduler_(dependencies.scheduler),
      notifier_(dependencies.notifier),
      fileManager_(dependencies.fileManager),
      maxPasswordRetries_(dependencies.maxPasswordRetries),
      internals_(std::make_unique<Internals>()) {
    if (!scheduler_) {
        internals_->ownScheduler = std::make_unique<TimerScheduler>();
        scheduler_ = internals_->ownScheduler.get();
    }
    internals_->manager = std::make_unique<TaskManager>(dependencies.maxConcurrent);
    internals_->passwordWorker = std::make_unique<SerialWorker>();
    currentModel = this;
}

// Every thread that can post to the model ends here, before the model's QObject goes; what
// they posted meanwhile is dropped with it.
MainViewModel::~MainViewModel() {
    internals_->manager.reset();   // cancels every job and joins them
    internals_->listings.clear();  // stops and joins the listings
    internals_->passwordWorker.reset();
    // Goes last, once the jobs are joined; it also destroys the watchdog calls while the scheduler
    // they came from still exists.
    internals_->rows.clear();
}

MainViewModel* MainViewModel::current() { return currentModel.data(); }

// The pointer leads into the vector, so adding or removing a row can invalidate it; keep the id
// instead.
const UITask* MainViewModel::task(const QUuid& id) const {
    const int index = indexOf(id);
    return index < 0 ? nullptr : &tasks_[std::size_t(index)];
}

int MainViewModel::indexOf(const QUuid& id) const {
    for (std::size_t i = 0; i < tasks_.size(); ++i)
        if (tasks_[i].id == id) return int(i);
    return -1;
}

bool MainViewModel::hasActiveTasks() const {
    for (const UITask& row : tasks_)
        if (row.isActive()) return true;
    return false;
}

void MainViewModel::setSelectedTaskID(std::optional<QUuid> id) {
    if (selectedTaskID_ == id) return;
    selectedTaskID_ = id;
    emit selectedTaskIDChanged();
}

void MainViewModel::setCompressionSources(std::optional<std::vector<std::filesystem::path>> sources) {
    if (compressionSources_ == sources) return;
    compressionSources_ = std::move(sources);
    emit compressionSourcesChanged();
}

// Creates a default entry when the id has none; findRuntime is the lookup that leaves the map
// unchanged.
MainViewModel::RowRuntime& MainViewModel::runtime(const QUuid& id) { return internals_->rows[id]; }

MainViewModel::RowRuntime* MainViewModel::findRuntime(const QUuid& id) {
    auto found = internals_->rows.find(id);
    return found == internals_->rows.end() ? nullptr : &found->second;
}

void MainViewModel::appendRow(UITask row) {
    const int index = int(tasks_.size());
    // Announced before the vector grows and again after, with the same index, so a list view can
    // bracket the change.
    emit taskAboutToBeInserted(index);
    tasks_.push_back(std::move(row));
    emit taskInserted(index);
    noteActivity();
}

void MainViewModel::rowChanged(int index) {
    emit taskChanged(index);
    noteActivity();
}

// Emits on the edges only: with one row active, a second one starting changes nothing, and the
// signal comes when the last of them ends.
void MainViewModel::noteActivity() {
    const bool active = hasActiveTasks();
    if (active == lastHasActive_) return;
    lastHasActive_ = active;
    emit hasActiveTasksChanged();
}

void MainViewModel::setState(int index, UITask::State state) {
    UITask& row = tasks_[std::size_t(index)];
    // An equal state emits nothing, so repeated reports of one state don't reach observers.
    if (row.state == state) return;
    row.state = std::move(state);
    rowChanged(index);
}

// The one state change with effects: a row that leaves an active state for done or failed
// announces it, and a finished one is shown in the file manager.
void MainViewModel::transition(int index, UITask::State state) {
    // A copy, since setState overwrites the row and its signals run receivers that may change the
    // list.
    const UITask before = tasks_[std::size_t(index)];
    const UITask::Status status = state.status;
    setState(index, std::move(state));
    // A row that had already ended is not announced again: one that was cancelled and then gets a
    // failure sends no notification.
    if (!before.isActive()) return;
    if (status == UITask::Status::done) {
        if (settings_->notifyOnFinish() && notifier_) notifier_->notifyFinished(before.label, true);
        if (settings_->revealInFinder() && before.outputURL && fileManager_) fileManager_->reveal(*before.outputURL);
    } else if (status == UITask::Status::failed) {
        if (settings_->notifyOnFinish() && notifier_) notifier_->notifyFinished(before.label, false);
    }
}

bool MainViewModel::isTakenByActiveRow(const std::filesystem::path& path, UITask::Kind kind, const QUuid& except) const {
    const std::filesystem::path wanted = standardized(path);
    for (const UITask& row : tasks_) {
        // Only active rows of the same kind reserve their output. An ended row holds no claim, and
        // `except` keeps a row from colliding with itself.
        if (row.id == except || row.kind != kind || !row.isActive() || !row.outputURL) continue;
        if (standardized(*row.outputURL) == wanted) return true;
    }
    return false;
}

std::filesystem::path MainViewModel::freeDestination(const std::filesystem::path& planned, UITask::Kind kind,
                                                     const QUuid& except) const {
    // Both tests matter: an output promised to a queued row may not be on disk yet. The same test
    // goes to freeName, so the substitute name is checked against disk and rows alike.
    auto taken = [&](const std::filesystem::path& candidate) {
        return existsNoFollow(candidate) || isTakenByActiveRow(candidate, kind, except);
    };
    return taken(planned) ? freeName(planned, taken) : planned;
}

void MainViewModel::revealOutput(const QUuid& id) {
    const UITask* row = task(id);
    // The output may have been moved or deleted since the row ended, so the disk is checked at the
    // moment of the request.
    if (!row || row->isActive() || !row->outputURL || !fileManager_ || !existsNoFollow(*row->outputURL)) return;
    fileManager_->reveal(*row->outputURL);
}

void MainViewModel::openContainingFolder(const QUuid& id) {
    const UITask* row = task(id);
    if (!row || !row->sourceURL || !fileManager_) return;
    fileManager_->openContainingFolder(*row->sourceURL);
}

}  // namespace kavo
