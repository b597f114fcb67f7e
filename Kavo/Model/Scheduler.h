#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kavo {

// A call planned for later. Destroying the handle cancels the call if it has not run yet.
class ScheduledCall {
public:
    virtual ~ScheduledCall() = default;
};

// Every timing of the model goes through one of these, so tests can drive time by hand.
// Actions run on the thread that owns the scheduler (the main thread).
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual std::unique_ptr<ScheduledCall> after(std::chrono::milliseconds delay, std::function<void()> action) = 0;
};

// Runs actions from the Qt event loop with single-shot timers.
class TimerScheduler final : public Scheduler {
public:
    std::unique_ptr<ScheduledCall> after(std::chrono::milliseconds delay, std::function<void()> action) override;
};

}  // namespace kavo
