#include <gtest/gtest.h>

#include <pthread.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "SerialQueue.h"

namespace kavo {
namespace {

TEST(SerialQueue, RunsJobsOneAtATimeInOrderOnItsNamedThread) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::string name;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        SerialQueue queue("engine.libarchive");
        EXPECT_EQ(queue.label(), "engine.libarchive");
        // The first job holds the queue; the others wait behind it even though submitted later.
        queue.submit([&] {
            released.wait();
            char buffer[16] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            name = buffer;
            order.push_back(0);
            threads.push_back(std::this_thread::get_id());
        });
        for (int i = 1; i < 50; ++i) {
            queue.submit([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
        release.set_value();
        // Leaving the scope runs what was submitted and joins the worker.
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    for (const auto& id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(name, "engine.libarchi");
}

// A job cancelled while it waits its turn must not wait for the jobs ahead of it: withdrawn,
// it is dropped unrun and lets go of what it holds at once.
TEST(SerialQueue, AWithdrawnJobIsDroppedAtOnceAndNeverRuns) {
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> ran;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    SerialQueue::Ticket first, second, late;
    {
        SerialQueue queue("engine.test");
        first = queue.submit([&] {
            started.set_value();
            released.wait();
            ran.push_back(1);
        });
        second = queue.submit([&ran, held = std::move(held)] { ran.push_back(2); });
        late = queue.submit([&] { ran.push_back(3); });
        started.get_future().wait();

        EXPECT_FALSE(first.withdraw()) << "a running job cannot be withdrawn";
        EXPECT_TRUE(second.withdraw());
        EXPECT_TRUE(watch.expired()) << "its captures went while the first job still runs";
        EXPECT_FALSE(second.withdraw()) << "only once";
        release.set_value();
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    EXPECT_FALSE(late.withdraw()) << "the queue is gone";
    EXPECT_FALSE(SerialQueue::Ticket().withdraw());
}

}  // namespace
}  // namespace kavo
