#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Engine/ArchiveEngine.h"

namespace kavo {

// The events of one run on their way from the job's thread to the main thread, gathered so
// that a flood (two per entry of a big archive) costs one hop and one row update: entry
// names and progress keep only their last values between the events that change the state,
// which keep their order.
class RowEventBuffer {
public:
    enum class Step { starting, needsPassword, completed };
    struct Segment {
        std::optional<std::pair<std::int64_t, std::int64_t>> progress;  // completed, total
        std::optional<std::optional<std::string>> currentEntry;        // set, or cleared
        std::optional<Step> step;                                       // ends the segment
    };
    struct Batch {
        std::vector<Segment> segments;
        std::uint64_t eventCount = 0;
    };

    // Each returns true when the buffer was empty, so the caller must post one drain.
    bool push(const ExtractionProgress& event);
    bool push(const CompressionProgress& event);
    Batch take();

private:
    Segment& open();  // the last segment, when no step has ended it yet
    bool added();

    std::mutex mutex_;
    Batch batch_;
};

}  // namespace kavo
