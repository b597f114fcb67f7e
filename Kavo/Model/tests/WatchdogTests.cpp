#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ModelTestSupport.h"
#include "UserTexts.h"

namespace kavo {
namespace {

using namespace std::chrono_literals;
using Status = UITask::Status;

// Runs that send an event each time the test allows one, and complete when it says so.
struct Watchdog : test::ModelTest {
    std::mutex mutex;
    std::condition_variable_any changed;
    int allowed = 0;
    bool finish = false;
    int rowChanges = 0;

    void SetUp() override {
        ModelTest::SetUp();
        engine->extractionScript = [this](const ExtractionRequest&, std::stop_token stop,
                                          const ExtractionStream::Continuation& c) {
            for (int sent = 0;;) {
                std::unique_lock lock(mutex);
                if (!changed.wait(lock, stop, [&] { return finish || sent < allowed; })) return;
                if (sent < allowed) {
                    lock.unlock();
                    c.yield(sent == 0 ? ExtractionProgress::starting(1) : ExtractionProgress::progress(sent, 1000));
                    ++sent;
                    continue;
                }
                lock.unlock();
                c.yield(ExtractionProgress::completed());
                return;
            }
        };
    }
    MainViewModel& start() {
        make();
        QObject::connect(model.get(), &MainViewModel::taskChanged, [this](int) { ++rowChanges; });
        model->extractArchives({archive("slow.7z")});
        EXPECT_TRUE(waitFor(0, Status::running));
        return *model;
    }
    // Lets one more event through and waits until the row has taken it.
    void event() {
        const int before = rowChanges;
        {
            std::lock_guard lock(mutex);
            ++allowed;
        }
        changed.notify_all();
        ASSERT_TRUE(test::runUntil([&] { return rowChanges > before; }));
    }
    void complete() {
        {
            std::lock_guard lock(mutex);
            finish = true;
        }
        changed.notify_all();
    }
    void advance(std::chrono::milliseconds span) {
        clock.advance(span);
        test::settle();
    }
};

TEST_F(Watchdog, ARunThatFallsSilentFails48SecondsAfterItsLastSignOfLife) {
    start();
    event();
    advance(47s);
    EXPECT_EQ(status(0), Status::running);
    const int before = rowChanges;
    advance(1s);
    EXPECT_EQ(row(0).state, UITask::State::failed(QString::fromUtf8(texts::stalledTask)));
    EXPECT_TRUE(row(0).needsFolderAccess);
    // The stopped run's final record comes later (one change for the failure, one for the
    // record); it leaves the failure, and nothing is announced.
    ASSERT_TRUE(test::runUntil([&] { return rowChanges == before + 2; }));
    test::settle();
    EXPECT_EQ(status(0), Status::failed);
    EXPECT_TRUE(notifier.posted.empty());
}

// A job waiting behind another in the engine's own queue sends nothing at all; it is not a
// stall, and the user can still cancel it.
TEST_F(Watchdog, ARunWithoutItsFirstEventIsNeverFailed) {
    start();
    advance(10min);
    EXPECT_EQ(status(0), Status::running);
    model->cancel(row(0).id);
    EXPECT_EQ(status(0), Status::cancelled);
}

// 7-Zip reports whole percents; a slow level-9 percent is no stall while events still come.
TEST_F(Watchdog, AnyEventCountsAsProgress) {
    start();
    for (int i = 0; i < 20; ++i) {
        event();
        advance(42s);
    }
    EXPECT_EQ(status(0), Status::running);
    complete();
    ASSERT_TRUE(waitFor(0, Status::done));
    EXPECT_EQ(notifier.posted.size(), 1u);
}

TEST_F(Watchdog, ACancelledRowIsNeverFailed) {
    start();
    event();
    model->cancel(row(0).id);
    advance(5min);
    EXPECT_EQ(status(0), Status::cancelled);
    EXPECT_FALSE(row(0).needsFolderAccess);
}

// A retry starts a new run: the old run's verdict and its late record are not the new run's.
TEST_F(Watchdog, ARetryAfterAStallRunsAfresh) {
    start();
    event();
    clock.advance(48s);  // the stopped run's final record is still on its way
    ASSERT_EQ(status(0), Status::failed);
    model->retry(row(0).id);
    EXPECT_EQ(status(0), Status::queued);
    EXPECT_FALSE(row(0).needsFolderAccess);
    complete();
    ASSERT_TRUE(waitFor(0, Status::done));
    test::settle();
    EXPECT_EQ(status(0), Status::done);
    EXPECT_FALSE(row(0).needsFolderAccess);
}

}  // namespace
}  // namespace kavo
