#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace kavo {

// A few threads that write files handed over by one producer, so that creating many small
// files is not bound by one thread. Each job belongs to a place (a path below the
// destination); the producer waits before it touches a place, or a path below one, that a
// job is still writing, so the order of the archive holds where it matters. The first job
// that fails stops the pool; its failure is thrown to the producer.
//
// Consecutive jobs in one folder go to one thread as a batch: threads creating files side
// by side in one folder wait on that folder's lock in the file system, and one wake-up per
// batch instead of per file keeps the producer's cost down.
class WritePool {
public:
    struct Job {
        virtual ~Job() = default;
        // May throw: the pool stops, and jobs not yet run are destroyed without running.
        virtual void run() = 0;
    };

    // Threads start with the first job.
    explicit WritePool(unsigned threads = defaultThreads());
    ~WritePool();  // stop()
    WritePool(const WritePool&) = delete;
    WritePool& operator=(const WritePool&) = delete;

    // From the number of cores, at most 8.
    static unsigned defaultThreads();

    // Queues `job`, which holds `bytes` of data, for `place`; waits while too much is queued.
    // Throws the failure of an earlier job.
    void submit(std::string place, std::size_t bytes, std::unique_ptr<Job> job);
    // Waits until no job for `place`, or for a folder on the way to it, is queued or running.
    void waitForPlace(std::string_view place);
    // Waits until every job has run; throws the first failure.
    void drain();
    // Drops what is queued and waits for the jobs running. Never throws.
    void stop() noexcept;

private:
    struct Queued {
        std::string place;
        std::size_t bytes;
        std::unique_ptr<Job> job;
    };
    // Jobs of one folder in archive order, run one after another by one thread. Only the
    // last batch of the queue may still grow; threads take it once it is closed.
    struct Batch {
        std::string folder;
        std::vector<Queued> jobs;
        std::size_t bytes = 0;
        bool closed = false;
    };
    // What the producer waits for, so that a writing thread wakes it only when that may have come.
    enum class Waiting { nothing, room, place, drain };
    template <class Ready>
    void waitUntil(std::unique_lock<std::mutex>& lock, Waiting what, Ready ready) {
        while (!ready()) {
            closeLastBatch();  // whatever the producer waits for may sit in it
            waiting_ = what;
            done_.wait(lock);
            waiting_ = Waiting::nothing;
        }
    }
    void closeLastBatch();  // under mutex_
    bool wakesProducer(bool failed) const;
    void work();
    void runBatch(Batch& batch, std::unique_lock<std::mutex>& lock);
    void dropQueue();  // under mutex_
    bool busyAt(std::string_view place) const;
    void throwFailure();

    const unsigned threadCount_;
    std::mutex mutex_;
    std::condition_variable queued_;  // for the writing threads: a closed batch, or the stop
    std::condition_variable done_;    // for the producer: a job has ended
    std::deque<Batch> queue_;
    std::unordered_multiset<std::string> places_;  // of the jobs queued or running
    std::size_t queuedJobs_ = 0;
    std::size_t queuedBytes_ = 0;
    unsigned running_ = 0;  // batches
    unsigned idle_ = 0;     // threads waiting for a batch
    std::exception_ptr failure_;
    std::atomic<bool> over_ = false;  // failed or stopping: the rest of a batch is dropped
    bool stopping_ = false;
    Waiting waiting_ = Waiting::nothing;
    std::vector<std::thread> threads_;
};

}  // namespace kavo
