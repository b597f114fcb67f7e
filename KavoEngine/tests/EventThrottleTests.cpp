/*
 * Checks how a throttle thins a request's event stream: a progress event needs 100 ms since the
 * last progress that was pushed, while the other kinds tried here go straight through. Where
 * spacing is tested, the clock is a local variable that the test moves itself, so nothing sleeps
 * and the results do not depend on the machine's speed. An admitted event comes back as an encoded
 * record, so its content is checked by decoding it.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "EventThrottle.h"
#include "XPC/EngineDTO.h"

namespace kavo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One request's events at given times (ms from the start), and whether each is pushed.
struct Timed {
    int atMs;
    ExtractionProgress event;
    bool pushed;
};

TEST(EventThrottle, ProgressEventsAreSpacedByATenthOfASecondAndOthersAlwaysPass) {
    auto p = [](int n) { return ExtractionProgress::progress(n, 100); };
    struct Case {
        const char* name;
        std::vector<Timed> events;
    };
    // The interval counts from the last pushed progress, not from a dropped one or an entry event.
    // In the first case 100 goes because the last push was at 0, although 50 was dropped in
    // between.
    std::vector<Case> cases{
        {"every 50 ms: every second one goes",
         {{0, p(1), true}, {50, p(2), false}, {100, p(3), true}, {150, p(4), false}, {200, p(5), true}}},
        {"100 ms or more apart: all go", {{0, p(1), true}, {100, p(2), true}, {250, p(3), true}, {1250, p(4), true}}},
        {"just under the interval", {{0, p(1), true}, {99, p(2), false}, {100, p(3), true}}},
        {"completed right after a pushed progress goes; a last progress too soon does not",
         {{0, p(1), true}, {10, ExtractionProgress::completed(), true}, {50, p(2), false}}},
        {"entry events do not reset the interval",
         {{0, p(1), true},
          {40, ExtractionProgress::entryStarted("a"), true},
          {60, ExtractionProgress::entryCompleted("a"), true},
          {90, p(2), false},
          {110, p(3), true}}},
        {"the first progress goes whatever came before",
         {{0, ExtractionProgress::starting(3), true}, {1, ExtractionProgress::needsPassword(), true}, {2, p(1), true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clock::time_point start{};
        Clock::time_point now = start;
        // The lambda holds `now` by reference, so each assignment in the loop below is what the
        // throttle reads next.
        EventThrottle throttle([&] { return now; });
        for (const auto& timed : c.events) {
            now = start + std::chrono::milliseconds(timed.atMs);
            auto record = throttle.admit(timed.event);
            EXPECT_EQ(record.has_value(), timed.pushed) << "at " << timed.atMs << " ms";
            if (record) {
                EXPECT_EQ(decodeRecord<EngineEventDTO>(*record).extraction(), timed.event);
            }
        }
    }
}

TEST(EventThrottle, CompressionEventsFollowTheSameRule) {
    Clock::time_point now{};
    EventThrottle throttle([&] { return now; });
    EXPECT_TRUE(throttle.admit(CompressionProgress::starting()));
    EXPECT_TRUE(throttle.admit(CompressionProgress::progress(1, 9)));
    now += 50ms;
    // Only 50 ms after the pushed progress, so this one is held, while the completion at the same
    // instant passes.
    EXPECT_FALSE(throttle.admit(CompressionProgress::progress(2, 9)));
    auto completed = throttle.admit(CompressionProgress::completed());
    // Ends the test here when there is no record, since the next line dereferences it.
    ASSERT_TRUE(completed);
    EXPECT_EQ(decodeRecord<EngineEventDTO>(*completed).compression(), CompressionProgress::completed());
}

// Measured on the monotonic clock, so a wall clock set back during a request changes
// nothing: progress keeps flowing at the usual rate.
TEST(EventThrottle, TheDefaultClockIsMonotonic) {
    static_assert(std::is_same_v<EventThrottle::Clock::result_type, std::chrono::steady_clock::time_point>);
    EventThrottle throttle;
    EXPECT_TRUE(throttle.admit(ExtractionProgress::progress(1, 2)));
}

TEST(EventThrottle, PathsThatAreNotUtf8GoOutWithReplacementCharacters) {
    EventThrottle throttle;
    // 0xFF occurs nowhere in valid UTF-8; the decoded path has EF BF BD in its place, the encoding
    // of U+FFFD.
    auto record = throttle.admit(ExtractionProgress::entryStarted("bad\xFF"));
    ASSERT_TRUE(record);
    EXPECT_EQ(decodeRecord<EngineEventDTO>(*record).extraction(), ExtractionProgress::entryStarted("bad\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace kavo
