/*
 * Exercises the client proxy and its connection provider against scripted engines living in the
 * same process, so calls, replies and events cross a socket pair without any child process. A
 * launch adds a new scripted engine to the host, which records the requests that reach it in
 * arrival order, and tests name a request by its index in that record. With a usable 7zz, index 0
 * is the configure line, so the first real request sits at index 1. Messages are handled
 * asynchronously, so tests wait on recorded requests, scheduled drains or log lines, and use an
 * extra listing as a fence. Success drains run only when a test releases them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogLines.h"
#include "Support/Cancellation.h"
#include "XPC/EngineDTO.h"
#include "XPC/EngineEndpoints.h"
#include "XPC/EngineWire.h"
#include "XPCConnectionProvider.h"
#include "XPCEngineProxy.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

// A scripted engine end: records every request it gets, in order, and holds on to the
// replies of extractions and compressions until the test answers them.
struct ScriptedEngine final : EngineXPCProtocol {
    // Guards seen and replies; changed is signalled after either has grown.
    std::mutex mutex;
    std::condition_variable changed;
    // One line per request, the verb, a space and the argument, as in "extract <task id>";
    // taskID() cuts at the first space.
    std::vector<std::string> seen;
    std::map<std::string, TaskReply> replies;
    // Answers at once with an empty listing by default, which lets a list call serve as a fence.
    // The reply is passed by reference so that a test can move it out and answer later.
    std::function<void(ListReply&)> answerList = [](ListReply& r) { r(encodeListing({}), std::nullopt); };
    // Sends events back over the connection the requests came in on; the launcher sets it before
    // that connection starts delivering.
    std::shared_ptr<EngineEventSink> events;

    void note(std::string text) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(std::move(text));
        }
        changed.notify_all();
    }
    // Waits until `count` requests have arrived.
    std::vector<std::string> awaitSeen(std::size_t count) {
        std::unique_lock lock(mutex);
        // More than count requests may have arrived by the time this wakes, and the copy returned
        // holds them all. Comparing it whole also checks that nothing extra had come.
        changed.wait(lock, [&] { return seen.size() >= count; });
        return seen;
    }
    // Hands the reply over and forgets it, so a second call for the same id would wait forever.
    // The test invokes the reply after the mutex has been released.
    TaskReply takeReply(const std::string& taskID) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return replies.count(taskID) > 0; });
        auto reply = std::move(replies.at(taskID));
        replies.erase(taskID);
        return reply;
    }

    // Leaves no line in seen, so a version call would not shift the request indexes.
    void version(VersionReply reply) override { reply("v"); }
    void configure(std::string path) override { note("configure " + path); }
    void list(fs::path url, std::optional<std::string>, ListReply reply) override {
        // Recorded before the answer, so once a client's list call has returned its line is
        // already in seen.
        note("list " + url.native());
        answerList(reply);
    }
    void extract(std::string taskID, Bytes, TaskReply reply) override { hold("extract", taskID, std::move(reply)); }
    void compress(std::string taskID, Bytes, TaskReply reply) override { hold("compress", taskID, std::move(reply)); }
    void cancel(std::string taskID) override { note("cancel " + taskID); }

    void hold(const char* what, const std::string& taskID, TaskReply reply) {
        {
            std::lock_guard lock(mutex);
            // Stored before note() runs, because note() gives the only wake-up. In the other order
            // takeReply() could check, find nothing, and sleep through the emplace; a test that
            // has seen the line can also count on the reply being there.
            replies.emplace(taskID, std::move(reply));
        }
        note(std::string(what) + " " + taskID);
    }
};

// Starts a scripted engine per launch, over a socket pair, in this process.
struct EngineHost {
    struct Engine {
        // Declared before the connection, so the connection is destroyed first and the service is
        // still there while it goes.
        std::shared_ptr<ScriptedEngine> service = std::make_shared<ScriptedEngine>();
        std::unique_ptr<XPCConnection> connection;
    };
    std::mutex mutex;
    // In launch order and never shortened, so index i stays the i-th launch even after a crash,
    // and references given out by engine() hold for the host's lifetime.
    std::deque<Engine> engines;
    // While true a launch throws before adding an engine, so launched() does not count the
    // attempt.
    bool refuse = false;

    EngineLauncher launcher() {
        // Captures the host by pointer, so the host must outlive any provider holding this
        // launcher.
        return [this] {
            std::lock_guard lock(mutex);
            // The error's what() joins this text with the message for ENOENT, giving "无法启动
            // /nowhere/kavo-engine: No such file or directory", which a test below compares in
            // full.
            if (refuse) throw std::system_error(ENOENT, std::generic_category(), "无法启动 /nowhere/kavo-engine");
            auto [ours, theirs] = XPCConnection::socketPair();
            Engine& engine = engines.emplace_back();
            engine.connection = std::make_unique<XPCConnection>(std::move(theirs), ConnectionRole::engine, engineWireSchema());
            // Must be in place before resume(), since requests can arrive from then on and a test
            // may send events as soon as it has seen one.
            engine.service->events = std::make_shared<RemoteEventSink>(engine.connection->sender(), nullptr);
            engine.connection->resume(exportEngineService(engine.service));
            return EngineHandle{std::move(ours), {}, 0};  // no process of its own
        };
    }
    ScriptedEngine& engine(std::size_t i) {
        // Covers only the lookup; the service returned has its own mutex. An index not launched
        // yet throws std::out_of_range instead of waiting.
        std::lock_guard lock(mutex);
        return *engines.at(i).service;
    }
    std::size_t launched() {
        std::lock_guard lock(mutex);
        return engines.size();
    }
    // As a crash looks from the application: the engine's end of the socket goes.
    void crash(std::size_t i) {
        std::lock_guard lock(mutex);
        // Only the connection is closed; the entry stays, so what the engine had recorded can
        // still be read.
        engines.at(i).connection->close();
    }
    void send(std::size_t i, const std::string& taskID, const EngineEventDTO& event) {
        // Returns without waiting for the client to handle the event. A listing made afterwards on
        // the same connection returns only once the event has been dealt with.
        engine(i).events->event(taskID, encodeRecord(event), {});
    }
};

// Drains run when the test says so.
struct ManualScheduler {
    std::mutex mutex;
    std::condition_variable scheduled;
    std::vector<std::function<void()>> due;
    XPCEngineProxy::Scheduler scheduler() {
        return [this](std::chrono::milliseconds delay, std::function<void()> action) {
            // Holds the proxy to its drainDelay for every drain, though no test actually waits
            // that long.
            EXPECT_EQ(delay, std::chrono::milliseconds(100));
            {
                std::lock_guard lock(mutex);
                due.push_back(std::move(action));
            }
            scheduled.notify_all();
        };
    }
    // Waits for `count` drains to be scheduled (their replies to arrive).
    void awaitDue(std::size_t count = 1) {
        std::unique_lock lock(mutex);
        scheduled.wait(lock, [&] { return due.size() >= count; });
    }
    // Runs the drains once one is due.
    void runAll() {
        // Blocks until at least one drain is scheduled. A test with two streams calls awaitDue(2)
        // first, or the second drain might be left behind.
        awaitDue();
        std::vector<std::function<void()>> actions;
        {
            std::lock_guard lock(mutex);
            // Taken out under the lock and run without it, so an action may schedule another one
            // without deadlocking; that one waits for the next runAll().
            actions.swap(due);
        }
        for (auto& action : actions) action();
    }
};

// A temporary lib/kavo folder, optionally with an executable bin/7zz.
struct ContentsFolder {
    fs::path root;
    // Without a mode the folder stays empty, with no bin in it. With one, bin/7zz exists and has
    // exactly those permissions.
    explicit ContentsFolder(std::optional<fs::perms> sevenZipMode) {
        char pattern[] = "/tmp/kavo-contents-XXXXXX";
        // mkdtemp fills in the X characters of pattern in place, which is why it is a writable
        // array and not a literal.
        root = ::mkdtemp(pattern);
        if (sevenZipMode) {
            fs::create_directories(root / "bin");
            std::ofstream(root / "bin" / "7zz") << "#!/bin/sh\n";
            // Set after the file is written and replacing its whole mode, so the umask has no say
            // in whether it is executable.
            fs::permissions(root / "bin" / "7zz", *sevenZipMode);
        }
    }
    ~ContentsFolder() { fs::remove_all(root); }
};

// The host, log and drains are declared before the provider and proxy, whose callbacks point into
// them, so they are destroyed last.
struct EngineClient : ::testing::Test {
    EngineHost host;
    test::LogLines log;
    ManualScheduler drains;
    ContentsFolder contents{fs::perms::owner_all};
    std::shared_ptr<XPCConnectionProvider> provider;
    std::unique_ptr<XPCEngineProxy> proxy;

    void SetUp() override { start(contents.root); }
    // Can be called again within a test to change the folder. The proxy goes first because it
    // shares ownership of the provider: both must let go before the old connection is closed.
    // Engines already launched keep their index in the host.
    void start(std::optional<fs::path> folder) {
        proxy.reset();
        provider.reset();
        XPCConnectionProvider::Options options;
        options.launcher = host.launcher();
        options.contentsFolder = folder;
        // Makes an empty folder really mean no 7zz, instead of falling back to whatever is
        // installed beside the test program.
        options.locateContentsFolder = false;
        options.log = log.sink();
        provider = std::make_shared<XPCConnectionProvider>(options);
        proxy = std::make_unique<XPCEngineProxy>(provider, drains.scheduler());
    }
    void TearDown() override {
        proxy.reset();
        provider.reset();
    }
    static ExtractionRequest extraction() {
        ExtractionRequest request;
        request.sourceURL = "/tmp/a.zip";
        request.destinationURL = "/tmp/a";
        return request;
    }
    // The task id of the n-th request (counting from 0) that reached engine `engine`.
    std::string taskID(std::size_t engine, std::size_t n) {
        // Counts every recorded line, configure, list and cancel included. For n = 1 it waits for
        // two lines, and from "extract ABC" it returns "ABC".
        auto seen = host.engine(engine).awaitSeen(n + 1);
        auto line = seen.at(n);
        return line.substr(line.find(' ') + 1);
    }
};

TEST_F(EngineClient, TheEngineStartsOnDemandAndHearsOf7zzFirst) {
    // Building the provider and the proxy starts nothing; the listing below does.
    EXPECT_EQ(host.launched(), 0u);
    proxy->list("/tmp/a.zip", std::nullopt);
    ASSERT_EQ(host.launched(), 1u);
    EXPECT_EQ(host.engine(0).awaitSeen(2),
              (std::vector<std::string>{"configure " + (contents.root / "bin" / "7zz").native(), "list /tmp/a.zip"}));
    EXPECT_TRUE(log.taken().empty());
}

TEST_F(EngineClient, Without7zzNothingIsConfiguredAndNothingLogged) {
    ContentsFolder notExecutable(fs::perms::owner_read | fs::perms::owner_write);
    ContentsFolder empty(std::nullopt);
    ContentsFolder directory(std::nullopt);
    fs::create_directories(directory.root / "bin" / "7zz");
    // In order: a 7zz without the execute bit, no bin at all, a directory named 7zz, and no
    // folder.
    std::vector<std::optional<fs::path>> folders{notExecutable.root, empty.root, directory.root, std::nullopt};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // The provider made by SetUp has launched nothing, and each round launches once, so round
        // i talks to engine i.
        start(folders[i]);
        // Closing the previous round's connection has written its end to the log, which must not
        // count against this round.
        log.clear();
        proxy->list("/tmp/a.zip", std::nullopt);
        EXPECT_EQ(host.engine(i).awaitSeen(1), std::vector<std::string>{"list /tmp/a.zip"});
        EXPECT_EQ(provider->sevenZipPath(), std::nullopt);
        // (Closing a connection later logs its end; nothing else is ever written.)
        EXPECT_TRUE(log.taken().empty());
    }
}

TEST_F(EngineClient, ListingRepliesBecomeEntriesOrErrors) {
    // The half second checks that fractional timestamps survive encoding and decoding.
    ArchiveEntry entry{"docs/a.txt", 120, false, false, false, Timestamp(std::chrono::duration<double>(90.5))};
    struct Case {
        const char* name;
        std::function<void(ListReply&)> answer;
        std::optional<ArchiveError> error;
    };
    std::vector<Case> cases{
        {"listing", [&](ListReply& r) { r(encodeListing({entry}), std::nullopt); }, std::nullopt},
        {"error", [](ListReply& r) { r(std::nullopt, XPCErrorBox::nsError(ArchiveError::wrongPassword())); }, ArchiveError::wrongPassword()},
        {"neither", [](ListReply& r) { r(std::nullopt, std::nullopt); }, ArchiveError::internalError("list 响应损坏")},
        {"not a listing", [](ListReply& r) { r(Bytes{'{', '}'}, std::nullopt); }, ArchiveError::internalError("list 响应损坏")},
        {"error without a record", [](ListReply& r) { r(std::nullopt, RemoteError{"other", 7, {}}); },
         ArchiveError::internalError("操作无法完成（other 错误 7）")},
        {"never answered", [](ListReply&) {}, ArchiveError::internalError("请求未应答")},
    };
    // Launches engine 0; without it, host.engine(0) would throw in the loop below.
    proxy->list("/tmp/warm-up.zip", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.engine(0).answerList = c.answer;
        try {
            auto entries = proxy->list("/tmp/a.zip", std::nullopt);
            // Returning normally is right only for the case without an expected error; the catch
            // below fails in the opposite situation, as an empty optional never equals the error
            // caught.
            EXPECT_FALSE(c.error);
            EXPECT_EQ(entries, std::vector<ArchiveEntry>{entry});
        } catch (const ArchiveError& e) {
            EXPECT_EQ(std::optional<ArchiveError>(e), c.error);
        }
    }
}

TEST_F(EngineClient, AStopRequestEndsTheWaitForAListing) {
    std::shared_ptr<ListReply> held;
    std::promise<void> arrived;
    proxy->list("/tmp/warm-up.zip", std::nullopt);
    host.engine(0).answerList = [&](ListReply& r) {
        // Moved out so that the reply outlives the engine's list() call; left there it would go
        // unanswered and end the listing with an error before the stop.
        held = std::make_shared<ListReply>(std::move(r));
        arrived.set_value();
    };
    std::stop_source stop;
    std::thread stopper([&] {
        // Stops only once the request has reached the engine. Whether the client is already
        // waiting by then does not matter, since a wait entered with a stop already requested ends
        // too.
        arrived.get_future().wait();
        stop.request_stop();
    });
    EXPECT_THROW(proxy->list("/tmp/a.zip", std::nullopt, stop.get_token()), CancellationError);
    // The stopper has seen arrived, which is set after held, so joining it makes held visible to
    // this thread.
    stopper.join();
    (*held)(encodeListing({}), std::nullopt);  // the late reply is ignored
}

TEST_F(EngineClient, EventsOfTheRightKindArriveAndTheStreamEndsAfterTheDrain) {
    auto stream = proxy->extract(extraction());
    std::string id = taskID(0, 1);
    host.send(0, id, EngineEventDTO(CompressionProgress::starting()));  // other kind: dropped
    host.send(0, id, EngineEventDTO(ExtractionProgress::starting(2)));
    // No handler is registered under this id, so the event must not turn up in the stream.
    host.send(0, "ANOTHER-TASK", EngineEventDTO(ExtractionProgress::starting(9)));
    // Sent as raw bytes, past the encoding done by send().
    host.engine(0).events->event(id, Bytes{'x'}, {});  // does not decode: dropped
    host.send(0, id, EngineEventDTO(ExtractionProgress::progress(1, 2)));
    host.engine(0).takeReply(id)(std::nullopt);
    EXPECT_EQ(stream.next(), ExtractionProgress::starting(2));
    EXPECT_EQ(stream.next(), ExtractionProgress::progress(1, 2));

    // Within the drain an event still gets through; after it, the stream has ended.
    drains.awaitDue();
    host.send(0, id, EngineEventDTO(ExtractionProgress::completed()));
    proxy->list("/tmp/fence.zip", std::nullopt);  // the event has been handled once this returns
    drains.runAll();
    EXPECT_EQ(stream.next(), ExtractionProgress::completed());
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_FALSE(provider->eventRouter()->isRegistered(id));
    host.send(0, id, EngineEventDTO(ExtractionProgress::completed()));  // late: dropped
    stream = proxy->extract(extraction());  // drops the finished stream: sends no cancel
    // Index 3: configure, the first extraction and the fence listing come before it.
    std::string second = taskID(0, 3);
    EXPECT_NE(second, id);
    EXPECT_EQ(second.size(), 36u);
    // An error skips the drain: the handler unregisters the task and then fails the stream, so the
    // id is already gone when next() throws.
    host.engine(0).takeReply(second)(XPCErrorBox::nsError(ArchiveError::diskFull()));
    EXPECT_THROW(stream.next(), ArchiveError);
    EXPECT_FALSE(provider->eventRouter()->isRegistered(second));
    stream = proxy->extract(extraction());  // drops the failed stream: sends no cancel either
    proxy->list("/tmp/fence.zip", std::nullopt);  // a cancel sent by the drop would be seen by now
    // The six lines are configure, extract, list, extract, extract, list.
    auto seen = host.engine(0).awaitSeen(6);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto& s) { return s.rfind("cancel", 0) == 0; }), 0);
}

TEST_F(EngineClient, ACompressionStreamTakesOnlyCompressionEvents) {
    CompressionRequest request;
    request.sourceURLs = {"/tmp/x"};
    request.destinationURL = "/tmp/x.zip";
    auto stream = proxy->compress(request);
    std::string id = taskID(0, 1);
    host.send(0, id, EngineEventDTO(ExtractionProgress::completed()));
    host.send(0, id, EngineEventDTO(CompressionProgress::completed()));
    host.engine(0).takeReply(id)(std::nullopt);
    EXPECT_EQ(stream.next(), CompressionProgress::completed());
    drains.runAll();
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST_F(EngineClient, DroppingOrCancellingAStreamSendsOneCancelAndTheLaterReplyOnlyUnregisters) {
    std::string dropped, cancelled;
    {
        auto stream = proxy->extract(extraction());
        dropped = taskID(0, 1);
    }
    auto stream = proxy->extract(extraction());
    // The dropped stream's cancel takes index 2, so this extraction is at 3 and its own cancel at
    // 4.
    cancelled = taskID(0, 3);
    stream.cancel();
    stream.cancel();
    auto seen = host.engine(0).awaitSeen(5);
    EXPECT_EQ(seen[2], "cancel " + dropped);
    EXPECT_EQ(seen[4], "cancel " + cancelled);
    // Cancelling only tells the engine; the registration stays until the engine's reply arrives.
    EXPECT_TRUE(provider->eventRouter()->isRegistered(cancelled));
    host.engine(0).takeReply(cancelled)(XPCErrorBox::nsError(ArchiveError::cancelled()));
    host.engine(0).takeReply(dropped)(XPCErrorBox::nsError(ArchiveError::cancelled()));
    proxy->list("/tmp/fence.zip", std::nullopt);
    EXPECT_FALSE(provider->eventRouter()->isRegistered(cancelled));
    EXPECT_FALSE(provider->eventRouter()->isRegistered(dropped));
    // The fence is the sixth line, so a second cancel from the repeated call would have made
    // seven.
    EXPECT_EQ(host.engine(0).awaitSeen(6).size(), 6u);  // no further cancel
}

// Between a successful reply and the end of its drain the request is over: neither the end
// of the connection nor the consumer's leaving turns it into a failure or a cancel.
TEST_F(EngineClient, AfterASuccessfulReplyTheDrainEndsTheStreamWhateverHappensMeanwhile) {
    auto lost = proxy->extract(extraction());
    std::string lostID = taskID(0, 1);
    // Held by pointer so that it can be dropped in the middle of the test.
    auto dropped = std::make_unique<ExtractionStream>(proxy->extract(extraction()));
    std::string droppedID = taskID(0, 2);
    host.send(0, lostID, EngineEventDTO(ExtractionProgress::completed()));
    host.engine(0).takeReply(lostID)(std::nullopt);
    host.engine(0).takeReply(droppedID)(std::nullopt);
    EXPECT_EQ(lost.next(), ExtractionProgress::completed());
    // Both replies must have been handled before the drop below: until a reply marks its request
    // answered, leaving the stream would still send a cancel.
    drains.awaitDue(2);

    dropped.reset();
    proxy->list("/tmp/fence.zip", std::nullopt);  // a cancel sent by the drop would be seen by now
    auto seen = host.engine(0).awaitSeen(4);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto& s) { return s.rfind("cancel", 0) == 0; }), 0);

    host.crash(0);
    // Ensures the client has noticed the lost connection before the drains run; otherwise the
    // streams might end normally without having met the interruption.
    log.awaitLine("KavoEngine XPC 断连");
    drains.runAll();
    EXPECT_EQ(lost.next(), std::nullopt);  // ended normally, not with the interruption
    EXPECT_FALSE(provider->eventRouter()->isRegistered(lostID));
}

TEST_F(EngineClient, ACrashEndsEveryOpenStreamAndTheNextRequestStartsAFreshConfiguredEngine) {
    auto first = proxy->extract(extraction());
    auto second = proxy->extract(extraction());
    // Called for its wait alone: both extractions must be pending at the engine when it crashes.
    taskID(0, 2);
    auto deadProxy = provider->proxy();  // as a stream keeps it
    host.crash(0);
    const auto interrupted = ArchiveError::internalError("XPC 服务连接中断");
    for (auto* stream : {&first, &second}) {
        try {
            // The failed call and the end of the connection both try to end the stream with this
            // same error, so it does not matter which comes first.
            stream->next();
            ADD_FAILURE() << "stream went on";
        } catch (const ArchiveError& e) {
            EXPECT_EQ(e, interrupted);
        }
    }
    // Each pending request also reports its failed call, as the proxy's error handler does.
    log.awaitLine("KavoEngine XPC 断连");
    // One line for each of the two pending extractions and one for the connection. The extra proxy
    // has no call outstanding and adds none.
    EXPECT_EQ(log.taken(), (std::vector<std::string>{"XPC 远程调用失败: XPC 服务连接中断", "XPC 远程调用失败: XPC 服务连接中断",
                                                     "KavoEngine XPC 断连"}));

    // A cancel for a task of the dead engine is only logged; it starts no engine.
    deadProxy->cancel("OLD-TASK");
    EXPECT_EQ(host.launched(), 1u);
    EXPECT_EQ(log.taken().back(), "XPC 远程调用失败: XPC 服务连接中断");

    auto third = proxy->extract(extraction());
    ASSERT_EQ(host.launched(), 2u);
    auto seen = host.engine(1).awaitSeen(2);
    EXPECT_EQ(seen[0], "configure " + (contents.root / "bin" / "7zz").native());
    std::string thirdID = taskID(1, 1);
    host.send(1, thirdID, EngineEventDTO(ExtractionProgress::completed()));
    host.engine(1).takeReply(thirdID)(std::nullopt);
    EXPECT_EQ(third.next(), ExtractionProgress::completed());
    drains.runAll();
    EXPECT_EQ(third.next(), std::nullopt);
}

TEST_F(EngineClient, TheEndOfAnOldConnectionLeavesStreamsOfTheNewOneAlone) {
    auto old = proxy->extract(extraction());
    std::string oldID = taskID(0, 1);
    host.crash(0);
    // Also waits until the client has seen the crash, so that the next extraction goes to engine
    // 1.
    EXPECT_THROW(old.next(), ArchiveError);
    auto fresh = proxy->extract(extraction());
    std::string freshID = taskID(1, 1);
    // As if the old connection's end were handled again now.
    provider->eventRouter()->terminateAll(ArchiveError::internalError("XPC 服务连接中断"), 1);
    // Connections are numbered from 1, so the call above names the crashed one; the fresh stream
    // is registered under 2 and must be passed over.
    EXPECT_TRUE(provider->eventRouter()->isRegistered(freshID));
    host.engine(1).takeReply(freshID)(std::nullopt);
    drains.runAll();
    EXPECT_EQ(fresh.next(), std::nullopt);
}

TEST_F(EngineClient, WhenNoEngineCanBeStartedEveryCallFailsAtOnce) {
    host.refuse = true;
    try {
        proxy->list("/tmp/a.zip", std::nullopt);
        ADD_FAILURE() << "listed";
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e, ArchiveError::internalError("无法启动 /nowhere/kavo-engine: No such file or directory"));
    }
    auto stream = proxy->extract(extraction());
    EXPECT_THROW(stream.next(), ArchiveError);
    auto lines = log.taken();
    // One line for the listing and one for the extraction; the failed stream sends no cancel that
    // would add a third.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "XPC 远程调用失败: 无法启动 /nowhere/kavo-engine: No such file or directory");
    // Once the engine can start again, requests go through.
    host.refuse = false;
    // Needs no expectation, since a throw would fail the test. It shows that a failed start is not
    // remembered and the next request tries again.
    proxy->list("/tmp/a.zip", std::nullopt);
}

}  // namespace
}  // namespace kavo
