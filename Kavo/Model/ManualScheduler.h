#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "Scheduler.h"

namespace kavo {

// A clock that moves only when told: `advance` runs every call that falls due, in time
// order (calls due at the same time in the order they were planned), including calls that
// the actions plan within the advanced span.
class ManualScheduler final : public Scheduler {
public:
    ManualScheduler();
    ~ManualScheduler() override;

    std::unique_ptr<ScheduledCall> after(std::chrono::milliseconds delay, std::function<void()> action) override;

    void advance(std::chrono::milliseconds span);
    std::chrono::milliseconds now() const { return now_; }
    std::size_t pendingCount() const;

private:
    struct Entry;
    class Call;
    using Key = std::pair<std::chrono::milliseconds, std::uint64_t>;

    std::chrono::milliseconds now_{0};
    std::uint64_t nextSequence_ = 0;
    std::shared_ptr<std::map<Key, std::function<void()>>> due_;
};

}  // namespace kavo
