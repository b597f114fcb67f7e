/*
 * A worker thread sleeps on a multimap keyed by due time and wakes when an entry is added, the
 * earliest falls due or the destructor sets the stop flag.
 */
#include "DrainTimer.h"

#include <vector>

namespace kavo {

DrainTimer::DrainTimer() : worker_([this] { run(); }) {}

DrainTimer::~DrainTimer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void DrainTimer::schedule(std::chrono::milliseconds delay, std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        due_.emplace(std::chrono::steady_clock::now() + delay, std::move(action));
    }
    changed_.notify_all();
}

void DrainTimer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (due_.empty()) {
            if (stopping_) return;
            changed_.wait(lock);
            continue;
        }
        auto first = due_.begin();
        // Once stopping, due times no longer count: an entry due in ten minutes runs at once,
        // still in key order.
        if (!stopping_ && std::chrono::steady_clock::now() < first->first) {
            changed_.wait_until(lock, first->first);
            continue;
        }
        auto action = std::move(first->second);
        due_.erase(first);
        // Unlocked so that the action can itself call schedule without deadlocking.
        lock.unlock();
        action();
        lock.lock();
    }
}

}  // namespace kavo
