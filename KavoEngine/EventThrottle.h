#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "Engine/ArchiveEngine.h"
#include "XPC/RemoteError.h"

namespace kavo {

// Decides which events of one extraction or compression are pushed to the application:
// every event except `progress` always, and a `progress` event only when at least 0.1 s
// have passed since the last one pushed. Owned by that request's job alone.
//
// The interval is measured on a monotonic clock: a wall clock set back during a long
// extraction would otherwise hold back every progress event until it caught up, and the
// application's stall watchdog would then cancel a healthy job.
class EventThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds progressInterval{100};

    explicit EventThrottle(Clock clock = {});

    // The event record's JSON when the event is to be pushed; nothing when it is dropped or
    // cannot be written. A progress event counts as pushed from the moment it passes the
    // interval check, even if writing it then fails.
    std::optional<Bytes> admit(const ExtractionProgress& event);
    std::optional<Bytes> admit(const CompressionProgress& event);

private:
    bool admitsProgress();

    Clock clock_;
    std::optional<std::chrono::steady_clock::time_point> lastProgressPush_;
};

}  // namespace kavo
