#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "Models/ArchiveError.h"
#include "StreamJob.h"
#include "Support/EventStream.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

struct JobCase {
    std::string name;
    std::function<void()> job;
    std::optional<ArchiveError> expected;  // nothing: the stream finishes
};

class StreamJobTest : public ::testing::TestWithParam<JobCase> {};

// The job runs on a thread of its own, as the engines' jobs do, and the stream's end holds
// that thread until the consumer has taken the failure and let go of it. The hold orders
// nothing (a relaxed flag), so under ThreadSanitizer this shows that the exception changes
// hands only through the stream and is not destroyed by the job's thread afterwards.
TEST_P(StreamJobTest, TheStreamEndsWithWhatTheJobDid) {
    std::atomic<bool> taken = false;
    std::thread worker;
    auto stream = EventStream<int>::make([&](const EventStream<int>::Continuation& c) {
        c.onTermination([&taken](StreamTermination) {
            while (!taken.load(std::memory_order_relaxed)) std::this_thread::yield();
        });
        worker = std::thread([c, job = GetParam().job] {
            runStreamJob(c, [&] {
                c.yield(1);
                job();
            });
        });
    });
    std::optional<ArchiveError> failure;
    int events = 0;
    try {
        while (stream.next()) ++events;
    } catch (const ArchiveError& error) {
        failure = error;
    }
    taken.store(true, std::memory_order_relaxed);
    worker.join();
    EXPECT_EQ(events, 1);
    EXPECT_EQ(failure, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, StreamJobTest,
    ::testing::Values(
        JobCase{"Finished", [] {}, std::nullopt},
        JobCase{"ItsOwnError", [] { throw ArchiveError::ioError(std::string(200, 'x')); },
                ArchiveError::ioError(std::string(200, 'x'))},
        JobCase{"AFullDiskAsThePlatformSaysIt",
                [] { throw fs::filesystem_error("write", std::error_code(ENOSPC, std::generic_category())); },
                ArchiveError::diskFull()}),
    [](const ::testing::TestParamInfo<JobCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kavo
