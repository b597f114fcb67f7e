/*
 * Drives XPCConnection over socket pairs and checks framing, schema rules, ordering, failure paths
 * and shutdown. Some tests keep one end raw, to write any frame or bytes and read what the
 * connection sends; others join two real connections. Handlers run on the connection's own
 * threads, so results reach the test through latches, promises and atomics, and a test waits on
 * these before it reads counters or logs. Destroying a connection joins its threads, after which
 * no further outcome can arrive. The tests that limit memory do so in a child process.
 */
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogLines.h"
#include "XPC/FrameCodec.h"
#include "XPC/XPCConnection.h"

namespace kavo {
namespace {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Serves as the schema's fallback error, so a test that receives exactly this value knows the call
// was answered by a dropped handle and not by a handler.
json unansweredError() { return {{"domain", "test"}, {"code", 1}, {"userInfo", json::object()}}; }

// Each row gives the selector, the role that serves it, whether it expects a reply, the argument
// kinds, the reply kinds and the fallback reply. The fallback has to line up with the reply kinds:
// two values for the listing, one for the extraction, none for the two one-way messages.
std::shared_ptr<const WireSchema> testSchema() {
    return std::make_shared<WireSchema>(std::vector<SelectorSpec>{
        {"listWithUrl:password:reply:", ConnectionRole::engine, true, {WireKind::bytes, WireKind::optionalText},
         {WireKind::optionalBytes, WireKind::optionalError}, {nullptr, unansweredError()}},
        {"extractWithTaskID:requestData:reply:", ConnectionRole::engine, true, {WireKind::text, WireKind::bytes},
         {WireKind::optionalError}, {unansweredError()}},
        {"cancelWithTaskID:", ConnectionRole::engine, false, {WireKind::text}, {}, {}},
        {"eventWithTaskID:eventData:", ConnectionRole::application, false, {WireKind::text, WireKind::bytes}, {}, {}},
    });
}

// Waits for a one-shot value set from another thread.
template <class T>
struct Latch {
    // Declared before the future, whose initialiser calls get_future() on it; members are
    // initialised in declaration order.
    std::promise<T> promise;
    std::future<T> future = promise.get_future();
    std::atomic<int> sets{0};
    // The first value wins and later ones are dropped. A second set_value() would throw, and the
    // atomic counter lets just one caller see 0 even when two threads arrive together.
    void set(T value) {
        if (sets++ == 0) promise.set_value(std::move(value));
    }
    // Blocks until a value is set. The future gives its value up, so a test can call this once per
    // latch.
    T get() { return future.get(); }
};

struct EndLatch : Latch<bool> {
    // The handler holds a pointer to this latch, so the latch must stay in place and outlive the
    // connection's last use of the handler.
    std::function<void()> handler() { return [this] { set(true); }; }
};

// The application's end over a socket pair, with the other end left raw.
struct RawPeer {
    // Member order matters: members are destroyed in reverse, so the connection goes before the
    // log and the latch that its threads write to.
    UniqueFd raw;
    test::LogLines log;
    EndLatch ended;
    std::unique_ptr<XPCConnection> app;

    RawPeer() {
        auto [a, b] = XPCConnection::socketPair();
        raw = std::move(b);
        app = std::make_unique<XPCConnection>(std::move(a), ConnectionRole::application, testSchema(), log.sink());
        // No call or message handler is installed, so tests on this peer concern frames the
        // connection rejects, replies to its own calls, and its end.
        app->resume({{}, {}, ended.handler()});
    }

    void write(const Bytes& bytes) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error result; the default SIGPIPE
        // would end the whole test program.
        ASSERT_EQ(::send(raw.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void write(const Frame& frame) { write(FrameCodec::encode(frame)); }

    // Reads frames from the raw end until `count` have arrived or the stream ends.
    std::vector<Frame> read(std::size_t count) {
        std::vector<Frame> frames;
        Bytes buffer(65536);
        while (frames.size() < count) {
            // Empties the decoder before the next recv, because one recv may deliver several
            // frames. Asking the socket first could block although a complete frame is already
            // buffered.
            while (auto frame = decoder.next()) {
                frames.push_back(std::move(*frame));
                if (frames.size() == count) return frames;
            }
            ssize_t n = ::recv(raw.get(), buffer.data(), buffer.size(), 0);
            // An end or error returns the frames collected so far, so callers check the size
            // before they index the result.
            if (n <= 0) break;
            decoder.feed(std::span(buffer.data(), static_cast<std::size_t>(n)));
        }
        return frames;
    }
    // Kept across calls to read(), since bytes of a following frame may already have been fed in
    // when the requested count is reached.
    FrameDecoder decoder;
};

struct RawPeerFixture : ::testing::Test, RawPeer {};

// The raw end writes nothing in this test, so the hello must go out without waiting for the peer's
// own.
TEST_F(RawPeerFixture, SaysHelloFirstWithItsRole) {
    auto frames = read(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, FrameType::hello);
    EXPECT_EQ(frames[0].role, "application");
    EXPECT_EQ(frames[0].proto, 1u);
}

TEST(XPCConnection, FramesThatBreakTheSchemaCloseTheConnectionWithOneLogLine) {
    // Decided per fresh connection; each case is sent after a valid hello (or instead of it).
    struct Case {
        const char* name;
        std::vector<Frame> frames;
    };
    // The tested connection is itself the application, so a peer that claims the same role must be
    // refused.
    Frame badHello = Frame::hello(ConnectionRole::application);
    Frame oldHello = Frame::hello(ConnectionRole::engine);
    oldHello.proto = 2;
    Frame engineHello = Frame::hello(ConnectionRole::engine);
    // In each row only the last frame is at fault, so the connection has to accept everything
    // before it. "unknown selector" sends a mere prefix of a real selector, which shows that names
    // are matched whole, and id 99 belongs to no call because none was made.
    std::vector<Case> cases{
        {"no hello", {Frame::message("eventWithTaskID:eventData:", {"A", json::binary({})})}},
        {"hello with the same role", {badHello}},
        {"hello of another protocol", {oldHello}},
        {"second hello", {engineHello, engineHello}},
        {"unknown selector", {engineHello, Frame::message("eventWithTaskID:", {"A"})}},
        {"selector served by this end", {engineHello, Frame::message("cancelWithTaskID:", {"A"})}},
        {"wrong arity", {engineHello, Frame::message("eventWithTaskID:eventData:", {"A"})}},
        {"wrong type", {engineHello, Frame::message("eventWithTaskID:eventData:", {"A", "text"})}},
        {"reply to no call", {engineHello, Frame::reply(99, {nullptr})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer;
        for (const auto& frame : c.frames) peer.write(frame);
        // The log is read only after the end has been reported; taken earlier, it might not hold
        // the line yet.
        EXPECT_TRUE(peer.ended.get());
        auto lines = peer.log.taken();
        ASSERT_EQ(lines.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The detail after it may vary with the case.
        EXPECT_EQ(lines[0].rfind("XPC 帧无效，连接关闭: ", 0), 0u) << lines[0];
        EXPECT_TRUE(peer.app->isEnded());
    }
}

TEST_F(RawPeerFixture, AByteLevelBreachAlsoClosesAndFailsThePendingCall) {
    write(Frame::hello(ConnectionRole::engine));
    Latch<std::string> failed;
    // Both outcomes feed the same latch, so an unexpected reply shows up as "replied" in the
    // comparison and does not leave the test waiting.
    app->sender().call("listWithUrl:password:reply:", {json::binary({'/'}), nullptr},
                       [&](WireArgs) { failed.set("replied"); }, [&](const std::string& d) { failed.set(d); });
    // Sent through the byte overload, since this concerns the framing below the schema: four zero
    // bytes form a complete length prefix that announces an empty frame.
    write(Bytes{0, 0, 0, 0});  // length 0
    EXPECT_EQ(failed.get(), std::string(kConnectionEndedDescription));
    EXPECT_TRUE(ended.get());
    EXPECT_EQ(log.taken().size(), 1u);
}

TEST_F(RawPeerFixture, AReplyThatDoesNotFitItsCallFailsTheCallOnce) {
    write(Frame::hello(ConnectionRole::engine));
    std::atomic<int> outcomes{0};
    Latch<std::string> failed;
    app->sender().call("extractWithTaskID:requestData:reply:", {"T", json::binary({'{', '}'})},
                       [&](WireArgs) { ++outcomes; failed.set("replied"); },
                       [&](const std::string& d) { ++outcomes; failed.set(d); });
    // The first frame is the hello and the second is the call, whose id the forged reply must
    // carry to reach it.
    auto frames = read(2);
    ASSERT_EQ(frames.size(), 2u);
    write(Frame::reply(frames[1].id, {json::binary({})}));  // bytes where an optional error is due
    EXPECT_EQ(failed.get(), std::string(kConnectionEndedDescription));
    // Joins the connection's threads first, so a wrong second outcome would already be counted
    // when the number is checked.
    app.reset();
    EXPECT_EQ(outcomes, 1);
}

TEST_F(RawPeerFixture, StreamEndAndResetEndTheConnectionWithoutALogLine) {
    write(Frame::hello(ConnectionRole::engine));
    // The connection's hello was not read on this side, so on Linux closing may show up at the
    // other end as a connection reset instead of a plain end of stream. Both must stay silent in
    // the log.
    raw.reset();
    EXPECT_TRUE(ended.get());
    EXPECT_TRUE(log.taken().empty());
    // Sending on an ended connection fails at once; nothing is queued for ever.
    Latch<std::string> failed;
    app->sender().send("cancelWithTaskID:", {"A"}, [&](const std::string& d) { failed.set(d); });
    EXPECT_EQ(failed.get(), std::string(kConnectionEndedDescription));
}

// Two real ends over one socket pair.
struct PairFixture : ::testing::Test {
    // The logs and latches come before the connections so that they are destroyed after them.
    test::LogLines appLog, engineLog;
    EndLatch appEnded, engineEnded;
    std::unique_ptr<XPCConnection> app, engine;
    // Read each time a frame arrives, on a connection thread. Tests set these before start(), and
    // what the functions capture by reference must last until no more frames can come.
    std::function<void(const SelectorSpec&, WireArgs, ReplyHandle)> onCall;
    std::function<void(const SelectorSpec&, WireArgs)> onEvent;

    void start() {
        auto [a, b] = XPCConnection::socketPair();
        app = std::make_unique<XPCConnection>(std::move(a), ConnectionRole::application, testSchema(), appLog.sink());
        engine = std::make_unique<XPCConnection>(std::move(b), ConnectionRole::engine, testSchema(), engineLog.sink());
        engine->resume({[this](const SelectorSpec& s, WireArgs a, ReplyHandle r) { onCall(s, std::move(a), std::move(r)); },
                        {}, engineEnded.handler()});
        app->resume({{}, [this](const SelectorSpec& s, WireArgs a) { onEvent(s, std::move(a)); }, appEnded.handler()});
    }
    // Both connections go first, which joins their threads; only then are the logs final. Tests on
    // this fixture thereby also check that ordinary traffic and shutdown log nothing.
    void TearDown() override {
        app.reset();
        engine.reset();
        EXPECT_TRUE(appLog.taken().empty());
        EXPECT_TRUE(engineLog.taken().empty());
    }
};

TEST_F(PairFixture, AListingOfOneMegabyteCrosses) {
    Bytes listing(1 << 20);
    // The factor is odd, so each run of 256 bytes takes every byte value once: index 9 gives 279,
    // stored as 23. Lost or shifted data would therefore show up in the comparison.
    for (std::size_t i = 0; i < listing.size(); ++i) listing[i] = static_cast<std::uint8_t>(i * 31);
    onCall = [&](const SelectorSpec& spec, WireArgs args, ReplyHandle reply) {
        EXPECT_EQ(spec.selector, "listWithUrl:password:reply:");
        EXPECT_EQ(args[1], json("pw"));
        reply.answer({json::binary(listing), nullptr});
    };
    start();
    Latch<WireArgs> replied;
    // The failure callback sets an empty list, so a failed call trips the size check below and
    // does not block the test.
    app->sender().call("listWithUrl:password:reply:", {json::binary({'/', 'x'}), "pw"},
                       [&](WireArgs args) { replied.set(std::move(args)); }, [&](const std::string&) { replied.set({}); });
    WireArgs args = replied.get();
    ASSERT_EQ(args.size(), 2u);
    const Bytes& received = args[0].get_binary();  // the byte vector the container is
    EXPECT_EQ(received, listing);
    EXPECT_TRUE(args[1].is_null());
}

TEST_F(PairFixture, EventsSentBeforeTheReplyAlwaysArriveFirst) {
    constexpr int kRuns = 200;
    constexpr int kEvents = 20;
    std::vector<std::thread> jobs;
    std::mutex jobsMutex;
    // Filled in after start(), because the engine exists only then. That is early enough: jobs use
    // it only once a call arrives, and the first call is made later.
    XPCSender toApp;
    onCall = [&](const SelectorSpec&, WireArgs args, ReplyHandle reply) {
        // As the service does: the job runs on its own thread, pushes its events, then answers.
        std::lock_guard lock(jobsMutex);
        jobs.emplace_back([&toApp, id = args[0].get<std::string>(), reply = std::move(reply)]() mutable {
            for (int i = 0; i < kEvents; ++i) {
                // The payload byte is the event's position, 0 to 19, which the receiver compares
                // with the number of events it has counted for that task.
                toApp.send("eventWithTaskID:eventData:", {id, json::binary({static_cast<std::uint8_t>(i)})});
            }
            reply.answer({nullptr});
        });
    };
    std::mutex countsMutex;
    std::map<std::string, int> counts;
    onEvent = [&](const SelectorSpec&, WireArgs args) {
        std::lock_guard lock(countsMutex);
        auto& count = counts[args[0].get<std::string>()];
        EXPECT_EQ(args[1].get_binary().at(0), count);  // in order
        ++count;
    };
    start();
    toApp = engine->sender();

    // Counts the runs whose reply overtook at least one of their events.
    std::atomic<int> early{0};
    std::atomic<int> left{kRuns};
    std::promise<void> done;
    for (int run = 0; run < kRuns; ++run) {
        std::string id = "T" + std::to_string(run);
        app->sender().call(
            "extractWithTaskID:requestData:reply:", {id, json::binary({})},
            [&, id](WireArgs) {
                {
                    // Guards the map shared with onEvent. The inner scope releases the lock before
                    // the last reply wakes the test.
                    std::lock_guard lock(countsMutex);
                    if (counts[id] != kEvents) ++early;
                }
                // The check above comes before this decrement, so once done is set, all 200 runs
                // have been added to early.
                if (--left == 0) done.set_value();
            },
            [&](const std::string&) { ADD_FAILURE() << "call failed"; });
    }
    done.get_future().wait();
    EXPECT_EQ(early, 0);
    // The last job may answer before the call that started it has left emplace_back.
    std::lock_guard lock(jobsMutex);
    // The jobs refer to locals of this test and must finish before it returns. Joining under the
    // lock cannot deadlock, because the job threads do not take jobsMutex themselves.
    for (auto& job : jobs) job.join();
}

TEST_F(PairFixture, ADroppedReplyHandleAnswersItsFallbackAndAnOversizedReplyCanBeRetried) {
    onCall = [&](const SelectorSpec& spec, WireArgs, ReplyHandle reply) {
        // Returning destroys the handle, which then sends the fallback from the schema, so the
        // caller is not left waiting.
        if (spec.selector == "extractWithTaskID:requestData:reply:") return;  // dropped unanswered
        try {
            // The payload alone is as long as a whole frame may be, so with the rest of the reply
            // around it the frame must exceed the limit.
            reply.answer({json::binary(Bytes(kMaxFrameLength, 0)), nullptr});
            ADD_FAILURE() << "oversized reply sent";
        } catch (const FrameTooLarge&) {
            // A reply refused for its size does not use up the handle, so the handler can still
            // report an error in its place.
            EXPECT_FALSE(reply.isAnswered());
            reply.answer({nullptr, json{{"domain", "big"}, {"code", 3}, {"userInfo", json::object()}}});
        }
        EXPECT_TRUE(reply.isAnswered());
        // Only one answer can go out; a further one throws, whatever its content.
        EXPECT_THROW(reply.answer({nullptr, nullptr}), FrameError);
    };
    start();
    Latch<WireArgs> dropped, oversized;
    app->sender().call("extractWithTaskID:requestData:reply:", {"T", json::binary({})},
                       [&](WireArgs a) { dropped.set(std::move(a)); }, [&](const std::string&) { dropped.set({}); });
    app->sender().call("listWithUrl:password:reply:", {json::binary({'/'}), nullptr},
                       [&](WireArgs a) { oversized.set(std::move(a)); }, [&](const std::string&) { oversized.set({}); });
    EXPECT_EQ(dropped.get(), WireArgs{unansweredError()});
    WireArgs answer = oversized.get();
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[1]["domain"], "big");
}

TEST_F(PairFixture, WhenThePeerGoesAwayEveryPendingCallFailsExactlyOnce) {
    // Needs no mutex: the engine's handler fills it until the third call arrives, and the test
    // touches it only after the engine is destroyed.
    std::vector<ReplyHandle> held;
    std::promise<void> allArrived;
    onCall = [&](const SelectorSpec&, WireArgs, ReplyHandle reply) {
        held.push_back(std::move(reply));
        if (held.size() == 3) allArrived.set_value();
    };
    start();
    std::atomic<int> failures{0}, replies{0};
    for (int i = 0; i < 3; ++i) {
        app->sender().call("extractWithTaskID:requestData:reply:", {"T" + std::to_string(i), json::binary({})},
                           [&](WireArgs) { ++replies; }, [&](const std::string&) { ++failures; });
    }
    // Makes sure all three calls are held by the engine before it closes, so they are pending and
    // not still queued.
    allArrived.get_future().wait();
    std::thread closer([&] { engine->close(); });
    EXPECT_TRUE(appEnded.get());
    closer.join();
    engine.reset();  // the held handles answer into an ended connection: dropped
    held.clear();
    // Read once the application's end handler has run, so pending calls must be failed before that
    // handler is called.
    EXPECT_EQ(failures, 3);
    EXPECT_EQ(replies, 0);
    Latch<std::string> late;
    app->sender().call("extractWithTaskID:requestData:reply:", {"late", json::binary({})},
                       [&](WireArgs) { late.set("replied"); }, [&](const std::string& d) { late.set(d); });
    EXPECT_EQ(late.get(), std::string(kConnectionEndedDescription));
}

// Whatever a handler throws on the connection's own threads is logged and goes no further:
// it would end the whole process there. Each row ends with the line its failure logs.
TEST(XPCConnection, NothingAHandlerThrowsLeavesTheConnectionsThreads) {
    using Handlers = XPCConnection::Handlers;
    struct Harness {
        test::LogLines log;
        EndLatch ended;
        std::unique_ptr<XPCConnection> local;
        UniqueFd raw;
        FrameDecoder decoder;
        void start(ConnectionRole role, Handlers handlers, LogSink sink = {}) {
            auto [a, b] = XPCConnection::socketPair();
            raw = std::move(b);
            // A case with its own end handler keeps it and must then set the latch itself.
            if (!handlers.onEnd) handlers.onEnd = ended.handler();
            local = std::make_unique<XPCConnection>(std::move(a), role, testSchema(), sink ? sink : log.sink());
            local->resume(std::move(handlers));
            Frame hello = readFrame();
            // Answers with the opposite role to complete the handshake, since an equal role would
            // close the connection.
            write(Frame::hello(role == ConnectionRole::engine ? ConnectionRole::application : ConnectionRole::engine));
            ASSERT_EQ(hello.type, FrameType::hello);
        }
        void write(const Frame& frame) {
            Bytes bytes = FrameCodec::encode(frame);
            ASSERT_EQ(::send(raw.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        }
        Frame readFrame() {
            Bytes buffer(4096);
            for (;;) {
                if (auto frame = decoder.next()) return std::move(*frame);
                ssize_t n = ::recv(raw.get(), buffer.data(), buffer.size(), 0);
                // Throws because the ASSERT macros work only in functions that return void.
                if (n <= 0) throw std::runtime_error("the stream ended");
                decoder.feed(std::span(buffer.data(), static_cast<std::size_t>(n)));
            }
        }
    };
    // An int does not derive from std::exception, so it tests the catch-all path, logged as
    // "unknown failure". The other thrower carries a message, which must appear in the log line.
    const auto raiseNumber = [] { throw 42; };
    const auto raiseError = [] { throw std::runtime_error("boom"); };
    const Frame event = Frame::message("eventWithTaskID:eventData:", {"T", json::binary({})});
    struct Case {
        const char* name;
        std::function<void(Harness&)> run;  // returns once the failure has happened
        std::vector<std::string> lines;
    };
    std::vector<Case> cases{
        {"a call handler, and the call is still answered",
         [&](Harness& h) {
             // The throw unwinds the handle passed by value, and its destruction sends the
             // fallback reply; the caller still gets an answer with id 7.
             h.start(ConnectionRole::engine, {[&](auto&, WireArgs, ReplyHandle) { raiseNumber(); }, {}, {}});
             h.write(Frame::call(7, "extractWithTaskID:requestData:reply:", {"T", json::binary({})}));
             Frame reply = h.readFrame();
             EXPECT_EQ(reply.type, FrameType::reply);
             EXPECT_EQ(reply.id, 7u);
         },
         {"XPC 调用处理失败: unknown failure"}},
        {"a message handler, and the next message still arrives",
         [&](Harness& h) {
             // Held by shared pointers and captured by copy, because the handler lives in the
             // connection, which outlasts this function.
             auto handled = std::make_shared<Latch<bool>>();
             auto count = std::make_shared<std::atomic<int>>(0);
             h.start(ConnectionRole::application, {{}, [=](auto&, WireArgs) {
                                                       if (++*count == 2) handled->set(true);
                                                       raiseNumber();
                                                   }, {}});
             h.write(event);
             h.write(event);
             // Waits for the second message before closing, so that both failures have been
             // provoked.
             handled->get();
             h.local->close();
             h.ended.get();
         },
         {"XPC 消息处理失败: unknown failure", "XPC 消息处理失败: unknown failure"}},
        {"a reply handler",
         [&](Harness& h) {
             h.start(ConnectionRole::application, {});
             h.local->sender().call("extractWithTaskID:requestData:reply:", {"T", json::binary({})},
                                    [&](WireArgs) { raiseNumber(); }, [](const std::string&) {});
             Frame call = h.readFrame();
             h.write(Frame::reply(call.id, {nullptr}));
             h.raw.reset();
             h.ended.get();
         },
         {"XPC 应答处理失败: unknown failure"}},
        {"the failure handler of a call pending at the end",
         [&](Harness& h) {
             h.start(ConnectionRole::application, {});
             h.local->sender().call("extractWithTaskID:requestData:reply:", {"T", json::binary({})}, [](WireArgs) {},
                                    [&](const std::string&) { raiseError(); });
             // Reading the call off the socket shows that it was delivered. When the stream ends
             // it is thus waiting for a reply, not for the writer.
             h.readFrame();
             h.raw.reset();
             h.ended.get();
         },
         {"XPC 失败处理出错: boom"}},
        {"the failure handler of a message the writer cannot deliver",
         [&](Harness& h) {
             h.start(ConnectionRole::application, {});
             ::shutdown(h.raw.get(), SHUT_RD);  // writing to it now fails
             h.local->sender().send("cancelWithTaskID:", {"T"}, [&](const std::string&) { raiseNumber(); });
             h.ended.get();
         },
         {"XPC 失败处理出错: unknown failure"}},
        {"the end handler",
         [&](Harness& h) {
             h.start(ConnectionRole::application, {{}, {}, [&] {
                                                       // Set before the throw, which would otherwise skip
                                                       // it and leave the test blocked.
                                                       h.ended.set(true);
                                                       raiseNumber();
                                                   }});
             h.raw.reset();
             h.ended.get();
             // The latch opens before the handler throws, so this waits for the rest of the
             // shutdown as well.
             h.local->waitUntilEnded();
         },
         {"XPC 断连处理失败: unknown failure"}},
        {"the log sink as well, and the call is still answered",
         [&](Harness& h) {
             // The sink given here replaces the harness log and throws too, so the expected list
             // of lines is empty and the reply is the only sign that the thread went on.
             h.start(ConnectionRole::engine, {[&](auto&, WireArgs, ReplyHandle) { raiseError(); }, {}, {}},
                     [&](std::string_view) { raiseError(); });
             h.write(Frame::call(7, "extractWithTaskID:requestData:reply:", {"T", json::binary({})}));
             EXPECT_EQ(h.readFrame().type, FrameType::reply);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        c.run(harness);
        harness.local.reset();  // both threads joined: nothing is still to come
        EXPECT_EQ(harness.log.taken(), c.lines);
    }
}

// Lets this process map only `bytes` more virtual memory.
void leaveRoom(std::size_t bytes) {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t sizeKiB = 0;
    while (std::getline(status, line)) {
        // The value follows the seven characters of "VmSize:" in KiB; stoul skips the blanks
        // before the number and stops at the unit.
        if (line.rfind("VmSize:", 0) == 0) sizeKiB = std::stoul(line.substr(7));
    }
    rlimit room{};
    ::getrlimit(RLIMIT_AS, &room);
    // RLIMIT_AS caps the total address space, not the growth, so the current size is added: 100000
    // KiB in use and 64 MiB of room give 169508864 bytes. Only the soft limit changes.
    room.rlim_cur = sizeKiB * 1024 + bytes;
    ::setrlimit(RLIMIT_AS, &room);
}

// Virtual memory for one more thread stack but not two: the writer starts, the reader cannot.
void leaveRoomForOneThread() {
    rlimit stack{};
    ::getrlimit(RLIMIT_STACK, &stack);
    // A new thread's stack normally takes the soft stack limit as its size. With 8 MiB this leaves
    // 12 MiB: the first stack fits, and the remaining 4 MiB are too little for a second.
    leaveRoom(stack.rlim_cur * 3 / 2);
}

// Exits 0 when resume() failed and the connection then went without a fuss.
[[noreturn]] void resumeWithRoomForOneThread() {
    auto sockets = XPCConnection::socketPair();
    auto connection = std::make_unique<XPCConnection>(std::move(sockets.first), ConnectionRole::application, testSchema());
    // Applied after the sockets and the connection exist, so that starting the threads is what
    // runs short.
    leaveRoomForOneThread();
    bool failed = false;
    try {
        connection->resume({});
    } catch (const std::system_error&) {
        failed = true;
    }
    // The hard part of the test: the writer runs but there is no reader, and destruction must
    // still finish.
    connection.reset();
    std::exit(failed ? 0 : 3);
}

TEST(XPCConnection, AReaderThatCannotStartLeavesAConnectionThatStillGoesCleanly) {
    // A fresh process: no thread stacks cached from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(resumeWithRoomForOneThread(), ::testing::ExitedWithCode(0), "");
}

// Exits 0 when a frame too large for the memory left ends the connection with one log line,
// as a frame that breaks the schema does, instead of ending the process.
[[noreturn]] void receiveMoreThanMemoryHolds() {
    // One heap for every thread: a thread's first allocation must not take a fresh arena's
    // reservation out of the room left.
    ::mallopt(M_ARENA_MAX, 1);
    // Created before the limit is set, so its thread stacks are not taken out of the room left.
    RawPeer peer;
    peer.write(Frame::hello(ConnectionRole::engine));
    leaveRoom(std::size_t{64} << 20);
    std::vector<std::uint8_t> chunk(1 << 16, 0);
    const std::size_t length = std::size_t{200} << 20;
    // Writes the length prefix, highest byte first: 200 MiB is 0x0C800000, so the chunk begins
    // 0x0C, 0x80, 0, 0. That is far more than the 64 MiB of room.
    for (std::size_t i = 0; i < 4; ++i) chunk[i] = static_cast<std::uint8_t>(length >> (8 * (3 - i)));
    for (std::size_t sent = 0; sent < length;) {
        ssize_t n = ::send(peer.raw.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
        // Sending fails once the connection has closed its end, which is the expected way out of
        // the loop.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
        // Only the first chunk carries the prefix; afterwards the same buffer supplies plain zero
        // payload.
        std::fill_n(chunk.begin(), 4, 0);
    }
    bool ended = peer.ended.get();
    auto lines = peer.log.taken();
    // The expected prefix differs from the one logged for an invalid frame, so a frame refused by
    // a protocol rule would not pass for exhausted memory.
    std::exit(ended && lines.size() == 1 && lines[0].rfind("XPC 连接处理失败，连接关闭: ", 0) == 0 ? 0 : 3);
}

TEST(XPCConnection, ExhaustedMemoryEndsTheConnectionNotTheProcess) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process when memory runs out";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(receiveMoreThanMemoryHolds(), ::testing::ExitedWithCode(0), "");
}

// A peer that reads nothing: waiting sends fill the queue up to its limit and then wait; a
// stop request lets the sender go (dropping what did not fit), and a plain message still
// gets in line. What went out went in order.
TEST(XPCConnection, AWaitingSendHoldsTheSenderBackUntilItIsStopped) {
    constexpr int kEvents = 8000;
    const Bytes payload(1024, 'e');
    auto [a, b] = XPCConnection::socketPair();
    UniqueFd raw = std::move(a);
    XPCConnection engine(std::move(b), ConnectionRole::engine, testSchema());
    engine.resume({});
    XPCSender sender = engine.sender();

    std::stop_source stop;
    std::atomic<int> sent{0};
    std::thread job([&] {
        for (int i = 0; i < kEvents; ++i) {
            sender.sendWaiting("eventWithTaskID:eventData:", {std::to_string(i), json::binary(payload)}, stop.get_token());
            ++sent;
        }
    });
    // Half the limit fits in the queue alone, whether the writer has started or not.
    const std::size_t half = kWaitingSendLimit / (2 * payload.size());
    while (sent < static_cast<int>(half)) std::this_thread::yield();
    // At least half the limit's worth of events has been accepted by now, which the lower bound
    // further down relies on.
    stop.request_stop();
    job.join();
    // Queued after the job is joined, so the marker comes last and tells the reader where to stop.
    sender.send("eventWithTaskID:eventData:", {"marker", json::binary({})});

    FrameDecoder decoder;
    Bytes buffer(65536);
    std::vector<std::string> ids;
    while (ids.empty() || ids.back() != "marker") {
        while (auto frame = decoder.next()) {
            // Skips the engine's hello, which is the first frame on the stream.
            if (frame->type == FrameType::message) ids.push_back(frame->args[0].get<std::string>());
        }
        // Without this check the loop would call recv again after the marker and block, as nothing
        // more is coming.
        if (!ids.empty() && ids.back() == "marker") break;
        ssize_t n = ::recv(raw.get(), buffer.data(), buffer.size(), 0);
        ASSERT_GT(n, 0);
        decoder.feed(std::span(buffer.data(), static_cast<std::size_t>(n)));
    }
    // The marker is not a number, and the order check below would make stoi throw on it.
    ids.pop_back();
    ASSERT_LT(ids.size(), static_cast<std::size_t>(kEvents));  // bounded: the rest was dropped
    ASSERT_GE(ids.size(), half);
    // The ids must rise but need not be consecutive, since events dropped after the stop leave
    // gaps.
    for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_LT(std::stoi(ids[i - 1]), std::stoi(ids[i]));
}

TEST(XPCConnection, FinishWritesWhatIsQueuedBeforeTheStreamEnds) {
    std::atomic<int> cancels{0};
    auto [a, b] = XPCConnection::socketPair();
    XPCConnection client(std::move(a), ConnectionRole::application, testSchema());
    XPCConnection server(std::move(b), ConnectionRole::engine, testSchema());
    EndLatch serverEnded;
    server.resume({{}, [&](const SelectorSpec&, WireArgs) { ++cancels; }, serverEnded.handler()});
    client.resume({});
    for (int i = 0; i < 1000; ++i) client.sender().send("cancelWithTaskID:", {"T" + std::to_string(i)});
    // Called while messages may still be queued: the stream may end only after all 1000 have been
    // written.
    client.finish();
    EXPECT_TRUE(serverEnded.get());
    // Read after the server's end handler, so each message must have been handled before the end
    // is reported.
    EXPECT_EQ(cancels, 1000);
    client.waitUntilEnded();
    EXPECT_TRUE(client.isEnded());
}

}  // namespace
}  // namespace kavo
