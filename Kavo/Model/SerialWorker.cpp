/*
 * Runs posted jobs on one thread: post queues a job under the mutex and wakes the loop, which
 * takes jobs from the front until stopping_ is set and the queue is empty.
 */
#include "SerialWorker.h"

namespace kavo {

SerialWorker::SerialWorker() : thread_([this] { loop(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void SerialWorker::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and nothing left
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // The mutex is free while the job runs, so a job may itself call post without a deadlock.
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace kavo
