/*
 * Drives TaskManager with a scripted engine and checks slot limits, queue order, cancellation,
 * outcomes, history and callbacks. A test starts jobs through the manager, waits until the engine
 * has been called, and then yields events into that call's stream or ends it. What the job's
 * callbacks saw is collected in a Log or in promises, because they may run on other threads. Waits
 * on the engine or a Log have a time limit, while waitFor on the manager has none. Tests call
 * waitFor before they read a job's final record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Support/Cancellation.h"
#include "TaskManager.h"

namespace kavo {
namespace {

using State = TaskManager::TaskRecord::State;
using namespace std::chrono_literals;

// How long a test waits for something another thread must do before it calls the wait a
// failure. Only reached when the code under test is broken.
constexpr auto patience = 10s;

// An engine whose streams are driven by the test: every extract or compress call is
// recorded with the producer side of its stream, and the test yields, finishes or fails it.
class ScriptedEngine : public ArchiveEngine {
public:
    // Tests receive copies of this record. The continuations in a copy still drive the real
    // stream, but its ended field is a snapshot, so ask waitForEnd for the current state.
    struct Call {
        std::size_t index = 0;
        std::string name;  // the request's source (extraction) or destination (compression)
        std::optional<ExtractionStream::Continuation> extraction;
        std::optional<CompressionStream::Continuation> compression;
        std::optional<StreamTermination> ended;
    };

    // Streams yield this event as soon as they are created, before anyone reads.
    void yieldStartingAtOnce() { startAtOnce_ = true; }

    std::set<FormatType> supportedFormats() const override { return {FormatType::zip}; }
    std::vector<ArchiveEntry> list(const std::filesystem::path&, const std::optional<std::string>&,
                                   std::stop_token) override {
        return {};
    }

    ExtractionStream extract(const ExtractionRequest& request) override {
        // The lambda borrows request by reference, so it must run before extract returns.
        return ExtractionStream::make([&](const ExtractionStream::Continuation& c) {
            if (startAtOnce_) c.yield(ExtractionProgress::starting(1));  // before the test can see the call
            std::size_t index = begin(request.sourceURL.string(), [&](Call& call) { call.extraction = c; });
            // The handler keeps the index instead of a reference, since calls_ may move its
            // elements as it grows. It is registered after begin has released mutex_, because
            // settle takes the same lock.
            c.onTermination([this, index](StreamTermination how) { settle(index, how); });
        });
    }

    CompressionStream compress(const CompressionRequest& request) override {
        return CompressionStream::make([&](const CompressionStream::Continuation& c) {
            std::size_t index = begin(request.destinationURL.string(), [&](Call& call) { call.compression = c; });
            c.onTermination([this, index](StreamTermination how) { settle(index, how); });
        });
    }

    // Ends the call's stream normally or with `error`. The call counts as ended from here:
    // the stream's own end notice may come after its reader has already moved on.
    void finish(const Call& call) {
        // If the count dropped only with the stream's own notice, the next job could begin first,
        // and mostAtOnce would report 2 under a limit of 1.
        settle(call.index, StreamTermination::finished);
        // A call has exactly one of the two continuations set, depending on which method created
        // it.
        call.extraction ? call.extraction->finish() : call.compression->finish();
    }
    void fail(const Call& call, std::exception_ptr error) {
        settle(call.index, StreamTermination::finished);
        call.extraction ? call.extraction->fail(error) : call.compression->fail(error);
    }

    // Blocks until the engine has been called `index + 1` times; returns that call.
    Call waitForCall(std::size_t index) {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so a call that has already come returns at
        // once. begin wakes the waiter for later ones.
        if (!changed_.wait_for(lock, patience, [&] { return calls_.size() > index; })) {
            throw std::runtime_error("engine call " + std::to_string(index) + " never came");
        }
        return calls_[index];
    }

    StreamTermination waitForEnd(std::size_t index) {
        std::unique_lock lock(mutex_);
        // The size is tested first because the call may not exist yet, and indexing calls_ would
        // then be out of range.
        if (!changed_.wait_for(lock, patience, [&] { return calls_.size() > index && calls_[index].ended; })) {
            throw std::runtime_error("stream " + std::to_string(index) + " never ended");
        }
        // finish and fail both record finished, so a result of cancelled means that the reading
        // side gave up the stream.
        return *calls_[index].ended;
    }

    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> result;
        for (const auto& call : calls_) result.push_back(call.name);
        return result;
    }

    int mostAtOnce() const {
        std::lock_guard lock(mutex_);
        return mostActive_;
    }

private:
    // Records a call under the lock. fill stores the continuation before the call is added, so a
    // thread woken by waitForCall finds it usable.
    template <class Fill>
    std::size_t begin(std::string name, Fill fill) {
        std::lock_guard lock(mutex_);
        Call call{calls_.size(), std::move(name), {}, {}, {}};
        fill(call);
        calls_.push_back(std::move(call));
        // Keeps the highest count so far: with one call active and a maximum of 1, a second call
        // makes both 2, and the maximum stays 2 when either ends.
        mostActive_ = std::max(mostActive_, ++active_);
        changed_.notify_all();
        return calls_.size() - 1;
    }

    void settle(std::size_t index, StreamTermination how) {
        std::lock_guard lock(mutex_);
        // The first end wins. After finish the stream's own notice arrives here as well, and
        // without this check active_ would be lowered twice for one call.
        if (calls_[index].ended) return;
        calls_[index].ended = how;
        --active_;
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    int active_ = 0;
    int mostActive_ = 0;
    // Read without the lock, so it must be set before the first job starts.
    bool startAtOnce_ = false;
};

// A thread-safe list of what callbacks saw.
class Log {
public:
    void add(std::string entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
        }
        added_.notify_all();
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Waits for an exact entry, which may already be there. Tests use it to know that a callback
    // has run before they check what has not happened.
    void waitFor(const std::string& entry) {
        std::unique_lock lock(mutex_);
        if (!added_.wait_for(lock, patience, [&] {
                return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
            })) {
            throw std::runtime_error("never logged: " + entry);
        }
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> entries_;
};

// The name becomes the source path, which the engine records as the call's name. That is how a
// test tells which job an engine call belongs to.
ExtractionRequest extraction(const std::string& name) {
    ExtractionRequest request;
    request.sourceURL = name;
    request.destinationURL = "/tmp/out";
    return request;
}

std::string describe(const ExtractionProgress& event) {
    // Of the event payloads, just the entry's path goes into the text, so the size given to
    // starting does not matter to the log checks.
    if (auto* started = event.as<ExtractionProgress::EntryStarted>()) return "entry " + started->path;
    if (event.is<ExtractionProgress::Starting>()) return "starting";
    if (event.is<ExtractionProgress::Completed>()) return "completed";
    return "other";
}

class TaskManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();

    // Runs an extraction named `name` whose events and slot notice go into `log` as "name: ...".
    std::string start(TaskManager& manager, const std::string& name, Log& log,
                      TaskManager::JobCallbacks callbacks = {}) {
        // A test that passes its own slot callback replaces this log entry. The log is captured by
        // reference and must outlive the job's callbacks, while the name is copied.
        if (!callbacks.onSlotTaken) callbacks.onSlotTaken = [&log, name] { log.add(name + ": slot"); };
        auto onProgress = [&log, name](const ExtractionProgress& e) { log.add(name + ": " + describe(e)); };
        return manager.run(name, engine, extraction(name), onProgress, std::move(callbacks));
    }

    // Returns a copy of the record as it is now, so a test that wants a later state has to ask
    // again.
    static TaskManager::TaskRecord recordOf(const TaskManager& manager, const std::string& id) {
        for (const auto& record : manager.history()) {
            if (record.id == id) return record;
        }
        throw std::runtime_error("no record " + id);
    }

    // Ends an extraction the normal way, with the completed event before the stream's end. It must
    // not be given a compression call, which has no extraction continuation.
    void complete(const ScriptedEngine::Call& call) {
        call.extraction->yield(ExtractionProgress::completed());
        engine->finish(call);
    }
};

TEST_F(TaskManagerTest, LimitsBelowOneAllowOneJobAndTwoAllowsTwo) {
    for (auto [given, allowed] : {std::pair{0, 1}, {-3, 1}, {1, 1}, {2, 2}}) {
        SCOPED_TRACE("limit " + std::to_string(given));
        // A new engine for each round restarts the call indexes and the highest count.
        engine = std::make_shared<ScriptedEngine>();
        TaskManager manager(given);
        Log log;
        std::vector<std::string> ids;
        // Starts one job more than the limit allows: a limit of 2 gives job0, job1 and job2.
        for (int i = 0; i <= allowed; ++i) ids.push_back(start(manager, "job" + std::to_string(i), log));
        for (int i = 0; i < allowed; ++i) engine->waitForCall(i);
        // The last job has no thread yet: it can only start when a slot is given back.
        EXPECT_EQ(engine->names().size(), static_cast<std::size_t>(allowed));
        // A waiting job does not count as running, so three jobs under a limit of 2 give 2 here.
        EXPECT_EQ(manager.runningCount(), allowed);

        complete(engine->waitForCall(0));
        // Ending call 0 frees the slot that lets the extra job reach the engine. Its index equals
        // the limit, since indexes start at 0.
        complete(engine->waitForCall(allowed));
        // With a limit of 2 this ends call 1, which was still active beside call 2. With a limit
        // of 1 nothing is left to end.
        for (int i = 1; i < allowed; ++i) complete(engine->waitForCall(i));
        for (const auto& id : ids) manager.waitFor(id);
        EXPECT_EQ(engine->mostAtOnce(), allowed);
        EXPECT_EQ(manager.runningCount(), 0);
    }
}

TEST_F(TaskManagerTest, LimitOfTwoHandsSlotsOverInArrivalOrder) {
    TaskManager manager(2);
    Log log;
    auto first = start(manager, "a", log);
    auto second = start(manager, "b", log);
    auto third = start(manager, "c", log);
    auto a = engine->waitForCall(0);
    auto b = engine->waitForCall(1);
    if (a.name != "a") std::swap(a, b);  // the first two start together, in either order
    auto fourth = start(manager, "d", log);  // arrives while "c" waits
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(b.name, "b");
    EXPECT_EQ(engine->names().size(), 2u);

    // Ending the second job while the first still runs frees a single slot, which must go to "c"
    // although "d" is waiting too.
    complete(b);
    auto c = engine->waitForCall(2);
    EXPECT_EQ(c.name, "c");
    EXPECT_EQ(engine->names().size(), 3u);

    // A failed job must give its slot back just as a completed one does.
    engine->fail(a, std::make_exception_ptr(ArchiveError::corruptArchive()));
    auto d = engine->waitForCall(3);
    EXPECT_EQ(d.name, "d");
    complete(c);
    complete(d);
    for (const auto& id : {first, second, third, fourth}) manager.waitFor(id);
    EXPECT_EQ(engine->mostAtOnce(), 2);
    EXPECT_EQ(recordOf(manager, first).state.kind, State::Kind::failed);
    EXPECT_EQ(recordOf(manager, third).state, State::completed());
}

TEST_F(TaskManagerTest, WaitingJobRunsBeforeJobsStartedAsTheSlotIsGivenBack) {
    TaskManager manager(1);
    Log log;
    // The promises carry the ids of jobs started inside callbacks back to the test thread.
    std::promise<std::string> duringLastEvent, afterEnd;
    auto first = manager.run(
        "first", engine, extraction("first"),
        [&](const ExtractionProgress&) { duringLastEvent.set_value(start(manager, "duringLastEvent", log)); },
        {.onCompletion = [&](const TaskManager::TaskRecord&) { afterEnd.set_value(start(manager, "afterEnd", log)); }});
    auto running = engine->waitForCall(0);
    auto waiting = start(manager, "waiting", log);

    // Both new jobs arrive while "waiting" waits: one from the running job's last event,
    // one from its completion callback, which comes after the slot was handed on.
    complete(running);
    // The engine calls show the queue order. Each job is completed before the next call is
    // awaited, because the single slot has to come free first.
    EXPECT_EQ(engine->waitForCall(1).name, "waiting");
    complete(engine->waitForCall(1));
    EXPECT_EQ(engine->waitForCall(2).name, "duringLastEvent");
    complete(engine->waitForCall(2));
    EXPECT_EQ(engine->waitForCall(3).name, "afterEnd");
    complete(engine->waitForCall(3));
    for (const auto& id : {first, waiting, duringLastEvent.get_future().get(), afterEnd.get_future().get()}) {
        manager.waitFor(id);
        EXPECT_EQ(recordOf(manager, id).state, State::completed());
    }
    EXPECT_EQ(engine->mostAtOnce(), 1);
}

TEST_F(TaskManagerTest, WaitForReleasesEveryWaiterOnlyOnceTheRecordHasEnded) {
    TaskManager manager(1);
    Log log;
    manager.waitFor("00000000-0000-4000-8000-000000000000");  // unknown: returns at once

    auto id = start(manager, "job", log);
    auto call = engine->waitForCall(0);
    // The latch holds the test until both threads are running, so that the job normally ends while
    // they wait.
    std::latch waiting(2);
    std::vector<State> seen(2);
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&, i] {
            waiting.count_down();
            manager.waitFor(id);
            // Each waiter reads the record straight after waitFor returns. Had it been released
            // too early, it would see the running state here.
            seen[i] = recordOf(manager, id).state;
        });
    }
    waiting.wait();
    complete(call);
    waiters.clear();  // joins
    EXPECT_EQ(seen, (std::vector<State>{State::completed(), State::completed()}));

    manager.waitFor(id);  // already ended: returns at once
}

TEST_F(TaskManagerTest, OutcomeFollowsHowTheStreamEnded) {
    struct Case {
        std::string name;
        std::function<void(ScriptedEngine&, const ScriptedEngine::Call&)> end;
        State state;
        std::optional<ArchiveError> failure;
    };
    // Taking the error by its own type keeps that type in the exception pointer, so the manager
    // can tell an ArchiveError or a CancellationError from a plain runtime_error.
    auto failWith = [](auto error) {
        return [error](ScriptedEngine& e, const ScriptedEngine::Call& c) { e.fail(c, std::make_exception_ptr(error)); };
    };
    const std::vector<Case> cases = {
        {"finished", [](ScriptedEngine& e, const ScriptedEngine::Call& c) { e.finish(c); }, State::completed(),
         std::nullopt},
        {"wrongPassword", failWith(ArchiveError::wrongPassword()), State::failed("ArchiveError.wrongPassword"),
         ArchiveError::wrongPassword()},
        {"ioError", failWith(ArchiveError::ioError("disk gone")), State::failed("ArchiveError.ioError(disk gone)"),
         ArchiveError::ioError("disk gone")},
        {"other", failWith(std::runtime_error("socket closed")), State::failed("socket closed"), std::nullopt},
        {"platformCancel", failWith(CancellationError()), State::cancelled(), std::nullopt},
        // The service's cancellation is an ordinary failure here, not the in-process kind.
        {"remoteCancel", failWith(ArchiveError::cancelled()), State::failed("ArchiveError.cancelled"),
         ArchiveError::cancelled()},
    };
    // One slot per case lets them all run together, so no case has to wait for another to end.
    TaskManager manager(static_cast<int>(cases.size()));
    Log log;
    std::vector<std::string> ids;
    for (const auto& c : cases) ids.push_back(start(manager, c.name, log));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto call = engine->waitForCall(i);
        // The jobs reach the engine in no fixed order, so the case is found by name. The names
        // must therefore be unique.
        auto& c = *std::find_if(cases.begin(), cases.end(), [&](const Case& k) { return k.name == call.name; });
        // The event goes out before the end, so jobs that fail or are cancelled by their engine
        // must still deliver it.
        call.extraction->yield(ExtractionProgress::entryStarted(c.name));
        c.end(*engine, call);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        manager.waitFor(ids[i]);
        auto record = recordOf(manager, ids[i]);
        EXPECT_EQ(record.state, cases[i].state);
        EXPECT_EQ(record.failure, cases[i].failure);
    }
    // Every job passed its event on, whatever its end.
    auto entries = log.entries();
    // The pattern with the colon picks out entry events and skips the slot notices in the same
    // log.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& e) { return e.find(": entry ") != std::string::npos; }),
              static_cast<long>(cases.size()));
}

TEST_F(TaskManagerTest, CancellingARunningJobStopsItsStream) {
    TaskManager manager(2);
    Log log;
    auto id = start(manager, "job", log);
    auto call = engine->waitForCall(0);
    call.extraction->yield(ExtractionProgress::entryStarted("one"));
    manager.cancel("not-a-job");  // no effect on anything
    manager.cancel(id);
    // The test has not ended the stream itself, so this result can only come from the job letting
    // go of it.
    EXPECT_EQ(engine->waitForEnd(0), StreamTermination::cancelled);
    call.extraction->yield(ExtractionProgress::entryStarted("two"));  // after the end: dropped
    manager.waitFor(id);
    EXPECT_EQ(recordOf(manager, id).state, State::cancelled());
    EXPECT_EQ(recordOf(manager, id).failure, std::nullopt);
    auto entries = log.entries();
    // Nothing is said about "entry one", because the cancel may overtake its delivery.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "job: entry two"), 0);
    manager.cancel(id);  // ended: no effect
    EXPECT_EQ(recordOf(manager, id).state, State::cancelled());
}

TEST_F(TaskManagerTest, CancelThatComesAfterTheEngineFinishedStillCancels) {
    TaskManager manager(1);
    // inCallback tells the test that the job is inside its first callback, and release keeps it
    // there until the cancel has been made.
    std::latch inCallback(1), release(1);
    // A plain int is enough: it is changed in the job's callback and read here after waitFor has
    // returned.
    int delivered = 0;
    auto id = manager.run("job", engine, extraction("job"), [&](const ExtractionProgress&) {
        if (++delivered == 1) {
            inCallback.count_down();
            release.wait();
        }
    });
    auto call = engine->waitForCall(0);
    call.extraction->yield(ExtractionProgress::entryStarted("a"));
    inCallback.wait();
    // The engine is done with everything buffered before the job reads on.
    call.extraction->yield(ExtractionProgress::completed());
    engine->finish(call);
    // The order matters. The stream has already finished, and the job is still held, so it must
    // notice the cancel before it reads the buffered completed event.
    manager.cancel(id);
    release.count_down();
    manager.waitFor(id);
    EXPECT_EQ(recordOf(manager, id).state, State::cancelled());
    // The completed event was in the buffer but must not be delivered after the cancel.
    EXPECT_EQ(delivered, 1);
}

TEST_F(TaskManagerTest, JobCancelledWhileWaitingKeepsItsPlaceAndSeesTheCancelAtOnce) {
    // Each stream then holds an event from the start, so a cancelled job that read even once would
    // leave "cancelled: starting" in the log.
    engine->yieldStartingAtOnce();
    TaskManager manager(1);
    Log log;
    auto running = start(manager, "running", log);
    auto cancelled = start(manager, "cancelled", log);
    auto after = start(manager, "after", log);
    auto first = engine->waitForCall(0);
    manager.cancel(cancelled);
    // Cancelling a waiting job neither calls the engine nor frees a slot, so the first call is
    // still the only one.
    EXPECT_EQ(engine->names().size(), 1u);
    complete(first);

    // Its turn comes before "after": the engine is called and is told to stop at once.
    EXPECT_EQ(engine->waitForCall(1).name, "cancelled");
    EXPECT_EQ(engine->waitForEnd(1), StreamTermination::cancelled);
    EXPECT_EQ(engine->waitForCall(2).name, "after");
    complete(engine->waitForCall(2));
    for (const auto& id : {running, cancelled, after}) manager.waitFor(id);
    EXPECT_EQ(recordOf(manager, cancelled).state, State::cancelled());
    // The cancelled job takes its slot and reports that, but passes on no event before "after"
    // gets its turn.
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"running: slot", "running: starting", "running: completed",
                                                      "cancelled: slot", "after: slot", "after: starting",
                                                      "after: completed"}));
}

TEST_F(TaskManagerTest, HistoryKeepsEveryJobInStartOrder) {
    TaskManager manager(3);
    Log log;
    auto before = std::chrono::system_clock::now();
    // Elements in braces are evaluated from left to right, so the start order is fixed. Two jobs
    // share a label to show that the id, not the label, tells them apart.
    std::vector<std::string> ids = {start(manager, "x.zip", log), start(manager, "y.zip", log),
                                    start(manager, "x.zip", log)};
    for (std::size_t i = 0; i < 3; ++i) {
        auto call = engine->waitForCall(i);
        // The calls may arrive in another order than the starts, so the failing job is chosen by
        // name and not by index.
        if (call.name == "y.zip") {
            engine->fail(call, std::make_exception_ptr(ArchiveError::passwordRequired()));
        } else {
            complete(call);
        }
    }
    for (const auto& id : ids) manager.waitFor(id);
    // Cancelling a job that has ended must leave its completed record unchanged, as checked below.
    manager.cancel(ids[0]);

    auto history = manager.history();
    ASSERT_EQ(history.size(), 3u);
    // A version 4 UUID in capitals: the third group starts with 4 and the fourth with 8, 9, A or
    // B.
    const std::regex uuid4("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(history[i].id, ids[i]);
        EXPECT_TRUE(std::regex_match(history[i].id, uuid4)) << history[i].id;
        // The first record is compared with the time taken before any start, and each later one
        // with the record before it. Equal times are allowed.
        EXPECT_GE(history[i].startedAt, i ? history[i - 1].startedAt : before);
    }
    EXPECT_NE(ids[0], ids[2]);
    EXPECT_EQ(history[0].label, "x.zip");
    EXPECT_EQ(history[1].label, "y.zip");
    EXPECT_EQ(history[0].state, State::completed());
    EXPECT_EQ(history[1].failure, ArchiveError::passwordRequired());
    EXPECT_EQ(history[2].state, State::completed());
}

TEST_F(TaskManagerTest, SlotNoticeComesWhenTheSlotIsTakenAndBeforeTheFirstEvent) {
    engine->yieldStartingAtOnce();
    TaskManager manager(1);
    Log log;
    auto first = start(manager, "first", log);
    auto second = start(manager, "second", log);
    auto call = engine->waitForCall(0);
    call.extraction->yield(ExtractionProgress::entryStarted("e"));
    // Once this entry is logged the first job surely holds the slot, so a missing notice for the
    // second job means something.
    log.waitFor("first: entry e");
    auto entries = log.entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "second: slot"), 0);
    // A job that waits for a slot is already recorded as running; the records show no separate
    // waiting state here.
    EXPECT_EQ(recordOf(manager, second).state, State::running());

    complete(call);
    complete(engine->waitForCall(1));
    manager.waitFor(first);
    manager.waitFor(second);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"first: slot", "first: starting", "first: entry e",
                                                      "first: completed", "second: slot", "second: starting",
                                                      "second: completed"}));
}

TEST_F(TaskManagerTest, CompletionCallbackGetsTheWrittenRecordAfterTheSlotWasGivenBack) {
    TaskManager manager(1);
    struct Seen {
        TaskManager::TaskRecord record;
        State inHistory;
        // Starts at -1, a count that cannot occur, so an unfilled value is not mistaken for 0.
        int running = -1;
    };
    std::promise<Seen> seen;
    auto id = manager.run("job", engine, extraction("job"), {},
                     {.onCompletion = [&](const TaskManager::TaskRecord& record) {
                          // If the job were marked as ended only after this callback, the call
                          // would wait for itself and never return.
                          manager.waitFor(record.id);  // its own end: returns at once
                          seen.set_value({record, recordOf(manager, record.id).state, manager.runningCount()});
                      }});
    engine->fail(engine->waitForCall(0), std::make_exception_ptr(ArchiveError::wrongPassword()));
    auto got = seen.get_future().get();
    EXPECT_EQ(got.record.id, id);
    EXPECT_EQ(got.record.label, "job");
    EXPECT_EQ(got.record.state, State::failed("ArchiveError.wrongPassword"));
    EXPECT_EQ(got.record.failure, ArchiveError::wrongPassword());
    EXPECT_EQ(got.inHistory, got.record.state);
    // A count of 0 seen from inside the callback shows that the slot was given back before it ran.
    EXPECT_EQ(got.running, 0);
}

TEST_F(TaskManagerTest, CompressionJobsReportTheirEvents) {
    TaskManager manager(2);
    // No lock is needed, because the vector is read only after waitFor has returned.
    std::vector<CompressionProgress> events;
    std::atomic<int> slots = 0;
    CompressionRequest request;
    request.sourceURLs = {"/tmp/a"};
    request.destinationURL = "Archive.7z";
    auto id = manager.run("Archive.7z", engine, request,
                          [&](const CompressionProgress& e) { events.push_back(e); },
                          {.onSlotTaken = [&] { ++slots; }});
    // For a compression the engine records the destination as the call's name, not the source.
    auto call = engine->waitForCall(0);
    EXPECT_EQ(call.name, "Archive.7z");
    call.compression->yield(CompressionProgress::starting());
    call.compression->yield(CompressionProgress::progress(5, 10));
    call.compression->yield(CompressionProgress::completed());
    engine->finish(call);
    manager.waitFor(id);
    EXPECT_EQ(events, (std::vector{CompressionProgress::starting(), CompressionProgress::progress(5, 10),
                                   CompressionProgress::completed()}));
    EXPECT_EQ(slots, 1);
    EXPECT_EQ(recordOf(manager, id).state, State::completed());
}

TEST_F(TaskManagerTest, ThrowingProgressCallbackFailsItsJobOnly) {
    TaskManager manager(2);
    auto id = manager.run("job", engine, extraction("job"),
                          [](const ExtractionProgress&) { throw std::runtime_error("callback broke"); });
    auto call = engine->waitForCall(0);
    call.extraction->yield(ExtractionProgress::starting(1));
    // The test never ends this stream, so a result of cancelled shows that the job dropped it when
    // its callback threw.
    EXPECT_EQ(engine->waitForEnd(0), StreamTermination::cancelled);  // the stream is released
    manager.waitFor(id);
    // The exception's own text becomes the reason in the record, as for a failure that comes from
    // the engine.
    EXPECT_EQ(recordOf(manager, id).state, State::failed("callback broke"));
}

TEST_F(TaskManagerTest, DestructionStopsRunningJobsAndDropsWaitingOnes) {
    Log log;
    // These are declared outside the inner block so that they outlive the manager, whose
    // destruction can still lead to callbacks.
    std::promise<State> runningEnd;
    std::atomic<bool> droppedCalledBack = false;
    {
        TaskManager manager(1);
        manager.run("running", engine, extraction("running"), {},
                    {.onCompletion = [&](const TaskManager::TaskRecord& r) { runningEnd.set_value(r.state); }});
        start(manager, "waiting", log,
              {.onSlotTaken = [&] { droppedCalledBack = true; },
               .onCompletion = [&](const TaskManager::TaskRecord&) { droppedCalledBack = true; }});
        // Makes sure the first job is in the engine before the manager is destroyed, so there is a
        // running stream to stop.
        engine->waitForCall(0);
    }
    EXPECT_EQ(engine->waitForEnd(0), StreamTermination::cancelled);
    // The running job still gets its completion callback, with a cancelled record, although its
    // manager is being destroyed.
    EXPECT_EQ(runningEnd.get_future().get(), State::cancelled());
    // The waiting job never reached the engine, and neither of its callbacks was called.
    EXPECT_EQ(engine->names(), std::vector<std::string>{"running"});
    EXPECT_FALSE(droppedCalledBack);
}

}  // namespace
}  // namespace kavo
