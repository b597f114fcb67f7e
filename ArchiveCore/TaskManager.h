#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Engine/ArchiveEngine.h"
#include "Models/ArchiveError.h"
#include "Models/ArchiveRequest.h"

namespace kavo {

// The record of one job of a TaskManager.
struct TaskRecord {
    struct State {
        enum class Kind { running, completed, cancelled, failed };
        Kind kind = Kind::running;
        std::string failureText;  // set for `failed` only

        static State running() { return {}; }
        static State completed() { return {Kind::completed, {}}; }
        static State cancelled() { return {Kind::cancelled, {}}; }
        static State failed(std::string text) { return {Kind::failed, std::move(text)}; }
        bool operator==(const State&) const = default;
    };

    std::string id;     // upper-case UUID text
    std::string label;  // the caller's, stored as given
    State state;
    std::chrono::system_clock::time_point startedAt;
    std::optional<ArchiveError> failure;  // set when the job failed with an ArchiveError
};

// What a caller of TaskManager::run wants to hear besides the progress events.
struct TaskCallbacks {
    // Called on the job's thread when the job gets its slot, before the engine is called
    // (and so before the first progress event); also for a job cancelled while it waited.
    std::function<void()> onSlotTaken = {};
    // Called with the final record, after the record is written and the waiters of waitFor
    // have been released: on the job's thread, or, for a job that never got a thread (it
    // could not be started, or the manager was going away), on the thread that found out. Must not block for long: destroying the
    // manager waits for it.
    std::function<void(const TaskRecord&)> onCompletion = {};
};

// Runs extractions and compressions through an ArchiveEngine with at most `maxConcurrent`
// of them at once, keeps a record of every job it was given, and lets callers cancel a job
// and wait for its end.
//
// Slots are handed over strictly first come, first served: a job that arrives while others
// wait never overtakes them. A job's thread is started only when the job gets its slot, so
// waiting jobs cost a closure, not a thread. Every member function may be called from any
// thread; callbacks run on the job's own thread and never under the manager's lock.
class TaskManager {
public:
    using TaskRecord = kavo::TaskRecord;
    using JobCallbacks = kavo::TaskCallbacks;

    // Limits below 1 give 1.
    explicit TaskManager(int maxConcurrent);
    // Cancels every job. Jobs still waiting for a slot are dropped without calling their
    // engine or any of their callbacks; running jobs are told to stop, and the destructor
    // waits until each has ended (its onCompletion included) and joins every thread. Must not
    // run on one of the manager's own job threads (i.e. from inside a callback).
    ~TaskManager();

    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    // Queues a job and returns its id at once. The manager keeps `engine` alive until the job
    // has ended (a null engine throws std::invalid_argument). `onProgress` runs on the job's
    // thread for each event while the job is not cancelled. An exception thrown by onSlotTaken
    // or onProgress fails the job as if the stream had thrown it; one thrown by onCompletion
    // is ignored.
    std::string run(std::string label, std::shared_ptr<ArchiveEngine> engine, ExtractionRequest request,
                    std::function<void(const ExtractionProgress&)> onProgress, JobCallbacks callbacks = {});
    std::string run(std::string label, std::shared_ptr<ArchiveEngine> engine, CompressionRequest request,
                    std::function<void(const CompressionProgress&)> onProgress, JobCallbacks callbacks = {});

    // Asks the job to stop; no effect for an unknown or ended job. A job that is still waiting
    // keeps its place; when its turn comes its engine is called and sees the stop at once.
    void cancel(const std::string& id);
    // Blocks until the job has ended; returns at once for an ended job or an unknown id.
    // Must not be called from the job's own onSlotTaken or onProgress.
    void waitFor(const std::string& id);
    // Every record since the manager was made, in the order of the run calls.
    std::vector<TaskRecord> history() const;
    // Jobs that hold a slot now.
    int runningCount() const;

private:
    struct Job {
        std::string id;
        std::stop_source stop;
        std::function<void(std::stop_token)> work;  // reads the engine's stream to its end
        JobCallbacks callbacks;
    };
    struct Outcome {
        TaskRecord::State state;
        std::optional<ArchiveError> failure;
    };

    // Jobs whose thread could not be started, with their final record.
    using Unstarted = std::vector<std::pair<std::shared_ptr<Job>, TaskRecord>>;

    std::string enqueue(std::string label, std::function<void(std::stop_token)> work, JobCallbacks callbacks);
    // Hands free slots to the oldest waiting jobs. A job whose thread cannot be started ends
    // failed; its onCompletion is left to the caller, to run once the lock is released.
    Unstarted dispatchLocked();
    TaskRecord recordOutcomeLocked(const Job& job, Outcome outcome);
    void execute(const std::shared_ptr<Job>& job);
    static Outcome runJob(Job& job);
    static void notifyCompletion(const Job& job, const TaskRecord& record);

    template <class Request, class Event>
    static std::function<void(std::stop_token)> makeWork(std::shared_ptr<ArchiveEngine> engine, Request request,
                                                         std::function<void(const Event&)> onProgress);

    const int maxConcurrent_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;  // a record left `running`, or a thread retired
    int inFlight_ = 0;
    bool shuttingDown_ = false;
    std::deque<std::shared_ptr<Job>> waiting_;
    std::vector<TaskRecord> records_;
    std::unordered_map<std::string, std::size_t> recordIndex_;
    std::unordered_map<std::string, std::shared_ptr<Job>> jobs_;  // jobs that have not ended
    std::unordered_map<std::string, std::thread> threads_;       // threads that have not retired
    std::vector<std::thread> retired_;                           // ended threads, to be joined
};

}  // namespace kavo
