// Compression rows and the commands on rows: cancel, retry, remove.
#include "CompressionRules.h"
#include "MainViewModelInternals.h"
#include "PathNames.h"
#include "Support/FreeName.h"

namespace kavo {

// Looks at the disk only; freeDestination also counts the outputs of active rows.
std::filesystem::path MainViewModel::uniqueDestination(const std::filesystem::path& planned) {
    return existsNoFollow(planned) ? freeName(planned) : planned;
}

void MainViewModel::compress(const std::vector<std::filesystem::path>& items, FormatType format,
                             CompressionRequest::CompressionFilter filter, int level,
                             const std::optional<QString>& password, const std::filesystem::path& destination) {
    // Outputs of compressions that have not written yet count as taken too.
    const std::filesystem::path target = freeDestination(destination, UITask::Kind::compress, {});
    const QUuid id = appendRow(UITask::Kind::compress, displayQString(target.filename()), target, target);

    CompressionRequest request;
    request.sourceURLs = items;
    request.destinationURL = target;
    request.format = format;
    request.filter = filter;
    request.compressionLevel = level;
    // An empty password counts as none, so the request's field stays unset.
    if (password && !password->isEmpty()) request.password = password->toStdString();
    request.skipJunkFiles = settings_->skipJunkFiles();
    // A request that breaks a rule never starts a run. Its row stays in the list as failed, and
    // setState is used, so no notification is sent.
    if (auto problem = compression::problem(request)) {
        setState(indexOf(id), UITask::State::failed(*problem));
        return;
    }
    startCompression(id, std::move(request));
}

void MainViewModel::cancel(const QUuid& id) {
    const int index = indexOf(id);
    if (index < 0 || !tasks_[std::size_t(index)].isActive()) return;
    // The row turns cancelled at once rather than when the job ends, so a second cancel returns
    // early and the row's output path stops counting as taken.
    setState(index, UITask::State::cancelled());
    clearPendingConflict(id);
    clearPendingPassword(id);
    stopWatchdog(id);
    stopRun(id);
}

void MainViewModel::cancelAll() {
    // The ids are gathered first because cancel emits signals, and a receiver that changes the
    // list would break a loop over it.
    std::vector<QUuid> active;
    for (const UITask& row : tasks_)
        if (row.isActive()) active.push_back(row.id);
    for (const QUuid& id : active) cancel(id);
}

void MainViewModel::retry(const QUuid& id) {
    const int index = indexOf(id);
    if (index < 0) return;
    UITask& row = tasks_[std::size_t(index)];
    const UITask::Status status = row.state.status;
    if (row.kind == UITask::Kind::compress || !row.sourceURL ||
        (status != UITask::Status::failed && status != UITask::Status::cancelled))
        return;

    RowRuntime& run = runtime(id);
    run.forcedFailure.reset();  // the old run's watchdog verdict is not this run's
    run.passwordSubmissions = 0;
    run.keptRequest.reset();
    // A target that exists on disk is kept as it is. A new name is sought only when the path is
    // absent from disk but claimed by another active extraction.
    std::filesystem::path target = row.outputURL ? *row.outputURL : settings_->destination(*row.sourceURL);
    // The folder may have been given to another row since this one failed.
    if (!existsNoFollow(target) && isTakenByActiveRow(target, UITask::Kind::extract, id))
        target = freeDestination(target, UITask::Kind::extract, id);
    row.outputURL = target;
    row.state = UITask::State::queued();
    row.fraction = 0;
    row.currentEntry.reset();
    row.needsFolderAccess = false;
    // Copied before rowChanged, whose receivers may change the list and leave `row` dangling.
    const std::filesystem::path source = *row.sourceURL;
    rowChanged(index);
    startExtraction(id, extractionRequest(source, target));
}

void MainViewModel::removeTask(const QUuid& id) {
    const int index = indexOf(id);
    // An active row has to be cancelled before it can be removed.
    if (index < 0 || tasks_[std::size_t(index)].isActive()) return;
    stopWatchdog(id);
    clearPendingConflict(id);
    clearPendingPassword(id);
    // The bookkeeping goes before the signals, so receivers find none left for this id.
    internals_->rows.erase(id);
    emit taskAboutToBeRemoved(index);
    tasks_.erase(tasks_.begin() + index);
    emit taskRemoved(index);
    noteActivity();
    // The preview is cleared only if the removed row was the selected one.
    if (selectedTaskID_ == id) {
        setSelectedTaskID(std::nullopt);
        clearPreview();
    }
}

void MainViewModel::clearFinished() {
    // removeTask erases from the list, so the ids are collected before the first removal.
    std::vector<QUuid> finished;
    for (const UITask& row : tasks_)
        if (!row.isActive()) finished.push_back(row.id);
    for (const QUuid& id : finished) removeTask(id);
}

}  // namespace kavo
