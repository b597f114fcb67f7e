#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kavo {

// Runs actions after a delay, one at a time, on its own thread. Actions still waiting when
// it is destroyed run then, so that nothing scheduled is ever lost.
class DrainTimer {
public:
    DrainTimer();
    ~DrainTimer();
    DrainTimer(const DrainTimer&) = delete;
    DrainTimer& operator=(const DrainTimer&) = delete;

    void schedule(std::chrono::milliseconds delay, std::function<void()> action);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace kavo
