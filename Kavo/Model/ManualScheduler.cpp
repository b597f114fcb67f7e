/*
 * Keeps planned calls in a map ordered by due time and then by sequence number, and runs them as
 * advance moves the clock. The map is shared with the handles that after() returns, and destroying
 * a handle removes its call.
 */
#include "ManualScheduler.h"

namespace kavo {

class ManualScheduler::Call final : public ScheduledCall {
public:
    Call(std::weak_ptr<std::map<Key, std::function<void()>>> due, Key key) : due_(std::move(due)), key_(key) {}
    ~Call() override {
        // The weak pointer lets a handle outlive the scheduler. After its call has run, the key is
        // gone and the erase does nothing.
        if (auto due = due_.lock()) due->erase(key_);
    }

private:
    std::weak_ptr<std::map<Key, std::function<void()>>> due_;
    Key key_;
};

ManualScheduler::ManualScheduler() : due_(std::make_shared<std::map<Key, std::function<void()>>>()) {}
ManualScheduler::~ManualScheduler() = default;

std::unique_ptr<ScheduledCall> ManualScheduler::after(std::chrono::milliseconds delay, std::function<void()> action) {
    const Key key{now_ + std::max(delay, std::chrono::milliseconds(0)), nextSequence_++};
    due_->emplace(key, std::move(action));
    return std::make_unique<Call>(due_, key);
}

void ManualScheduler::advance(std::chrono::milliseconds span) {
    const std::chrono::milliseconds end = now_ + span;
    while (!due_->empty() && due_->begin()->first.first <= end) {
        auto first = due_->begin();
        now_ = first->first.first;
        std::function<void()> action = std::move(first->second);
        // Erased before it runs, so the action may plan calls or destroy its own handle.
        due_->erase(first);
        action();
    }
    now_ = end;
}

std::size_t ManualScheduler::pendingCount() const { return due_->size(); }

}  // namespace kavo
