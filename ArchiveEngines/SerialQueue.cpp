#include "SerialQueue.h"

#include <pthread.h>

#include <algorithm>

namespace kavo {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    worker_ = std::thread([state = state_] { run(*state); });
    // The kernel keeps 15 bytes of a thread name; enough to tell the queues apart.
    (void)::pthread_setname_np(worker_.native_handle(), label_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    worker_.join();
}

SerialQueue::Ticket SerialQueue::submit(std::function<void()> job) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextID++;
        state_->jobs.push_back({id, std::move(job)});
    }
    state_->changed.notify_one();
    return Ticket(state_, id);
}

bool SerialQueue::Ticket::withdraw() const {
    std::shared_ptr<State> state = state_.lock();
    if (!state) return false;
    std::function<void()> dropped;
    {
        std::lock_guard lock(state->mutex);
        auto found = std::find_if(state->jobs.begin(), state->jobs.end(), [&](const Job& job) { return job.id == id_; });
        if (found == state->jobs.end()) return false;
        dropped = std::move(found->run);
        state->jobs.erase(found);
    }
    return true;  // `dropped` lets go of the job's captures outside the lock
}

void SerialQueue::run(State& state) {
    std::unique_lock lock(state.mutex);
    while (true) {
        state.changed.wait(lock, [&] { return state.stopping || !state.jobs.empty(); });
        if (state.jobs.empty()) return;  // stopping, and nothing left to run
        std::function<void()> job = std::move(state.jobs.front().run);
        state.jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // whatever the job holds goes before the next one starts
        lock.lock();
    }
}

}  // namespace kavo
