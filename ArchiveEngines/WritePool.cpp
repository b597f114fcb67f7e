/*
 * Runs jobs from one producer on a set of threads. submit() gathers consecutive jobs of a folder
 * in the last batch, which is closed when it is full, when the next job does not fit it, or when
 * the producer is about to wait. work() takes closed batches from the front, and runBatch() runs
 * their jobs without the lock, freeing each place as its job ends. One mutex guards the queue,
 * counters, places and failure.
 */
#include "WritePool.h"

#include <algorithm>

namespace kavo {

namespace {
// Enough to keep every thread busy across several folders, little enough to keep the engine small.
constexpr std::size_t maxQueuedJobs = 1024;
constexpr std::size_t maxQueuedBytes = std::size_t(8) << 20;
// A batch is small enough that a folder of many files still spreads over the threads.
constexpr std::size_t batchJobs = 32;
// Both queue limits equal 32 full batches: 1024 / 32 jobs, or 8 MiB / 256 KiB.
constexpr std::size_t batchBytes = std::size_t(256) << 10;

std::string_view folderOf(std::string_view place) {
    const std::size_t slash = place.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : place.substr(0, slash);
}
}  // namespace

WritePool::WritePool(unsigned threads) : threadCount_(std::max(threads, 1u)) {}

WritePool::~WritePool() { stop(); }

// hardware_concurrency() may return 0 when the number is unknown; that becomes 1.
unsigned WritePool::defaultThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// The failure is kept, so later calls of submit() and drain() throw it again.
void WritePool::throwFailure() {
    if (failure_) std::rethrow_exception(failure_);
}

void WritePool::closeLastBatch() {
    if (queue_.empty() || queue_.back().closed) return;
    queue_.back().closed = true;
    // With no thread idle no wake-up is needed: a busy one checks the queue under the lock before
    // it sleeps.
    if (idle_ > 0) queued_.notify_one();
}

void WritePool::submit(std::string place, std::size_t bytes, std::unique_ptr<Job> job) {
    std::unique_lock lock(mutex_);
    if (threads_.empty()) {
        for (unsigned i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { work(); });
    }
    // One job is always let in, however large.
    waitUntil(lock, Waiting::room, [&] {
        return failure_ || queuedJobs_ == 0 ||
               (queuedJobs_ < maxQueuedJobs && queuedBytes_ + bytes <= maxQueuedBytes);
    });
    throwFailure();
    places_.insert(place);
    ++queuedJobs_;
    queuedBytes_ += bytes;
    // A view into `place`, so it must not be used once `place` is moved into the batch.
    const std::string_view folder = folderOf(place);
    if (queue_.empty() || queue_.back().closed || queue_.back().folder != folder ||
        queue_.back().bytes + bytes > batchBytes) {
        closeLastBatch();
        queue_.push_back({std::string(folder), {}, 0, false});
        queue_.back().jobs.reserve(batchJobs);
    }
    Batch& batch = queue_.back();
    batch.bytes += bytes;
    batch.jobs.push_back({std::move(place), bytes, std::move(job)});
    if (batch.jobs.size() >= batchJobs) closeLastBatch();
}

bool WritePool::busyAt(std::string_view place) const {
    if (places_.empty()) return false;
    // For "a/b/c" this looks up "a" and "a/b", then the whole place below.
    for (std::size_t end = place.find('/'); end != std::string_view::npos; end = place.find('/', end + 1)) {
        if (places_.contains(std::string(place.substr(0, end)))) return true;
    }
    return places_.contains(std::string(place));
}

void WritePool::waitForPlace(std::string_view place) {
    std::unique_lock lock(mutex_);
    // A failure ends the wait but is not thrown here; the next submit() or drain() throws it.
    waitUntil(lock, Waiting::place, [&] { return failure_ || !busyAt(place); });
}

void WritePool::drain() {
    std::unique_lock lock(mutex_);
    waitUntil(lock, Waiting::drain, [&] { return failure_ || (queue_.empty() && running_ == 0); });
    throwFailure();
}

void WritePool::stop() noexcept {
    std::deque<Batch> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        over_ = true;
        // The queued jobs are destroyed when this function returns, after the threads are joined
        // and the mutex is released.
        dropped.swap(queue_);
    }
    queued_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    std::lock_guard lock(mutex_);
    places_.clear();
    queuedJobs_ = 0;
    queuedBytes_ = 0;
}

void WritePool::dropQueue() {
    for (auto& batch : queue_) {
        // Erases by iterator to remove one entry: a running job may hold the same place.
        for (auto& item : batch.jobs) places_.erase(places_.find(item.place));
    }
    queue_.clear();
    queuedJobs_ = 0;
    queuedBytes_ = 0;
}

bool WritePool::wakesProducer(bool failed) const {
    switch (waiting_) {
    case Waiting::nothing: return false;
    // Once the queue is down to half, not at every job: the producer then fills it in one go.
    case Waiting::room:
        // Half is 512 jobs and 4 MiB. A larger job may still not fit then; the producer waits
        // again, at the latest until nothing is queued.
        return failed || queuedJobs_ == 0 || (queuedJobs_ <= maxQueuedJobs / 2 && queuedBytes_ <= maxQueuedBytes / 2);
    case Waiting::place: return true;
    case Waiting::drain: return failed || (queue_.empty() && running_ == 0);
    }
    return true;
}

void WritePool::runBatch(Batch& batch, std::unique_lock<std::mutex>& lock) {
    for (auto& next : batch.jobs) {
        lock.unlock();
        std::exception_ptr failed;
        // After a failure or a stop the rest goes unwritten.
        if (!over_.load(std::memory_order_relaxed)) {
            try {
                next.job->run();
            } catch (...) {
                failed = std::current_exception();
            }
        }
        // Destroyed before its place is freed, so the job's destructor has finished when the
        // producer may touch that place.
        next.job.reset();
        lock.lock();
        if (!stopping_) places_.erase(places_.find(next.place));
        if (failed && !failure_) {
            failure_ = failed;
            over_ = true;
            dropQueue();  // the run is over
        }
        // Lowered at the last job, before the check below, or a producer in drain() would not be
        // woken.
        if (&next == &batch.jobs.back()) --running_;
        if (wakesProducer(failed != nullptr)) done_.notify_one();
    }
}

void WritePool::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        // Looking at the front is enough, since only the last batch can be open.
        queued_.wait(lock, [&] { return stopping_ || (!queue_.empty() && queue_.front().closed); });
        --idle_;
        if (stopping_) return;
        Batch batch = std::move(queue_.front());
        queue_.pop_front();
        // The limits cover waiting jobs only; batches being run come on top.
        queuedJobs_ -= batch.jobs.size();
        queuedBytes_ -= batch.bytes;
        ++running_;
        // More closed batches wait: another thread takes the next.
        if (idle_ > 0 && !queue_.empty() && queue_.front().closed) queued_.notify_one();
        runBatch(batch, lock);
    }
}

}  // namespace kavo
