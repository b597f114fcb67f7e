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

}  // namespace
}  // namespace kavo
