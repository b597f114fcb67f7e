#include "Scheduler.h"

#include <QTimer>

namespace kavo {
namespace {

class TimerCall final : public ScheduledCall {
public:
    TimerCall(std::chrono::milliseconds delay, std::function<void()> action) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::CoarseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [action = std::move(action)] { action(); });
        timer_.start(delay);
    }

private:
    QTimer timer_;
};

}  // namespace

std::unique_ptr<ScheduledCall> TimerScheduler::after(std::chrono::milliseconds delay, std::function<void()> action) {
    return std::make_unique<TimerCall>(delay, std::move(action));
}

}  // namespace kavo
