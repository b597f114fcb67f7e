#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kavo {

// One worker thread that runs submitted jobs one at a time, in submission order.
// The destructor lets the jobs already submitted run, then joins the thread.
class SerialQueue {
    struct State;

public:
    // A submitted job, which can be withdrawn until it starts.
    class Ticket {
    public:
        Ticket() = default;
        // Drops the job unrun when it has not started: what it holds is let go of at once, so
        // a stream whose producer it carries ends now instead of when its turn comes. False
        // when it has started (or the queue is gone).
        bool withdraw() const;

    private:
        friend class SerialQueue;
        Ticket(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // A job must not throw; what it wants to report it reports itself.
    Ticket submit(std::function<void()> job);

private:
    struct Job {
        std::uint64_t id;
        std::function<void()> run;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Job> jobs;
        std::uint64_t nextID = 1;
        bool stopping = false;
    };

    static void run(State& state);

    std::string label_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread worker_;
};

}  // namespace kavo
