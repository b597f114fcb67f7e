#include "WritePool.h"

#include <algorithm>

namespace kavo {

namespace {
// Enough to keep every thread busy, little enough to keep the engine small.
constexpr std::size_t maxQueuedJobs = 512;
constexpr std::size_t maxQueuedBytes = std::size_t(8) << 20;
}  // namespace

WritePool::WritePool(unsigned threads) : threadCount_(std::max(threads, 1u)) {}

WritePool::~WritePool() { stop(); }

unsigned WritePool::defaultThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

void WritePool::throwFailure() {
    if (failure_) std::rethrow_exception(failure_);
}

void WritePool::submit(std::string place, std::size_t bytes, std::unique_ptr<Job> job) {
    std::unique_lock lock(mutex_);
    if (threads_.empty()) {
        for (unsigned i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { work(); });
    }
    // One job is always let in, however large.
    waitUntil(lock, Waiting::room, [&] {
        return failure_ || queue_.empty() ||
               (queue_.size() < maxQueuedJobs && queuedBytes_ + bytes <= maxQueuedBytes);
    });
    throwFailure();
    places_.insert(place);
    queuedBytes_ += bytes;
    queue_.push_back({std::move(place), bytes, std::move(job)});
    lock.unlock();
    queued_.notify_one();
}

bool WritePool::busyAt(std::string_view place) const {
    if (places_.empty()) return false;
    for (std::size_t end = place.find('/'); end != std::string_view::npos; end = place.find('/', end + 1)) {
        if (places_.contains(std::string(place.substr(0, end)))) return true;
    }
    return places_.contains(std::string(place));
}

void WritePool::waitForPlace(std::string_view place) {
    std::unique_lock lock(mutex_);
    waitUntil(lock, Waiting::place, [&] { return failure_ || !busyAt(place); });
}

void WritePool::drain() {
    std::unique_lock lock(mutex_);
    waitUntil(lock, Waiting::drain, [&] { return failure_ || (queue_.empty() && running_ == 0); });
    throwFailure();
}

void WritePool::stop() noexcept {
    std::deque<Queued> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    queued_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    std::lock_guard lock(mutex_);
    places_.clear();
    queuedBytes_ = 0;
}

bool WritePool::wakesProducer(bool failed) const {
    switch (waiting_) {
    case Waiting::nothing: return false;
    // Once the queue is down to half, not at every job: the producer then fills it in one go.
    case Waiting::room:
        return failed || queue_.empty() || (queue_.size() <= maxQueuedJobs / 2 && queuedBytes_ <= maxQueuedBytes / 2);
    case Waiting::place: return true;
    case Waiting::drain: return failed || (queue_.empty() && running_ == 0);
    }
    return true;
}

void WritePool::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= next.bytes;
        ++running_;
        lock.unlock();
        std::exception_ptr failed;
        try {
            next.job->run();
        } catch (...) {
            failed = std::current_exception();
        }
        next.job.reset();
        lock.lock();
        --running_;
        places_.erase(places_.find(next.place));
        if (failed && !failure_) {
            failure_ = failed;
            // What is queued goes unwritten: the run is over.
            for (auto& item : queue_) places_.erase(places_.find(item.place));
            queue_.clear();
            queuedBytes_ = 0;
        }
        if (wakesProducer(failed != nullptr)) done_.notify_one();
    }
}

}  // namespace kavo
