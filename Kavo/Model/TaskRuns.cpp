// The runs of rows through the task manager: queuing extractions, and the events and final
// records of a run.
#include <QLoggingCategory>

#include "MainViewModelInternals.h"
#include "PathNames.h"
#include "Support/FreeName.h"
#include "UserTexts.h"

namespace kavo {
namespace {

Q_LOGGING_CATEGORY(queueLog, "kavo.queue")

ExtractionRequest::OverwriteMode overwriteMode(AppSettings::ConflictPolicy policy) {
    switch (policy) {
    case AppSettings::ConflictPolicy::overwrite: return ExtractionRequest::OverwriteMode::overwrite;
    case AppSettings::ConflictPolicy::skip: return ExtractionRequest::OverwriteMode::skip;
    case AppSettings::ConflictPolicy::ask:
    case AppSettings::ConflictPolicy::rename: break;
    }
    // A row under the ask policy also starts out with rename. If its question is put,
    // resolveConflict replaces the mode with the answer; if none is needed, rename stands.
    return ExtractionRequest::OverwriteMode::rename;
}

bool pathsTravel(const ExtractionRequest& request) {
    return isUtf8Path(request.sourceURL) && isUtf8Path(request.destinationURL);
}

bool pathsTravel(const CompressionRequest& request) {
    for (const auto& source : request.sourceURLs)
        if (!isUtf8Path(source)) return false;
    return isUtf8Path(request.destinationURL);
}

}  // namespace

// Takes the settings as they are now, so a later change does not reach a row that is already
// queued. The conflict policy is the exception only in that an answered question sets its own
// mode.
ExtractionRequest MainViewModel::extractionRequest(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination) const {
    ExtractionRequest request;
    request.sourceURL = source;
    request.destinationURL = destination;
    request.overwriteMode = overwriteMode(settings_->conflictPolicy());
    request.skipJunkFiles = settings_->skipJunkFiles();
    return request;
}

// Adds one row per archive and either starts its run or parks it behind the overwrite question.
// Without a destination the settings decide where the files go; sameFolder overrides them for this
// call.
void MainViewModel::extractArchives(const std::vector<std::filesystem::path>& urls,
                                    std::optional<AppSettings::DestinationMode> destination) {
    qCInfo(queueLog, "extractArchives 收到 %ld 个，队列现有 %ld", long(urls.size()), long(tasks_.size()));
    const bool sameFolder = destination == AppSettings::DestinationMode::sameFolder;
    for (const std::filesystem::path& url : urls) {
        const std::filesystem::path source = standardized(url);
        bool duplicate = false;
        // Only active extractions count, so an archive whose earlier run has ended can be added
        // again. Rows are appended inside the outer loop, so a path listed twice in one call is
        // caught too.
        for (const UITask& row : tasks_)
            duplicate = duplicate || (row.kind == UITask::Kind::extract && row.isActive() && row.sourceURL &&
                                      standardized(*row.sourceURL) == source);
        if (duplicate) {
            qCInfo(queueLog, "跳过重复入队：%s", qUtf8Printable(displayQString(url.filename())));
            continue;
        }

        std::filesystem::path target = sameFolder ? url.parent_path() : settings_->destination(url);
        if (!sameFolder) {
            // A new folder: never the archive itself (a name without extension), and never a
            // folder that another active extraction is about to create.
            const bool isArchive = standardized(target) == source;
            // An archive "notes" without extension would get the target "notes", which is its own
            // path. With photos.zip and photos.7z both aimed at a "photos" that does not exist
            // yet, the second gets another name while the first is active. A folder that already
            // exists is left as the target, for the conflict policy to deal with.
            if (isArchive || (!existsNoFollow(target) && isTakenByActiveRow(target, UITask::Kind::extract, {})))
                target = freeDestination(target, UITask::Kind::extract, {});
        }

        UITask row;
        row.id = QUuid::createUuid();
        row.kind = UITask::Kind::extract;
        row.label = displayQString(url.filename());
        row.sourceURL = url;
        row.outputURL = target;
        // Copied before the row is moved into the list.
        const QUuid id = row.id;
        appendRow(std::move(row));

        ExtractionRequest request = extractionRequest(url, target);
        // The archive's own folder normally exists already, so asking about it would put a
        // question for nearly every archive. Both ways of choosing that folder count, the argument
        // and the setting.
        const bool effectiveSameFolder =
            sameFolder || settings_->destinationMode() == AppSettings::DestinationMode::sameFolder;
        // A path that is not UTF-8 skips the question and goes to startExtraction, which fails the
        // row at once; an answer could not have helped.
        if (settings_->conflictPolicy() == AppSettings::ConflictPolicy::ask && !effectiveSameFolder &&
            existsNoFollow(target) && pathsTravel(request)) {
            askConflict(id, std::move(request));
        } else {
            startExtraction(id, std::move(request));
        }
    }
}

void MainViewModel::startExtraction(const QUuid& id, ExtractionRequest request) { startRun(id, std::move(request)); }
void MainViewModel::startCompression(const QUuid& id, CompressionRequest request) { startRun(id, std::move(request)); }

// Starts a fresh run for the row, also when a password is retried. Everything that belongs to one
// run (generation, gate, event buffer, watchdog counts) is replaced here, while the count of
// submitted passwords carries on.
template <class Request>
void MainViewModel::startRun(const QUuid& id, Request request) {
    constexpr bool extraction = std::is_same_v<Request, ExtractionRequest>;
    const int index = indexOf(id);
    if (index < 0 || tasks_[std::size_t(index)].state.status == UITask::Status::cancelled) return;
    if (!pathsTravel(request)) {
        // Bytes that are not UTF-8 would arrive at the engine as another name.
        setState(index, UITask::State::failed(QString::fromUtf8(texts::pathNotUtf8)));
        return;
    }
    setState(index, UITask::State::queued());

    RowRuntime& run = runtime(id);
    stopWatchdog(id);
    // Posted calls carry the number of their run and are dropped when the row has moved on. If run
    // 7 needed a password and the retry is run 8, a late call with 7 changes nothing.
    const std::uint64_t generation = ++internals_->nextGeneration;
    run.generation = generation;
    // stopRun closes the gate of the current run, so each run needs its own.
    run.gate = std::make_shared<GatedEngine>(engine_);
    run.events = std::make_shared<RowEventBuffer>();
    run.eventsSeen = run.eventsAtLastCheck = 0;
    run.stalledFor = std::chrono::milliseconds(0);
    std::optional<ExtractionRequest> kept;
    std::string label;
    if constexpr (extraction) {
        // Copied before the request is moved to the manager. The completion callback hands it
        // back, so that askPassword can repeat the same extraction with another password.
        kept = request;
        run.runPassword = request.password;
        label = request.sourceURL.filename().native();
    } else {
        run.runPassword.reset();
        label = request.destinationURL.filename().native();
    }

    TaskCallbacks callbacks;
    callbacks.onSlotTaken = [this, id, generation] {
        postToModel(this, [this, id, generation] { slotTaken(id, generation); });
    };
    callbacks.onCompletion = [this, id, generation, kept](const TaskRecord& record) {
        postToModel(this, [this, id, generation, kept, record] { reconcileFinalState(id, generation, record, kept); });
    };
    // The callback shares ownership of this run's buffer. run.events is replaced by the next run,
    // while the old job may still push.
    auto events = run.events;
    auto onProgress = [this, id, generation, events](const auto& event) {
        // Only the push into an empty buffer posts a call. If 100 events arrive before the main
        // thread gets to them, one applyEvents takes them all.
        if (events->push(event)) postToModel(this, [this, id, generation] { applyEvents(id, generation); });
    };
    using Event = std::conditional_t<extraction, ExtractionProgress, CompressionProgress>;
    run.jobID = internals_->manager->run(std::move(label), run.gate, std::move(request),
                                         std::function<void(const Event&)>(onProgress), std::move(callbacks));
}

void MainViewModel::slotTaken(const QUuid& id, std::uint64_t generation) {
    RowRuntime* run = findRuntime(id);
    const int index = indexOf(id);
    if (!run || run->generation != generation || index < 0) return;
    // Progress events may have moved the row on already, for example to needsPassword, and that
    // must not be turned back to running.
    if (tasks_[std::size_t(index)].state.status == UITask::Status::queued) setState(index, UITask::State::running());
}

void MainViewModel::applyEvents(const QUuid& id, std::uint64_t generation) {
    RowRuntime* run = findRuntime(id);
    const int index = indexOf(id);
    if (!run || run->generation != generation || index < 0) return;
    const RowEventBuffer::Batch batch = run->events->take();
    if (batch.eventCount == 0) return;
    // Counted before the check below, since checkWatchdog compares this total with the one it saw
    // last.
    run->eventsSeen += batch.eventCount;

    UITask& row = tasks_[std::size_t(index)];
    // Late events must not revive a row that has stalled, been cancelled or finished.
    if (run->forcedFailure || !row.isActive()) return;
    if (!run->watchdogArmed) armWatchdog(id);

    bool changed = false;
    for (const RowEventBuffer::Segment& segment : batch.segments) {
        // The outer optional says whether the entry changed in this segment; an empty inner one
        // means it was cleared.
        if (segment.currentEntry) {
            row.currentEntry = *segment.currentEntry ? std::optional(QString::fromStdString(**segment.currentEntry))
                                                     : std::nullopt;
            changed = true;
        }
        // A total of 0 would divide by zero, so the old fraction stays. 30 of 120 bytes gives
        // 0.25.
        if (segment.progress && segment.progress->second > 0) {
            row.fraction = double(segment.progress->first) / double(segment.progress->second);
            changed = true;
        }
        if (!segment.step) continue;
        switch (*segment.step) {
        case RowEventBuffer::Step::starting: row.state = UITask::State::running(); break;
        case RowEventBuffer::Step::needsPassword: row.state = UITask::State::needsPassword(); break;
        case RowEventBuffer::Step::completed:
            // The last entry and progress are published before the row turns to done. Segments
            // behind the completed step are not applied.
            if (changed) rowChanged(index);
            transition(index, UITask::State::done());
            finishDone(index);
            return;
        }
        changed = true;
    }
    if (changed) rowChanged(index);
}

// Reached from the completed event or from the final record, whichever comes first; the other then
// finds the row done and returns. The password is taken out of the runtime even when it is not
// stored.
void MainViewModel::finishDone(int index) {
    RowRuntime& run = runtime(tasks_[std::size_t(index)].id);
    std::optional<std::string> password = std::exchange(run.runPassword, std::nullopt);
    const UITask& row = tasks_[std::size_t(index)];
    // Only a password that opened the archive is worth keeping.
    if (password && settings_->rememberPasswords() && row.sourceURL) storePassword(*row.sourceURL, std::move(*password));
}

// Settles the row when the manager reports the end of its run. What the row already knows comes
// first: done stays, then a stall keeps its own text, then a cancelled row stays cancelled, and
// only after these does the record decide.
void MainViewModel::reconcileFinalState(const QUuid& id, std::uint64_t generation, const TaskRecord& record,
                                        const std::optional<ExtractionRequest>& request) {
    RowRuntime* run = findRuntime(id);
    const int index = indexOf(id);
    if (!run || run->generation != generation || index < 0) return;
    stopWatchdog(id);
    // The job has ended, so a later stopRun must not cancel it by this ID.
    run->jobID.reset();
    UITask& row = tasks_[std::size_t(index)];
    if (row.state.status == UITask::Status::done) return;  // done is final
    // failStalledTask also cancels the job, so its record may well say cancelled. The stall text
    // has to win over that.
    if (auto forced = std::exchange(run->forcedFailure, std::nullopt)) {
        row.state = UITask::State::failed(*forced);
        row.needsFolderAccess = true;
        rowChanged(index);
        return;
    }
    if (row.state.status == UITask::Status::cancelled) return;

    using Kind = TaskRecord::State::Kind;
    switch (record.state.kind) {
    case Kind::running: return;
    case Kind::completed:
        transition(index, UITask::State::done());
        finishDone(index);
        return;
    case Kind::cancelled: setState(index, UITask::State::cancelled()); return;
    case Kind::failed: break;
    }
    // Without an ArchiveError there is no kind to examine, just the text of the record.
    if (!record.failure) {
        transition(index, UITask::State::failed(QString::fromStdString(record.state.failureText)));
        return;
    }
    const ArchiveError::Kind failure = record.failure->kind();
    // A compression passes no request, so a password error there fails the row instead of asking.
    if (request && (failure == ArchiveError::Kind::passwordRequired || failure == ArchiveError::Kind::wrongPassword)) {
        askPassword(index, *request);
        return;
    }
    transition(index, UITask::State::failed(QString::fromStdString(record.failure->userMessage())));
}

// The generation is left alone, so the final record of the stopped run still reaches
// reconcileFinalState. Once that has cleared the job ID, only the gate is closed.
void MainViewModel::stopRun(const QUuid& id) {
    RowRuntime* run = findRuntime(id);
    if (!run) return;
    if (run->gate) run->gate->close();
    if (run->jobID) internals_->manager->cancel(*run->jobID);
}

}  // namespace kavo
