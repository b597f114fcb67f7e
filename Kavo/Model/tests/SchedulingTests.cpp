/*
 * Checks delayed and ordered work without the model. A ScheduledCall handle owns its call and
 * dropping it cancels the call, so the tests keep each handle for as long as its call should run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "ModelTestSupport.h"
#include "Scheduler.h"
#include "SerialWorker.h"

namespace kavo {
namespace {

using namespace std::chrono_literals;

TEST(TimerScheduler, RunsLaterCancelsOnDropAndMayBeDroppedByItsOwnAction) {
    test::application();
    TimerScheduler scheduler;
    int ran = 0;
    // Adds 100, so a cancelled call that ran anyway could not be mistaken for the one expected
    // run.
    auto dropped = scheduler.after(0ms, [&] { ran += 100; });
    dropped.reset();
    std::unique_ptr<ScheduledCall> self;
    self = scheduler.after(1ms, [&] {
        ++ran;
        self.reset();  // as the watchdog does when it plans its next look
    });
    ASSERT_TRUE(test::runUntil([&] { return ran > 0; }));
    test::settle();
    EXPECT_EQ(ran, 1);
}

TEST(ManualScheduler, RunsWhatFallsDueInTimeOrder) {
    ManualScheduler clock;
    std::vector<int> order;
    std::unique_ptr<ScheduledCall> later, chained;
    auto first = clock.after(3s, [&] {
        order.push_back(1);
        // Planned at 3s, so due at 4s and still within the same advance(). Calls due at the same
        // time run in the order they were planned, which gives 1, 2, 3.
        chained = clock.after(1s, [&] { order.push_back(3); });
    });
    later = clock.after(5s, [&] { order.push_back(4); });
    auto cancelled = clock.after(2s, [&] { order.push_back(99); });
    cancelled.reset();
    auto same = clock.after(3s, [&] { order.push_back(2); });
    clock.advance(4s);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clock.now(), 4s);
    clock.advance(1s);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// The keyring's calls keep their order, and the ones posted before the end still run.
TEST(SerialWorker, RunsJobsOneAtATimeInTheOrderPosted) {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> inside{0};
    bool overlapped = false;
    {
        // Leaving this block destroys the worker, which must finish its jobs first; the checks
        // below then need no lock.
        SerialWorker worker;
        for (int i = 0; i < 1000; ++i) {
            worker.post([&, i] {
                // fetch_add returns the old value, so anything but 0 means another job is still
                // inside.
                if (inside.fetch_add(1) != 0) overlapped = true;
                {
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                }
                inside.fetch_sub(1);
            });
        }
    }
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(order[std::size_t(i)], i);
    EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace kavo
