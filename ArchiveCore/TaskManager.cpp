#include "TaskManager.h"

#include <exception>
#include <stdexcept>
#include <type_traits>

#include "Support/Cancellation.h"
#include "Support/TaskID.h"

namespace kavo {

using State = TaskManager::TaskRecord::State;

TaskManager::TaskManager(int maxConcurrent) : maxConcurrent_(maxConcurrent >= 2 ? maxConcurrent : 1) {}

TaskManager::~TaskManager() {
    std::deque<std::shared_ptr<Job>> dropped;
    std::vector<std::stop_source> running;
    {
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
        dropped.swap(waiting_);
        for (const auto& job : dropped) {
            recordOutcomeLocked(*job, {State::cancelled(), std::nullopt});
            jobs_.erase(job->id);
        }
        for (const auto& [id, job] : jobs_) running.push_back(job->stop);
    }
    changed_.notify_all();
    dropped.clear();  // releases their engines outside the lock
    for (auto& stop : running) stop.request_stop();

    std::vector<std::thread> threads;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return threads_.empty(); });
        threads.swap(retired_);
    }
    for (auto& thread : threads) thread.join();
}

template <class Request, class Event>
std::function<void(std::stop_token)> TaskManager::makeWork(std::shared_ptr<ArchiveEngine> engine, Request request,
                                                           std::function<void(const Event&)> onProgress) {
    if (!engine) throw std::invalid_argument("TaskManager::run needs an engine");
    return [engine = std::move(engine), request = std::move(request),
            onProgress = std::move(onProgress)](std::stop_token stop) {
        auto stream = [&] {
            if constexpr (std::is_same_v<Request, ExtractionRequest>) {
                return engine->extract(request);
            } else {
                return engine->compress(request);
            }
        }();
        // A stop request wakes next() and ends the stream; an event that was already
        // buffered when the stop came is not passed on. Leaving the scope releases the
        // stream, which tells the engine to stop if it has not ended.
        while (auto event = stream.next(stop)) {
            if (stop.stop_requested()) break;
            if (onProgress) onProgress(*event);
        }
    };
}

std::string TaskManager::run(std::string label, std::shared_ptr<ArchiveEngine> engine, ExtractionRequest request,
                             std::function<void(const ExtractionProgress&)> onProgress, JobCallbacks callbacks) {
    return enqueue(std::move(label), makeWork(std::move(engine), std::move(request), std::move(onProgress)),
                   std::move(callbacks));
}

std::string TaskManager::run(std::string label, std::shared_ptr<ArchiveEngine> engine, CompressionRequest request,
                             std::function<void(const CompressionProgress&)> onProgress, JobCallbacks callbacks) {
    return enqueue(std::move(label), makeWork(std::move(engine), std::move(request), std::move(onProgress)),
                   std::move(callbacks));
}

std::string TaskManager::enqueue(std::string label, std::function<void(std::stop_token)> work,
                                 JobCallbacks callbacks) {
    auto job = std::make_shared<Job>();
    job->id = makeTaskID();
    job->work = std::move(work);
    job->callbacks = std::move(callbacks);
    Unstarted unstarted;
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        records_.push_back({job->id, std::move(label), State::running(), std::chrono::system_clock::now(), {}});
        recordIndex_.emplace(job->id, records_.size() - 1);
        if (shuttingDown_) {
            // Started from a callback while the manager goes away: it never gets a slot.
            unstarted.emplace_back(job, recordOutcomeLocked(*job, {State::cancelled(), std::nullopt}));
        } else {
            jobs_.emplace(job->id, job);
            waiting_.push_back(job);
            unstarted = dispatchLocked();
        }
        // Threads of jobs that ended while the manager was idle are joined here too.
        ended.swap(retired_);
    }
    if (!unstarted.empty()) changed_.notify_all();
    for (auto& thread : ended) thread.join();
    for (const auto& [failed, record] : unstarted) notifyCompletion(*failed, record);
    return job->id;
}

TaskManager::Unstarted TaskManager::dispatchLocked() {
    Unstarted unstarted;
    while (!shuttingDown_ && inFlight_ < maxConcurrent_ && !waiting_.empty()) {
        auto job = std::move(waiting_.front());
        waiting_.pop_front();
        auto slot = threads_.end();
        try {
            slot = threads_.try_emplace(job->id).first;
            slot->second = std::thread([this, job] { execute(job); });
            ++inFlight_;
        } catch (const std::exception& error) {
            if (slot != threads_.end()) threads_.erase(slot);
            jobs_.erase(job->id);
            auto record = recordOutcomeLocked(*job, {State::failed(error.what()), std::nullopt});
            unstarted.emplace_back(std::move(job), std::move(record));
        }
    }
    return unstarted;
}

TaskManager::TaskRecord TaskManager::recordOutcomeLocked(const Job& job, Outcome outcome) {
    auto& record = records_[recordIndex_.at(job.id)];
    record.state = std::move(outcome.state);
    record.failure = std::move(outcome.failure);
    return record;
}

TaskManager::Outcome TaskManager::runJob(Job& job) {
    auto stop = job.stop.get_token();
    try {
        if (job.callbacks.onSlotTaken) job.callbacks.onSlotTaken();
        job.work(stop);
        // Decided only now, so a cancel that came after the engine had finished still counts.
        return {stop.stop_requested() ? State::cancelled() : State::completed(), std::nullopt};
    } catch (const CancellationError&) {
        return {State::cancelled(), std::nullopt};
    } catch (const ArchiveError& error) {
        return {State::failed(error.what()), error};
    } catch (const std::exception& error) {
        return {State::failed(error.what()), std::nullopt};
    } catch (...) {
        return {State::failed("unknown error"), std::nullopt};
    }
}

void TaskManager::notifyCompletion(const Job& job, const TaskRecord& record) {
    if (!job.callbacks.onCompletion) return;
    try {
        job.callbacks.onCompletion(record);
    } catch (...) {
        // The job has ended and its record is written; there is nobody left to tell.
    }
}

void TaskManager::execute(const std::shared_ptr<Job>& job) {
    auto outcome = runJob(*job);
    job->work = nullptr;  // drops the engine and the request now, not when the manager goes

    TaskRecord record;
    Unstarted unstarted;
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        record = recordOutcomeLocked(*job, std::move(outcome));
        jobs_.erase(job->id);
        --inFlight_;
        unstarted = dispatchLocked();
        ended.swap(retired_);
    }
    changed_.notify_all();
    // Threads in `retired_` have done their last work under the lock and are only returning.
    for (auto& thread : ended) thread.join();
    for (const auto& [failed, failedRecord] : unstarted) notifyCompletion(*failed, failedRecord);
    notifyCompletion(*job, record);

    // Last touch of the manager: after this the destructor may go ahead.
    {
        std::lock_guard lock(mutex_);
        auto self = threads_.extract(job->id);
        if (!self.empty()) retired_.push_back(std::move(self.mapped()));
    }
    changed_.notify_all();
}

void TaskManager::cancel(const std::string& id) {
    std::optional<std::stop_source> stop;
    {
        std::lock_guard lock(mutex_);
        if (auto it = jobs_.find(id); it != jobs_.end()) stop = it->second->stop;
    }
    if (stop) stop->request_stop();  // wakes the reader through its stop callback, outside the lock
}

void TaskManager::waitFor(const std::string& id) {
    std::unique_lock lock(mutex_);
    auto it = recordIndex_.find(id);
    if (it == recordIndex_.end()) return;
    const std::size_t index = it->second;
    changed_.wait(lock, [&] { return records_[index].state.kind != State::Kind::running; });
}

std::vector<TaskManager::TaskRecord> TaskManager::history() const {
    std::lock_guard lock(mutex_);
    return records_;
}

int TaskManager::runningCount() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

}  // namespace kavo
