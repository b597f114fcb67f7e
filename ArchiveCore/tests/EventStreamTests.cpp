/*
 * Checks EventStream from both of its sides: a producer that yields, finishes or fails through a
 * Continuation, and a consumer that pulls with next() until it gets nullopt. The tests pin down
 * how the stream ends, by finish, failure, cancel, stop request or a dropped consumer, and that
 * the termination callback reports one end. Others cover back pressure from a full buffer, waiting
 * for the producer's work after a cancel, and waking a reader that lets events gather. Where
 * threads take part, latches and joins order the steps, and results written by a thread are read
 * after its join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Support/EventStream.h"

namespace kavo {
namespace {

using IntStream = EventStream<int>;

TEST(EventStream, KeepsOrderAndBuffersUpToItsCapacityBeforeTheReaderStarts) {
    // The yields below run on this thread before anything reads, so the buffer must hold exactly
    // this many without making the producer wait; one more would block the test.
    constexpr int count = static_cast<int>(defaultEventCapacity);
    std::vector<StreamTermination> ends;
    auto stream = IntStream::make([&](const IntStream::Continuation& c) {
        c.onTermination([&](StreamTermination how) { ends.push_back(how); });
        for (int i = 0; i < count; ++i) c.yield(i);
        c.finish();
        EXPECT_FALSE(c.yield(-1));  // after the end: ignored
        // A second finish must not run the termination callback again, which the size check at the
        // end confirms.
        c.finish();
    });
    // make() runs the producer function before it returns, so the end has been reported although
    // no event has been read.
    ASSERT_EQ(ends, std::vector{StreamTermination::finished});
    for (int i = 0; i < count; ++i) ASSERT_EQ(stream.next(), i);
    EXPECT_EQ(stream.next(), std::nullopt);
    // The end is lasting: asking again gives nullopt again and does not block.
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_EQ(ends.size(), 1u);
}

TEST(EventStream, RethrowsTheFailureAfterTheBufferedEvents) {
    auto stream = IntStream::make([](const IntStream::Continuation& c) {
        c.yield(1);
        c.fail(std::make_exception_ptr(std::runtime_error("boom")));
    });
    EXPECT_EQ(stream.next(), 1);
    // The failure queues behind the event yielded before it and is thrown once; the next read is a
    // plain end.
    EXPECT_THROW(stream.next(), std::runtime_error);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(EventStream, DroppingTheConsumerCancelsOnceAndLaterYieldsAreIgnored) {
    std::atomic<int> cancelled = 0, finished = 0;
    std::optional<IntStream::Continuation> producer;
    {
        auto stream = IntStream::make([&](const IntStream::Continuation& c) {
            c.onTermination([&](StreamTermination how) {
                (how == StreamTermination::cancelled ? cancelled : finished)++;
            });
            // A copy kept outside the inner block lets the producer outlive the stream and act on
            // it after the consumer has gone.
            producer = c;
        });
        // Left unread, so the stream is dropped with an event still in its buffer.
        producer->yield(1);
    }
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(producer->isTerminated());
    producer->yield(2);
    // The first end stands: a finish after the cancel neither runs the callback again nor turns
    // the outcome into `finished`.
    producer->finish();
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(finished, 0);
}

// A cancel ends the stream at once; the work behind it ends later, once it has undone what
// it did, and only then may the consumer say it has stopped.
TEST(EventStream, AfterACancelTheConsumerCanWaitForTheWorkToEnd) {
    struct Case {
        const char* name;
        // Gets the optional itself, so that a case can reset it and so give up the producer's
        // side.
        std::function<void(std::optional<IntStream::Continuation>&)> end;
    };
    std::vector<Case> cases{
        {"it finishes", [](auto& producer) { producer->finish(); }},
        {"it fails", [](auto& producer) { producer->fail(std::make_exception_ptr(std::runtime_error("x"))); }},
        {"it lets go of its side unfinished", [](auto& producer) { producer.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<IntStream::Continuation> producer;
        auto stream = IntStream::make([&](const IntStream::Continuation& p) { producer = p; });
        stream.cancel();
        // The stream counts as ended as soon as cancel() returns, though the work has not even
        // started its thread yet.
        EXPECT_TRUE(producer->isTerminated());
        std::atomic<bool> ended{false};
        std::thread work([&] {
            producer->yield(1);  // ignored: the stream has ended
            // Set before the work ends, so that a return from waitUntilWorkEnded() implies it is
            // true. Set afterwards, it could still be false when the consumer looks.
            ended = true;
            c.end(producer);
        });
        stream.waitUntilWorkEnded();
        EXPECT_TRUE(ended);
        // Holds for the failing case too: a failure that comes after the cancel is not thrown at
        // the consumer.
        EXPECT_EQ(stream.next(), std::nullopt);
        work.join();
    }
}

// A full buffer holds its producer back: until the reader has taken half of it, or the
// stream ends, or the producer's own stop request ends the wait (which drops the event).
TEST(EventStream, AFullBufferHoldsTheProducerBack) {
    constexpr std::size_t capacity = 4;
    struct Case {
        const char* name;
        bool delivered;  // the waiting event gets into the stream
        std::function<void(IntStream&, std::stop_source&)> release;
    };
    const std::vector<Case> cases{
        {"the reader takes half", true,
         [](IntStream& stream, std::stop_source&) {
             EXPECT_EQ(stream.next(), 0);
             EXPECT_EQ(stream.next(), 1);
         }},
        {"the reader cancels", false, [](IntStream& stream, std::stop_source&) { stream.cancel(); }},
        {"the producer is told to stop", false, [](IntStream&, std::stop_source& stop) { stop.request_stop(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<IntStream::Continuation> producer;
        auto stream = IntStream::make([&](const IntStream::Continuation& p) { producer = p; },
                                      defaultEventWakeInterval, capacity);
        for (int i = 0; i < static_cast<int>(capacity); ++i) ASSERT_TRUE(producer->yield(i));
        // A token that is already stopped turns the wait into an immediate false, so the test can
        // prove the buffer is full without blocking. The -1 is dropped and must not show up in
        // `rest`.
        std::stop_source stopped;
        stopped.request_stop();
        EXPECT_FALSE(producer->yield(-1, stopped.get_token()));  // full: it would wait

        std::stop_source stop;
        std::optional<bool> delivered;
        // This thread may reach yield() before or after the release below, and each case gives the
        // same result in either order: there is room, the stream has ended, or the stop is already
        // requested.
        std::thread work([&] { delivered = producer->yield(4, stop.get_token()); });
        c.release(stream, stop);
        work.join();
        EXPECT_EQ(delivered, c.delivered);
        if (c.delivered) {
            // Without an end the loop below would block once the buffer is empty.
            producer->finish();
            std::vector<int> rest;
            while (auto value = stream.next()) rest.push_back(*value);
            // 0 and 1 went to the release step; 2 and 3 were still buffered, and the 4 that had
            // waited follows them.
            EXPECT_EQ(rest, (std::vector{2, 3, 4}));
        }
    }
}

TEST(EventStream, FinishedStreamDroppedUnreadIsNotACancel) {
    std::vector<StreamTermination> ends;
    {
        auto stream = IntStream::make([&](const IntStream::Continuation& c) {
            c.onTermination([&](StreamTermination how) { ends.push_back(how); });
            c.yield(1);
            c.finish();
        });
    }
    // The producer's finish was reported first, so dropping the stream with an unread event adds
    // no `cancelled` entry.
    EXPECT_EQ(ends, std::vector{StreamTermination::finished});
}

TEST(EventStream, StopRequestWakesABlockedReaderAndCancels) {
    std::atomic<bool> cancelled = false;
    auto stream = IntStream::make([&](const IntStream::Continuation& c) {
        c.onTermination([&](StreamTermination how) { cancelled = how == StreamTermination::cancelled; });
    });
    std::stop_source stop;
    // Shows that the reader is about to call next(), not that it is blocked already. A stop that
    // comes first gives the same result, as next() also heeds a token stopped beforehand.
    std::latch reading(1);
    // Starts with a value, so that nullopt at the end must have come from next().
    std::optional<int> got = 42;
    std::thread reader([&] {
        reading.count_down();
        got = stream.next(stop.get_token());
    });
    reading.wait();
    stop.request_stop();
    reader.join();
    EXPECT_EQ(got, std::nullopt);
    EXPECT_TRUE(cancelled);
}

TEST(EventStream, TerminationCallbackInstalledLateRunsAtOnce) {
    std::optional<StreamTermination> seen;
    auto stream = IntStream::make([&](const IntStream::Continuation& c) {
        c.finish();
        // The end has already happened, so the callback runs while it is being installed, with the
        // outcome the stream kept.
        c.onTermination([&](StreamTermination how) { seen = how; });
    });
    EXPECT_EQ(seen, StreamTermination::finished);
}

TEST(EventStream, EventsFromAnotherThreadArriveInOrder) {
    // Declared before the stream so that it is destroyed after it. If an assertion leaves the test
    // early, dropping the stream cancels it and frees a worker held back by a full buffer; in the
    // reverse order the join could wait forever.
    std::jthread worker;
    auto stream = IntStream::make([&](const IntStream::Continuation& c) {
        // Captures the continuation by value, because the thread goes on using it after make() has
        // returned.
        worker = std::jthread([c] {
            for (int i = 0; i < 50000; ++i) c.yield(i);
            c.finish();
        });
    });
    int expected = 0;
    while (auto value = stream.next()) ASSERT_EQ(*value, expected++);
    // The loop checks the order; this checks that no event is missing at the tail.
    EXPECT_EQ(expected, 50000);
}

}  // namespace
}  // namespace kavo

namespace kavo {
namespace {

TEST(EventStream, StopRequestCancelsEvenWithEventsBuffered) {
    std::optional<StreamTermination> seen;
    std::optional<EventStream<int>::Continuation> producer;
    auto stream = EventStream<int>::make([&](const EventStream<int>::Continuation& c) {
        c.onTermination([&](StreamTermination how) { seen = how; });
        producer = c;
    });
    for (int i = 0; i < 100; ++i) producer->yield(i);
    std::stop_source stop;
    stop.request_stop();
    // The stop wins over the 100 waiting events: the result is nullopt, not 0.
    EXPECT_EQ(stream.next(stop.get_token()), std::nullopt);
    EXPECT_EQ(seen, StreamTermination::cancelled);
    // Read without a token, the stream is still empty, so the stop discarded the events and did
    // not merely skip them for one call.
    EXPECT_EQ(stream.next(), std::nullopt);
}

// Events that come while the reader settles wait for it; an end of any kind wakes it at once.
TEST(EventStream, AnEndWakesAReaderThatIsLettingEventsGather) {
    enum class End { finish, fail, stop };
    for (End end : {End::finish, End::fail, End::stop}) {
        SCOPED_TRACE(static_cast<int>(end));
        std::optional<EventStream<int>::Continuation> producer;
        // With a wake interval of a minute, a reader that an end failed to wake would sleep past
        // the 30 seconds allowed below.
        auto stream = EventStream<int>::make([&](const EventStream<int>::Continuation& c) { producer = c; },
                                             std::chrono::seconds(60));
        std::stop_source stop;
        std::latch gotFirst(1);
        std::vector<int> got;
        bool threw = false;
        const auto start = std::chrono::steady_clock::now();
        std::thread reader([&] {
            try {
                while (auto value = stream.next(stop.get_token())) {
                    got.push_back(*value);
                    // Counts down for the first event alone; taking a latch below zero is
                    // undefined.
                    if (got.size() == 1) gotFirst.count_down();
                }
            } catch (const std::runtime_error&) {
                threw = true;
            }
        });
        producer->yield(1);  // the reader waits for it, so it wakes the reader
        // Makes sure the first event has been taken, so the second cannot be collected together
        // with it.
        gotFirst.wait();
        producer->yield(2);
        if (end == End::finish) producer->finish();
        if (end == End::fail) producer->fail(std::make_exception_ptr(std::runtime_error("boom")));
        if (end == End::stop) stop.request_stop();
        reader.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(threw, end == End::fail);
        // A stop may come before the second event is taken: it is dropped with the stream.
        if (end == End::stop) {
            EXPECT_EQ(got.front(), 1);
        } else {
            // Both finish and fail let the buffered 2 through before the end takes effect.
            EXPECT_EQ(got, (std::vector{1, 2}));
        }
    }
}

TEST(EventStream, CancelDropsAFailureNotYetRead) {
    // Starts out ended by a failure that next() would throw; the cancel discards it, so the read
    // gives a plain end.
    auto stream = EventStream<int>::failed(std::make_exception_ptr(std::runtime_error("boom")));
    stream.cancel();
    EXPECT_EQ(stream.next(), std::nullopt);
}

}  // namespace
}  // namespace kavo
