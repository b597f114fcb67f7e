// The two questions an extraction can ask: the overwrite mode for an existing destination,
// and the password of an encrypted archive. One of each is open at a time; the rows that wait
// behind it are asked in the order of the list.
#include "MainViewModelInternals.h"

namespace kavo {

void MainViewModel::setConflict(std::optional<ConflictPrompt> prompt) {
    if (conflict_ == prompt) return;
    conflict_ = std::move(prompt);
    emit conflictChanged();
}

// Parks the request in the row's runtime, where resolveConflict picks it up once the user has
// chosen. If another question is open, openNextConflict returns at once and the row simply waits
// its turn.
void MainViewModel::askConflict(const QUuid& id, ExtractionRequest request) {
    const int index = indexOf(id);
    if (index < 0) return;
    runtime(id).conflictRequest = std::move(request);
    setState(index, UITask::State::waitingForChoice());
    openNextConflict();
}

void MainViewModel::openNextConflict() {
    if (conflict_) return;
    for (const UITask& row : tasks_) {
        // An answered or cancelled row has left this status. With A and B waiting, the answer for
        // A moves it to queued, so the next pass stops at B.
        if (row.state.status != UITask::Status::waitingForChoice) continue;
        RowRuntime* run = findRuntime(row.id);
        if (!run || !run->conflictRequest) continue;
        setConflict(ConflictPrompt{QUuid::createUuid(), row.id, run->conflictRequest->sourceURL,
                                   run->conflictRequest->destinationURL});
        return;
    }
}

void MainViewModel::resolveConflict(ExtractionRequest::OverwriteMode mode) {
    if (!conflict_) return;
    const QUuid id = conflict_->taskID;
    // Closed before the final openNextConflict, which does nothing while a question is open.
    setConflict(std::nullopt);
    RowRuntime* run = findRuntime(id);
    std::optional<ExtractionRequest> request = run ? std::exchange(run->conflictRequest, std::nullopt) : std::nullopt;
    const int index = indexOf(id);
    // The row may have been removed or cancelled while the question was open. The answer is then
    // dropped and the next row is asked.
    if (request && index >= 0 && tasks_[std::size_t(index)].state.status == UITask::Status::waitingForChoice) {
        request->overwriteMode = mode;
        setState(index, UITask::State::queued());
        startExtraction(id, std::move(*request));
    }
    openNextConflict();
}

// The parked request goes even when this row's question is not the open one. Without a request
// openNextConflict skips the row, even if its state still says waitingForChoice.
void MainViewModel::clearPendingConflict(const QUuid& id) {
    if (RowRuntime* run = findRuntime(id)) run->conflictRequest.reset();
    if (conflict_ && conflict_->taskID == id) {
        setConflict(std::nullopt);
        openNextConflict();
    }
}

void MainViewModel::setPasswordAttempts(int attempts) {
    if (passwordAttempts_ == attempts) return;
    passwordAttempts_ = attempts;
    emit passwordAttemptsChanged();
}

// Makes the given row the one being asked, or nobody when both are empty. The published attempt
// count follows the row, so it falls back to 0 when no question is open.
void MainViewModel::setPendingPassword(std::optional<ExtractionRequest> request, std::optional<QUuid> taskID) {
    pendingPasswordTaskID_ = taskID;
    if (pendingPasswordRequest_ != request) {
        pendingPasswordRequest_ = std::move(request);
        emit pendingPasswordRequestChanged();
    }
    const RowRuntime* run = taskID ? findRuntime(*taskID) : nullptr;
    setPasswordAttempts(run ? run->passwordSubmissions : 0);
}

// Each row counts its own submissions, so a row never pays for passwords typed for another.
void MainViewModel::askPassword(int index, ExtractionRequest request) {
    const QUuid id = tasks_[std::size_t(index)].id;
    RowRuntime& run = runtime(id);
    // With a limit of 3, the third submitted password brings the count to 3. If that one is
    // refused too, the row fails here instead of being asked a fourth time.
    if (run.passwordSubmissions >= maxPasswordRetries_) {
        transition(index, UITask::State::failed(
                              QString::fromStdString(ArchiveError::passwordRetryLimitExceeded().userMessage())));
        return;
    }
    run.keptRequest = std::move(request);
    setState(index, UITask::State::needsPassword());
    openNextPasswordQuestion();
}

void MainViewModel::openNextPasswordQuestion() {
    if (pendingPasswordTaskID_) return;
    for (const UITask& row : tasks_) {
        if (row.state.status != UITask::Status::needsPassword) continue;
        RowRuntime* run = findRuntime(row.id);
        // A progress event can put a row in needsPassword before its run has ended. It has no kept
        // request until askPassword stores one, so it is passed over until then.
        if (!run || !run->keptRequest) continue;
        setPendingPassword(run->keptRequest, row.id);
        return;
    }
    setPendingPassword(std::nullopt, std::nullopt);
}

void MainViewModel::submitPassword(const QString& password) {
    if (!pendingPasswordRequest_ || !pendingPasswordTaskID_) return;
    const QUuid id = *pendingPasswordTaskID_;
    // Copied, because setPendingPassword below clears the member.
    ExtractionRequest request = *pendingPasswordRequest_;
    RowRuntime& run = runtime(id);
    // Without this the row could be picked again by openNextPasswordQuestion with the request that
    // was just answered.
    run.keptRequest.reset();
    ++run.passwordSubmissions;
    setPendingPassword(std::nullopt, std::nullopt);
    request.password = password.toStdString();
    startExtraction(id, std::move(request));
    openNextPasswordQuestion();
}

void MainViewModel::cancelPasswordPrompt() {
    if (!pendingPasswordTaskID_) return;
    const QUuid id = *pendingPasswordTaskID_;
    RowRuntime& run = runtime(id);
    run.keptRequest.reset();
    run.passwordSubmissions = 0;
    setPendingPassword(std::nullopt, std::nullopt);
    const int index = indexOf(id);
    // The row is marked cancelled before its run is stopped, so a final record that still arrives
    // finds it cancelled and leaves it so.
    if (index >= 0) setState(index, UITask::State::cancelled());
    stopRun(id);
    openNextPasswordQuestion();
}

// A row that is cancelled or removed takes its password question with it.
void MainViewModel::clearPendingPassword(const QUuid& id) {
    if (RowRuntime* run = findRuntime(id)) run->keptRequest.reset();
    if (pendingPasswordTaskID_ == id) {
        // The ID has to be empty before the next question can open.
        setPendingPassword(std::nullopt, std::nullopt);
        openNextPasswordQuestion();
    }
}

}  // namespace kavo
