/*
 * Filters one request's events and encodes the survivors, checking the interval before encoding so
 * that a surplus progress event is never serialised.
 */
#include "EventThrottle.h"

#include "XPC/EngineDTO.h"

namespace kavo {
namespace {

std::optional<Bytes> encodeEvent(EngineEventDTO record) {
    try {
        return encodeRecord(record);
    } catch (const std::exception&) {
        return std::nullopt;  // dropped without a word
    }
}

}  // namespace

EventThrottle::EventThrottle(Clock clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

bool EventThrottle::admitsProgress() {
    auto now = clock_();
    // The first progress event has nothing to compare with and passes. After a push at 0 ms, a
    // reading of 99 ms is refused and one of 100 ms passes.
    if (lastProgressPush_ && now - *lastProgressPush_ < progressInterval) return false;
    lastProgressPush_ = now;
    return true;
}

std::optional<Bytes> EventThrottle::admit(const ExtractionProgress& event) {
    if (event.is<ExtractionProgress::Progress>() && !admitsProgress()) return std::nullopt;
    return encodeEvent(EngineEventDTO(event));
}

std::optional<Bytes> EventThrottle::admit(const CompressionProgress& event) {
    if (event.is<CompressionProgress::Progress>() && !admitsProgress()) return std::nullopt;
    return encodeEvent(EngineEventDTO(event));
}

}  // namespace kavo
