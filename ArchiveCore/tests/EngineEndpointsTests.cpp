/*
 * Joins two XPCConnection objects through a socket pair inside one process and drives the engine's
 * calls across it end to end. The application end sends through a RemoteEngineProxy, the engine
 * end hands each call to a recording service on its reader thread, and replies come back on the
 * application's reader thread. The test thread blocks on a future after a call that has a reply,
 * which fixes the order of what the service records. Events travel the other way, from the
 * engine's sender to a sink on the application end.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "Models/ArchiveError.h"
#include "XPC/EngineDTO.h"
#include "XPC/EngineEndpoints.h"
#include "XPC/EngineWire.h"
#include "XPC/FrameCodec.h"

namespace kavo {
namespace {

// Records what arrives and answers as told.
struct RecordingService final : EngineXPCProtocol {
    // Guards `seen`, which the engine connection's reader thread fills while the test thread reads
    // it at the end.
    std::mutex mutex;
    std::vector<std::string> seen;
    // Takes the reply by reference: a replacement that does nothing leaves it to be destroyed
    // unanswered when list() returns.
    std::function<void(ListReply&)> answerList = [](ListReply& reply) { reply(Bytes{'[', ']'}, std::nullopt); };

    void note(std::string text) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(text));
    }
    void version(VersionReply reply) override { reply("v"); }
    void configure(std::string path) override { note("configure " + path); }
    void list(std::filesystem::path url, std::optional<std::string> password, ListReply reply) override {
        // Keeps the two kinds of missing password apart: no value is noted as " absent", an empty
        // one as " []".
        note("list " + url.native() + (password ? " [" + *password + "]" : " absent"));
        answerList(reply);
    }
    void extract(std::string taskID, Bytes data, TaskReply reply) override {
        note("extract " + taskID + " " + std::string(data.begin(), data.end()));
        if (taskID == "drop") return;  // a bug: the reply is lost
        reply(XPCErrorBox::nsError(ArchiveError::wrongPassword()));
    }
    void compress(std::string taskID, Bytes, TaskReply reply) override {
        note("compress " + taskID);
        reply(std::nullopt);
    }
    void cancel(std::string taskID) override { note("cancel " + taskID); }
};

struct EventRecorder final : EngineEventSink {
    // A promise takes one value, so a recorder serves a single event; a second would throw
    // std::future_error inside the handler.
    std::promise<std::pair<std::string, Bytes>> got;
    void event(std::string taskID, Bytes data, std::stop_token) override { got.set_value({std::move(taskID), std::move(data)}); }
};

struct Endpoints : ::testing::Test {
    std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
    std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
    // Destroyed before `events` and `service`, which are declared earlier.
    std::unique_ptr<XPCConnection> app, engine;
    std::vector<std::string> failures;

    void SetUp() override {
        auto [a, b] = XPCConnection::socketPair();
        app = std::make_unique<XPCConnection>(std::move(a), ConnectionRole::application, engineWireSchema());
        engine = std::make_unique<XPCConnection>(std::move(b), ConnectionRole::engine, engineWireSchema());
        engine->resume(exportEngineService(service));
        app->resume(exportEventSink(events));
    }
    RemoteEngineProxy proxy() {
        return RemoteEngineProxy(app->sender(), [this](const std::string& d) { failures.push_back(d); });
    }
    std::pair<std::optional<Bytes>, std::optional<ArchiveError>> listing(std::filesystem::path url,
                                                                         std::optional<std::string> password) {
        // The lambda holds this local by reference, which is sound because get() keeps the frame
        // alive until the reply has set it. Use this helper and extraction() on a live connection:
        // a call that fails goes to `failures` instead of the reply, and the wait would not end.
        std::promise<std::pair<std::optional<Bytes>, std::optional<ArchiveError>>> done;
        proxy().list(url, password, ListReply([&](std::optional<Bytes> data, std::optional<RemoteError> error) {
            done.set_value({std::move(data), error ? XPCErrorBox::archiveError(*error) : std::nullopt});
        }));
        return done.get_future().get();
    }
    std::optional<ArchiveError> extraction(std::string taskID) {
        std::promise<std::optional<ArchiveError>> done;
        proxy().extract(taskID, Bytes{'{', '}'}, TaskReply([&](std::optional<RemoteError> error) {
            done.set_value(error ? XPCErrorBox::archiveError(*error) : std::nullopt);
        }));
        return done.get_future().get();
    }
};

TEST_F(Endpoints, EveryOperationCrossesWithItsValuesInOrder) {
    std::promise<std::string> version;
    proxy().version(VersionReply([&](std::string v) { version.set_value(v); }));
    EXPECT_EQ(version.get_future().get(), "v");
    proxy().configure("/opt/7zz");
    // A path travels as its raw bytes, invalid UTF-8 included; absent and empty passwords differ.
    EXPECT_EQ(listing("/tmp/\xFF.zip", std::nullopt).first, (Bytes{'[', ']'}));
    listing("/a.zip", std::string());
    EXPECT_EQ(extraction("T1"), ArchiveError::wrongPassword());
    std::promise<bool> compressed;
    // True stands for a reply without an error, which is what the service gives to compress.
    proxy().compress("T2", {}, TaskReply([&](std::optional<RemoteError> e) { compressed.set_value(!e); }));
    EXPECT_TRUE(compressed.get_future().get());
    proxy().cancel("T1");
    // The cancel is a one-way message: a listing after it shows it was handled first.
    listing("/b.zip", std::nullopt);

    // The opposite direction: the engine end sends, and the application end's reader thread hands
    // the event to the recorder.
    RemoteEventSink sink(engine->sender(), {});
    sink.event("T1", Bytes{1, 2, 3}, {});
    auto [taskID, data] = events->got.get_future().get();
    EXPECT_EQ(taskID, "T1");
    EXPECT_EQ(data, (Bytes{1, 2, 3}));

    // The last listing was noted before it was answered, so all seven entries are in by now.
    // version() leaves no note and is missing from the list.
    std::lock_guard lock(service->mutex);
    EXPECT_EQ(service->seen, (std::vector<std::string>{"configure /opt/7zz", "list /tmp/\xFF.zip absent", "list /a.zip []",
                                                       "extract T1 {}", "compress T2", "cancel T1", "list /b.zip absent"}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(Endpoints, ALostReplyIsAnsweredAsUnanswered) {
    EXPECT_EQ(extraction("drop"), ArchiveError::internalError("请求未应答"));
    // No listing is in flight here, since extraction() has returned, so the function can be
    // replaced without a lock.
    service->answerList = [](ListReply&) {};
    EXPECT_EQ(listing("/a.zip", std::nullopt).second, ArchiveError::internalError("请求未应答"));
}

TEST_F(Endpoints, AListingTooLargeForOneFrameIsAnsweredWithAnError) {
    // The data alone is kMaxFrameLength bytes, so the encoded reply around it cannot fit. The
    // caller gets an error in place of the data and is not left waiting.
    service->answerList = [](ListReply& reply) { reply(Bytes(kMaxFrameLength, '['), std::nullopt); };
    auto [data, error] = listing("/big.zip", std::nullopt);
    EXPECT_FALSE(data.has_value());
    EXPECT_EQ(error, ArchiveError::internalError("list 响应过大"));
}

TEST_F(Endpoints, CallsOnAnEndedConnectionReportToTheFailureHandler) {
    engine.reset();
    // Destroying the engine end closes its socket, but the application end notices on its own
    // thread. Waiting here makes the calls below meet an ended connection, so their failures are
    // recorded before each call returns.
    app->waitUntilEnded();
    bool replied = false;
    proxy().extract("T", {}, TaskReply([&](std::optional<RemoteError>) { replied = true; }));
    proxy().configure("/x");
    EXPECT_FALSE(replied);
    // One entry for the call with a reply and one for the one-way message; the reply handler stays
    // unused.
    EXPECT_EQ(failures, (std::vector<std::string>{"XPC 服务连接中断", "XPC 服务连接中断"}));
}

}  // namespace
}  // namespace kavo
