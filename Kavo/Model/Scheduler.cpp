#include "Scheduler.h"

#include <QTimer>

namespace kavo {
namespace {

class TimerCall final : public ScheduledCall {
public:
    TimerCall(std::chrono::milliseconds delay, std::function<void()> action) : timer_(new QTimer) {
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::CoarseTimer);
        QObject::connect(timer_, &QTimer::timeout, [action = std::move(action)] { action(); });
        timer_->start(delay);
    }
    // The handle may be dropped by its own action, while the timer is still emitting.
    ~TimerCall() override {
        timer_->stop();
        timer_->deleteLater();
    }

private:
    QTimer* timer_;
};

}  // namespace

std::unique_ptr<ScheduledCall> TimerScheduler::after(std::chrono::milliseconds delay, std::function<void()> action) {
    return std::make_unique<TimerCall>(delay, std::move(action));
}

}  // namespace kavo
