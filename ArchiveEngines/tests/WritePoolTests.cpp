/*
 * Tests which writes WritePool::waitForPlace waits for, and how a failed job reaches the producer
 * through drain and submit. The jobs are held on a future that the test fulfils, so the test
 * decides whether a write is still pending when it asks the pool, without any sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "WritePool.h"

namespace kavo {
namespace {

// A job that runs only once released, so that a test knows what is still being written.
struct HeldJob final : WritePool::Job {
    std::shared_future<void> release;
    std::atomic<bool>& ran;
    bool fails;
    HeldJob(std::shared_future<void> release, std::atomic<bool>& ran, bool fails = false)
        : release(std::move(release)), ran(ran), fails(fails) {}
    void run() override {
        release.wait();
        // Set before the throw, so a failing job still counts as having run.
        ran = true;
        if (fails) throw std::runtime_error("disk full");
    }
};

TEST(WritePool, AnEntryWaitsForWritesAtItsPlaceOrOnItsWay) {
    struct Case {
        const char* name;
        const char* writing;
        const char* entry;
        bool waits;
    };
    // Paths are matched by whole components: "d/a" lies on the way to "d/a/b/c", but "a" does not
    // lie on the way to "ab".
    const Case cases[] = {
        {"same-place", "a", "a", true},
        {"a-folder-on-the-way", "d/a", "d/a/b/c", true},
        {"a-name-that-only-begins-alike", "a", "ab", false},
        {"a-place-below-the-entry", "a/b", "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WritePool pool(2);
        std::promise<void> release;
        std::atomic<bool> ran = false;
        pool.submit(c.writing, 1, std::make_unique<HeldJob>(release.get_future().share(), ran));
        if (c.waits) {
            // The release comes from another thread because waitForPlace blocks this one. The
            // jthread joins at the end of this block, before `release` is destroyed.
            std::jthread releaser([&] { release.set_value(); });
            pool.waitForPlace(c.entry);
            EXPECT_TRUE(ran);
        } else {
            pool.waitForPlace(c.entry);  // returns while the write is held
            EXPECT_FALSE(ran);
            release.set_value();
        }
        pool.drain();
    }
}

TEST(WritePool, TheFirstFailureStopsThePoolAndReachesTheProducer) {
    // With a single worker, "b" cannot start while "a" is held, so it is still queued when "a"
    // fails.
    WritePool pool(1);
    std::promise<void> release;
    std::atomic<bool> firstRan = false, laterRan = false;
    pool.submit("a", 1, std::make_unique<HeldJob>(release.get_future().share(), firstRan, true));
    std::promise<void> open;
    open.set_value();
    const std::shared_future<void> opened = open.get_future().share();
    pool.submit("b", 1, std::make_unique<HeldJob>(opened, laterRan));
    release.set_value();
    EXPECT_THROW(pool.drain(), std::runtime_error);
    EXPECT_TRUE(firstRan);
    EXPECT_FALSE(laterRan);  // dropped unwritten
    // The failure stays with the pool after drain has thrown it, so a later submit throws as well.
    EXPECT_THROW(pool.submit("c", 1, std::make_unique<HeldJob>(opened, laterRan)),
                 std::runtime_error);
}

}  // namespace
}  // namespace kavo
