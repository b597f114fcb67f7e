// The engine service and the application's client, each end real, over one socket pair in
// this process, with scripted engines behind the service's registry.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "LogLines.h"
#include "EngineRegistry.h"
#include "EngineXPCService.h"
#include "ScriptedEngine.h"
#include "XPC/EngineDTO.h"
#include "XPC/EngineEndpoints.h"
#include "XPC/EngineWire.h"
#include "XPCConnectionProvider.h"
#include "XPCEngineProxy.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using test::Gate;
using test::ScriptedEngine;

// The three engines of one registry.
struct EngineSet {
    // Shared pointers, because a set is handed to each registry while the fixture or a test keeps
    // its own reference: a script set or calls() read later concerns the same engines the service
    // uses.
    std::shared_ptr<ScriptedEngine> libarchive = std::make_shared<ScriptedEngine>("libarchive");
    std::shared_ptr<ScriptedEngine> sevenZip = std::make_shared<ScriptedEngine>("7-Zip");
    std::shared_ptr<ScriptedEngine> rar = std::make_shared<ScriptedEngine>("rar");
};

// A libarchive engine held by its registry alone, whose teardown waits behind a gate:
// whoever lets go of the registry last waits for that gate. Everything the scripts touch is
// shared with them, so it outlives their threads.
struct SlowTeardown {
    std::shared_ptr<Gate> teardown = std::make_shared<Gate>();
    std::shared_ptr<Gate> listing = std::make_shared<Gate>();
    // Promises take a value once, so one SlowTeardown serves a single engines() call and a single
    // extraction: a second would throw when it set `stopped`, `dropping` or `gone` again.
    std::shared_ptr<std::promise<void>> stopped = std::make_shared<std::promise<void>>();
    std::shared_ptr<std::promise<void>> dropping = std::make_shared<std::promise<void>>();
    std::shared_ptr<std::promise<void>> gone = std::make_shared<std::promise<void>>();

    // `holdListings`: listings wait for `listing` to open.
    EngineSet engines(bool holdListings) {
        EngineSet set;
        // The deleter runs on whichever thread releases the last reference. It reports through
        // `dropping` that the release has begun, blocks until `teardown` opens, and reports
        // through `gone` only after the engine is destroyed, so a test can hold a thread inside
        // the teardown and see whether others are held up with it.
        set.libarchive = std::shared_ptr<ScriptedEngine>(new ScriptedEngine("libarchive"),
                                                         [teardown = teardown, dropping = dropping, gone = gone](ScriptedEngine* e) {
                                                             dropping->set_value();
                                                             teardown->wait();
                                                             delete e;
                                                             gone->set_value();
                                                         });
        set.libarchive->extractionScript = [stopped = stopped](auto&, std::stop_token stop, auto&) {
            Gate never;
            never.wait(stop);
            stopped->set_value();
        };
        if (holdListings) {
            set.libarchive->listScript = [listing = listing](auto&, auto&) {
                listing->wait();
                return std::vector<ArchiveEntry>{};
            };
        }
        return set;
    }
};

// A call goes from `engine` through `provider`, whose launcher starts a real EngineXPCService on
// the far end of a socket pair, and from there to the registry that the factory builds out of
// scripted engines. A test picks the engines before the first call that configures the service;
// the scripts on them can still be changed between requests.
struct EngineServiceContract : ::testing::Test {
    fs::path dir;
    fs::path zip, sevenZ, rar, text;
    EngineSet engines;                      // what every configure gets, unless `nextEngines` says otherwise
    std::function<EngineSet()> nextEngines;
    std::vector<std::string> configuredWith;
    // In milliseconds, shared by every service the fixture starts. At the default step two
    // readings are at least 1000 ms apart, past the throttle's 100 ms, so no progress event is
    // dropped unless a test sets the step to 0.
    std::atomic<std::int64_t> clockMs{0};
    std::atomic<std::int64_t> clockStepMs{1000};  // every reading moves the clock on by this
    test::LogLines engineLog, appLog;

    struct ServiceEnd {
        std::shared_ptr<EngineXPCService> service;
        std::unique_ptr<XPCConnection> connection;
    };
    std::mutex servicesMutex;
    std::deque<ServiceEnd> services;
    std::shared_ptr<XPCConnectionProvider> provider;
    std::unique_ptr<XPCEngineProxy> engine;

    void SetUp() override {
        char pattern[] = "/tmp/kavo-contract-XXXXXX";
        dir = ::mkdtemp(pattern);
        // Routing looks at the leading bytes, so a signature and 60 bytes of padding are enough.
        // The explicit lengths are needed because the RAR signature ends in a NUL byte that a
        // plain C string would drop: 7 bytes, not 6.
        zip = write("a.zip", std::string("PK\x03\x04", 4) + std::string(60, '\0'));
        sevenZ = write("b.7z", std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(60, '\0'));
        rar = write("c.rar", std::string("Rar!\x1A\x07\x00", 7) + std::string(60, '\0'));
        text = write("d.txt", "plain text");
        // The folder has to exist before write() puts a file in it, since opening a stream creates
        // no directories. bin/7zz under the contents folder is the path the provider sends with
        // its configure.
        fs::create_directories(dir / "contents" / "bin");
        write("contents/bin/7zz", "#!/bin/sh\n");
        fs::permissions(dir / "contents" / "bin" / "7zz", fs::perms::owner_all);
        provider = makeProvider(dir / "contents");
        // The second argument is given the work that drains a finished stream. Running it inline
        // takes away any delay between a reply and the end of its stream, which the test of event
        // order depends on.
        engine = std::make_unique<XPCEngineProxy>(provider, [](auto, std::function<void()> drain) { drain(); });
    }
    // The client goes first, then the services, whose destructor waits for running jobs, and the
    // folder last, once those jobs are done. The test body's locals are already gone by then, so a
    // script that refers to them has to have ended before the body returns.
    void TearDown() override {
        engine.reset();
        provider.reset();
        services.clear();
        fs::remove_all(dir);
    }

    fs::path write(const std::string& name, const std::string& contents) {
        std::ofstream(dir / name, std::ios::binary) << contents;
        return dir / name;
    }

    // Each engine start is a fresh service object on a fresh socket pair.
    EngineLauncher launcher() {
        // Runs on each engine start and captures the fixture, which must outlive the provider
        // holding it. The lock is kept until the handle is returned, so two starts cannot mix
        // their entries in `services`.
        return [this] {
            auto [ours, theirs] = XPCConnection::socketPair();
            std::lock_guard lock(servicesMutex);
            ServiceEnd& end = services.emplace_back();
            end.connection = std::make_unique<XPCConnection>(std::move(theirs), ConnectionRole::engine, engineWireSchema());
            auto sink = std::make_shared<RemoteEventSink>(end.connection->sender(), [this](const std::string& d) {
                engineLog.sink()("KavoEngine 事件回推失败: " + d);
            });
            auto factory = [this](const fs::path& sevenZip) {
                configuredWith.push_back(sevenZip.native());
                // Asked anew at each configure, so `nextEngines` can give a different set to a
                // later configure on the same service. Without it every registry shares the
                // fixture's three engines.
                EngineSet set = nextEngines ? nextEngines() : engines;
                return std::make_shared<const EngineRegistry>(set.libarchive, set.sevenZip, set.rar);
            };
            auto clock = [this] {
                return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs.fetch_add(clockStepMs)));
            };
            // The last argument bounds a wait in real time. This clock moves only when it is read
            // or when a test sets it, so a wait for a point on it has to look again every
            // millisecond instead of sleeping until then.
            end.service = std::make_shared<EngineXPCService>(sink, factory, clock, std::chrono::milliseconds(1));
            end.connection->resume(exportEngineService(end.service));
            return EngineHandle{std::move(ours), {}, 0};  // no process of its own
        };
    }
    std::shared_ptr<XPCConnectionProvider> makeProvider(std::optional<fs::path> contents) {
        XPCConnectionProvider::Options options;
        options.launcher = launcher();
        options.contentsFolder = contents;
        // With the search off, a provider made with no contents folder has no 7zz path to send and
        // leaves its service unconfigured, which the tests of the missing registry need.
        options.locateContentsFolder = false;
        options.log = appLog.sink();
        return std::make_shared<XPCConnectionProvider>(options);
    }

    ExtractionRequest extraction(const fs::path& source) const {
        ExtractionRequest request;
        request.sourceURL = source;
        request.destinationURL = dir / "out";
        return request;
    }
    CompressionRequest compression(FormatType format) const {
        CompressionRequest request;
        request.sourceURLs = {text};
        request.destinationURL = dir / "Archive.out";
        request.format = format;
        return request;
    }

    // Raw requests with chosen task ids, through the provider's proxy.
    std::optional<ArchiveError> rawExtract(XPCConnectionProvider& through, const std::string& taskID, Bytes data) {
        // Captured by reference, which works because the function does not return before the reply
        // has set it. The result is empty on success and the unboxed error otherwise.
        std::promise<std::optional<ArchiveError>> done;
        through.proxy()->extract(taskID, std::move(data), TaskReply([&](std::optional<RemoteError> error) {
            done.set_value(error ? XPCErrorBox::archiveError(*error) : std::nullopt);
        }));
        return done.get_future().get();
    }
    std::future<std::optional<ArchiveError>> rawExtractAsync(XPCConnectionProvider& through, const std::string& taskID,
                                                             const ExtractionRequest& request) {
        // Shared with the reply, since this function returns while the request may still be
        // running. The request is handed over before the return, so a cancel that the test sends
        // next follows it on the same connection.
        auto done = std::make_shared<std::promise<std::optional<ArchiveError>>>();
        auto future = done->get_future();
        through.proxy()->extract(taskID, encodeRecord(ExtractionRequestDTO(request)), TaskReply([done](std::optional<RemoteError> error) {
            done->set_value(error ? XPCErrorBox::archiveError(*error) : std::nullopt);
        }));
        return future;
    }

    std::future<void> rawListAsync(const fs::path& archive) {
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        provider->proxy()->list(archive, std::nullopt,
                                ListReply([done](std::optional<Bytes>, std::optional<RemoteError>) { done->set_value(); }));
        return future;
    }
    // Whether the connection's thread answers a version at once (within a bound generous
    // enough for any machine); a late answer still finds its promise.
    bool answersAtOnce() {
        auto version = std::make_shared<std::promise<std::string>>();
        auto future = version->get_future();
        // A version is served on the connection's reader thread, so an answer shows that this
        // thread is not held up by a configure, a join or a teardown.
        provider->proxy()->version(VersionReply([version](std::string v) { version->set_value(std::move(v)); }));
        return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    // Starts an extraction on the first engines, cancels it and waits until its job has
    // ended: the engines' registry is then all that holds them.
    void cancelIntoTeardown(SlowTeardown& slow) {
        auto stream = engine->extract(extraction(zip));
        stream.cancel();
        // Waiting for `stopped` first makes sure the script really ran and saw the cancel;
        // waitUntilIdle then covers the rest of the job, which may still hold the registry when
        // the script ends.
        slow.stopped->get_future().wait();
        services.front().service->waitUntilIdle();
    }

    // Drains a stream: its events, and the error it ended with.
    template <class Event>
    static std::pair<std::vector<Event>, std::optional<ArchiveError>> drain(EventStream<Event>& stream) {
        std::vector<Event> events;
        try {
            while (auto event = stream.next()) events.push_back(*event);
        } catch (const ArchiveError& e) {
            // The events received before the failure are kept, so a test can check both. An
            // exception of another type passes through and fails the test.
            return {events, e};
        }
        return {events, std::nullopt};
    }
};

const ArchiveError kMissingRegistry = ArchiveError::internalError("registry 未配置（缺 7zz 路径）");

TEST_F(EngineServiceContract, VersionIsAnsweredAtOnce) {
    std::promise<std::string> version;
    provider->proxy()->version(VersionReply([&](std::string v) { version.set_value(v); }));
    EXPECT_EQ(version.get_future().get(), "0.3.0-engine");
}

TEST_F(EngineServiceContract, ConfigureBringsTheEnginesWhichRouteByContent) {
    auto named = [](std::string path) {
        ArchiveEntry entry;
        entry.path = std::move(path);
        return std::vector<ArchiveEntry>{entry};
    };
    engines.libarchive->listScript = [&](auto&, auto&) { return named("in-zip"); };
    engines.sevenZip->listScript = [&](auto&, auto&) { return named("in-7z"); };
    engines.rar->listScript = [&](auto&, auto&) { return named("in-rar"); };
    EXPECT_EQ(engine->list(zip, std::nullopt).at(0).path, "in-zip");
    EXPECT_EQ(engine->list(sevenZ, std::string("pw")).at(0).path, "in-7z");
    EXPECT_EQ(engine->list(rar, std::string()).at(0).path, "in-rar");
    EXPECT_EQ(engine->list(text, std::nullopt).at(0).path, "in-zip");  // unknown goes to libarchive
    EXPECT_EQ(configuredWith, std::vector<std::string>{(dir / "contents" / "bin" / "7zz").native()});
    // The password passes as it came: absent and empty differ.
    EXPECT_EQ(engines.sevenZip->calls(), std::vector<std::string>{"list b.7z [pw]"});
    // An empty password is recorded as empty brackets, whereas an absent one leaves none, as in
    // the "list a.zip" of later tests.
    EXPECT_EQ(engines.rar->calls(), std::vector<std::string>{"list c.rar []"});
}

TEST_F(EngineServiceContract, WithoutConfigureEveryRequestFailsWithTheMissingRegistryErrorButBadDataFirstFailsToDecode) {
    provider = makeProvider(std::nullopt);
    engine = std::make_unique<XPCEngineProxy>(provider, [](auto, std::function<void()> d) { d(); });
    EXPECT_THROW(
        try { engine->list(zip, std::nullopt); } catch (const ArchiveError& e) {
            EXPECT_EQ(e, kMissingRegistry);
            // Thrown again because EXPECT_THROW has to see it; swallowed here, the check would
            // report that nothing was thrown.
            throw;
        },
        ArchiveError);
    auto extract = engine->extract(extraction(zip));
    EXPECT_EQ(drain(extract).second, kMissingRegistry);
    auto compress = engine->compress(compression(FormatType::zip));
    EXPECT_EQ(drain(compress).second, kMissingRegistry);
    // This request has both defects, empty data and no registry, and is answered with the decoding
    // error: decoding comes before the look at the registry.
    EXPECT_EQ(rawExtract(*provider, "T", {}), ArchiveError::internalError("extract 请求解码失败"));
    EXPECT_TRUE(configuredWith.empty());
}

TEST_F(EngineServiceContract, AListingIsAnsweredOnceWithTheEntriesOrTheMappedError) {
    // The byte FF is not valid anywhere in UTF-8, so the name comes back with U+FFFD, the bytes EF
    // BF BD, in its place. The half second in 90.5 shows whether fractions of a second survive the
    // trip.
    ArchiveEntry entry{"docs/\xFF.txt", 120, false, true, false, Timestamp(std::chrono::duration<double>(90.5))};
    struct Case {
        const char* name;
        fs::path archive;
        std::function<std::vector<ArchiveEntry>()> script;
        std::optional<ArchiveError> error;
    };
    // A CancellationError from a listing becomes an internal error, unlike one from an extraction,
    // which becomes ArchiveError::cancelled(). In the last case the script would return an empty
    // list, so the expected error can only come from before the engine.
    std::vector<Case> cases{
        {"entries, names made valid", zip, [&] { return std::vector<ArchiveEntry>{entry}; }, std::nullopt},
        {"an engine error", zip, []() -> std::vector<ArchiveEntry> { throw ArchiveError::wrongPassword(); },
         ArchiveError::wrongPassword()},
        {"another error", zip, []() -> std::vector<ArchiveEntry> { throw std::runtime_error("disk gone"); },
         ArchiveError::internalError("disk gone")},
        {"cancellation", zip, []() -> std::vector<ArchiveEntry> { throw CancellationError(); },
         ArchiveError::internalError("operation cancelled")},
        {"a missing archive", dir / "missing.zip", [] { return std::vector<ArchiveEntry>{}; },
         ArchiveError::fileNotFound(dir / "missing.zip")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engines.libarchive->listScript = [&](auto&, auto&) { return c.script(); };
        try {
            auto entries = engine->list(c.archive, std::nullopt);
            ASSERT_FALSE(c.error);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].path, "docs/\xEF\xBF\xBD.txt");
            EXPECT_EQ(entries[0].modifiedDate, entry.modifiedDate);
        } catch (const ArchiveError& e) {
            EXPECT_EQ(std::optional<ArchiveError>(e), c.error);
        }
    }
}

TEST_F(EngineServiceContract, EventsOfARequestArriveInOrderAndAllBeforeItsReply) {
    engines.sevenZip->extractionScript = [](const ExtractionRequest&, std::stop_token, const ExtractionStream::Continuation& c) {
        c.yield(ExtractionProgress::starting(2));
        for (int i = 0; i < 50; ++i) {
            c.yield(ExtractionProgress::entryStarted("f" + std::to_string(i)));
            c.yield(ExtractionProgress::progress(i, 50));
        }
        c.yield(ExtractionProgress::completed());
    };
    engines.libarchive->compressionScript = [](const CompressionRequest&, std::stop_token, const CompressionStream::Continuation& c) {
        c.yield(CompressionProgress::starting());
        c.yield(CompressionProgress::completed());
    };
    // The drain runs at once on the reply here, so an event behind its reply would be lost.
    for (int run = 0; run < 20; ++run) {
        auto extract = engine->extract(extraction(sevenZ));
        auto compress = engine->compress(compression(FormatType::zip));
        auto [events, error] = drain(extract);
        EXPECT_FALSE(error);
        // One starting, 50 pairs of entryStarted and progress, one completed: 1 + 100 + 1 = 102.
        // All 50 progress events pass the throttle because each reading of the clock is at least
        // 1000 ms after the one before.
        ASSERT_EQ(events.size(), 102u);
        EXPECT_EQ(events.front(), ExtractionProgress::starting(2));
        EXPECT_EQ(events[1], ExtractionProgress::entryStarted("f0"));
        EXPECT_EQ(events.back(), ExtractionProgress::completed());
        auto [compressed, compressError] = drain(compress);
        EXPECT_FALSE(compressError);
        EXPECT_EQ(compressed, (std::vector<CompressionProgress>{CompressionProgress::starting(), CompressionProgress::completed()}));
    }
}

TEST_F(EngineServiceContract, SurplusProgressIsLeftOutByTheThrottle) {
    clockStepMs = 0;  // all events at the same moment
    engines.libarchive->extractionScript = [](const ExtractionRequest&, std::stop_token, const ExtractionStream::Continuation& c) {
        for (int i = 0; i < 5; ++i) c.yield(ExtractionProgress::progress(i, 5));
        c.yield(ExtractionProgress::completed());
    };
    auto stream = engine->extract(extraction(zip));
    // The first progress passes because none was pushed before it. The other four are 0 ms later,
    // below the 100 ms interval, and are dropped; completed is not subject to the interval.
    EXPECT_EQ(drain(stream).first,
              (std::vector<ExtractionProgress>{ExtractionProgress::progress(0, 5), ExtractionProgress::completed()}));
}

TEST_F(EngineServiceContract, RequestDataThatDoesNotDecodeIsAnsweredAtOnceWithNoEvent) {
    engine->list(zip, std::nullopt);  // configured
    auto withOverwrite = [&](const std::string& word) {
        Json record = ExtractionRequestDTO(extraction(zip)).toJSON();
        record["overwrite"] = word;
        return dumpJSONBytes(record);
    };
    auto withFormat = [&](const std::string& name) {
        Json record = CompressionRequestDTO(compression(FormatType::zip)).toJSON();
        record["formatRaw"] = name;
        return dumpJSONBytes(record);
    };
    const auto badExtract = ArchiveError::internalError("extract 请求解码失败");
    const auto badCompress = ArchiveError::internalError("compress 请求解码失败");
    EXPECT_EQ(rawExtract(*provider, "T1", {}), badExtract);
    EXPECT_EQ(rawExtract(*provider, "T2", Bytes{'{', '}'}), badExtract);
    EXPECT_EQ(rawExtract(*provider, "T3", withOverwrite("Skip")), badExtract);
    EXPECT_EQ(rawExtract(*provider, "T4", withOverwrite("")), badExtract);
    for (const auto& name : {std::string("7z"), std::string("ZIP")}) {
        std::promise<std::optional<ArchiveError>> done;
        provider->proxy()->compress("T5", withFormat(name), TaskReply([&](std::optional<RemoteError> e) {
            done.set_value(e ? XPCErrorBox::archiveError(*e) : std::nullopt);
        }));
        EXPECT_EQ(done.get_future().get(), badCompress);
    }
    // Only the listing that configured the service is on record, so none of the refused requests
    // reached an engine.
    EXPECT_EQ(engines.libarchive->calls(), std::vector<std::string>{"list a.zip"});
}

TEST_F(EngineServiceContract, EngineFailuresAreMappedAndCarriedByTheErrorBox) {
    engine->list(zip, std::nullopt);
    struct Case {
        const char* name;
        std::function<void()> fail;
        ArchiveError expected;
    };
    // The file-system text depends on the standard library, so the expected string is built from
    // an equal exception. The last case throws an int, which has no what() and gets a fixed text.
    std::vector<Case> cases{
        {"archive error", [] { throw ArchiveError::corruptArchive(); }, ArchiveError::corruptArchive()},
        {"file-system error",
         [] { throw fs::filesystem_error("cannot open", std::make_error_code(std::errc::permission_denied)); },
         ArchiveError::internalError(fs::filesystem_error("cannot open", std::make_error_code(std::errc::permission_denied)).what())},
        {"cancellation", [] { throw CancellationError(); }, ArchiveError::cancelled()},
        {"something thrown that is no exception", [] { throw 42; }, ArchiveError::internalError("unknown failure")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engines.libarchive->extractionScript = [&](auto&, std::stop_token, auto&) { c.fail(); };
        std::promise<std::optional<RemoteError>> done;
        provider->proxy()->extract("T", encodeRecord(ExtractionRequestDTO(extraction(zip))),
                                   TaskReply([&](std::optional<RemoteError> e) { done.set_value(e); }));
        auto error = done.get_future().get();
        ASSERT_TRUE(error);
        // Every case arrives with this same domain and code, so the kind of failure has to be read
        // back through XPCErrorBox.
        EXPECT_EQ(error->domain, "com.kavo.engine");
        EXPECT_EQ(error->code, 2);
        EXPECT_EQ(error->userInfo.size(), 1u);
        EXPECT_EQ(XPCErrorBox::archiveError(*error), c.expected);
    }
    // A missing archive fails in routing, before any engine or event.
    auto missing = engine->extract(extraction(dir / "gone.zip"));
    auto [events, error] = drain(missing);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(error, ArchiveError::fileNotFound(dir / "gone.zip"));
}

TEST_F(EngineServiceContract, CancelStopsARunningRequestAndStrayCancelsChangeNothing) {
    // Each request's script is told apart by its destination.
    Gate released;
    std::promise<void> secondStopped, streamStopped;
    engines.libarchive->extractionScript = [&](const ExtractionRequest& request, std::stop_token stop,
                                               const ExtractionStream::Continuation& c) {
        c.yield(ExtractionProgress::starting(1));
        std::string name = request.destinationURL.filename();
        if (name == "first") {
            // wait() gives true when the gate was opened and false when the stop ended it. The
            // first request must see the opening, which shows that no cancel meant for another id
            // reached it.
            EXPECT_TRUE(released.wait(stop));
        } else {
            Gate never;
            EXPECT_FALSE(never.wait(stop));
            (name == "second" ? secondStopped : streamStopped).set_value();
        }
    };
    auto to = [&](const char* destination) {
        auto request = extraction(zip);
        request.destinationURL = dir / destination;
        return request;
    };
    engine->list(zip, std::nullopt);
    auto proxy = provider->proxy();
    proxy->cancel("NEVER-REGISTERED");
    auto first = rawExtractAsync(*provider, "FIRST", to("first"));
    auto second = rawExtractAsync(*provider, "SECOND", to("second"));
    proxy->cancel("SECOND");
    proxy->cancel("SECOND");
    EXPECT_EQ(second.get(), ArchiveError::cancelled());
    secondStopped.get_future().wait();
    proxy->cancel("SECOND");  // finished: ignored
    released.open();
    EXPECT_EQ(first.get(), std::nullopt);

    // The stream form: cancelling sends the cancel, and the engine sees its stop.
    auto stream = engine->extract(to("stream"));
    // Waiting for this event makes sure the engine is running, so the cancel below meets a running
    // request and not one still on its way.
    EXPECT_EQ(stream.next(), ExtractionProgress::starting(1));
    stream.cancel();
    streamStopped.get_future().wait();
}

// A retry into the same folder must never meet the rollback of the run it replaces.
TEST_F(EngineServiceContract, ACancelIsAnsweredOnlyOnceTheEngineHasUndoneItsWork) {
    Gate undo;
    std::atomic<bool> undone{false}, undoneAtAnswer{false};
    std::promise<void> sawStop;
    engines.libarchive->extractionScript = [&](auto&, std::stop_token stop, const ExtractionStream::Continuation& c) {
        c.yield(ExtractionProgress::starting(1));
        Gate never;
        never.wait(stop);
        sawStop.set_value();
        undo.wait();  // removing what it wrote
        undone = true;
    };
    engine->list(zip, std::nullopt);
    auto answered = std::make_shared<std::promise<std::optional<ArchiveError>>>();
    auto answer = answered->get_future();
    provider->proxy()->extract("T", encodeRecord(ExtractionRequestDTO(extraction(zip))),
                               TaskReply([&, answered](std::optional<RemoteError> error) {
                                   // Read inside the reply, at the moment of the answer; a check
                                   // made after get() could see a rollback that finished later. It
                                   // is stored before the promise is set, so the test reads the
                                   // final value.
                                   undoneAtAnswer = undone.load();
                                   answered->set_value(error ? XPCErrorBox::archiveError(*error) : std::nullopt);
                               }));
    provider->proxy()->cancel("T");
    sawStop.get_future().wait();
    // A wait that times out is the expected result here. The gate is still shut, so the rollback
    // cannot have finished, however slow the machine is.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "answered mid-rollback";
    undo.open();
    EXPECT_EQ(answer.get(), ArchiveError::cancelled());
    EXPECT_TRUE(undoneAtAnswer);
}

TEST_F(EngineServiceContract, ASecondRequestUnderTheSameIDTakesOverItsSlot) {
    Gate firstGate, secondGate;
    engines.libarchive->extractionScript = [&](const ExtractionRequest& request, std::stop_token stop, auto&) {
        (request.destinationURL.filename() == "first" ? firstGate : secondGate).wait(stop);
    };
    auto to = [&](const char* destination) {
        auto request = extraction(zip);
        request.destinationURL = dir / destination;
        return request;
    };
    engine->list(zip, std::nullopt);
    auto first = rawExtractAsync(*provider, "SAME", to("first"));
    // The new slot replaces the old one under this id in the task table, while the first job keeps
    // its own slot and runs on.
    auto second = rawExtractAsync(*provider, "SAME", to("second"));
    provider->proxy()->cancel("SAME");
    EXPECT_EQ(second.get(), ArchiveError::cancelled());
    provider->proxy()->cancel("SAME");  // the first is out of reach now
    firstGate.open();
    EXPECT_EQ(first.get(), std::nullopt);
}

TEST_F(EngineServiceContract, ALaterConfigureServesLaterRequestsWhileRunningOnesKeepTheirEngines) {
    std::vector<EngineSet> sets(2);
    std::atomic<int> made{0};
    nextEngines = [&] { return sets.at(made++); };
    Gate gate;
    sets[0].libarchive->extractionScript = [&](auto&, std::stop_token stop, auto&) { gate.wait(stop); };
    engine->list(zip, std::nullopt);
    // This job holds the registry it was started with, so set 0 stays alive and in use after the
    // configure below has put set 1 in its place.
    auto running = rawExtractAsync(*provider, "RUNNING", extraction(zip));
    provider->proxy()->configure("/elsewhere/7zz");
    engine->list(zip, std::nullopt);
    gate.open();
    EXPECT_EQ(running.get(), std::nullopt);
    EXPECT_EQ(sets[0].libarchive->calls(), (std::vector<std::string>{"list a.zip", "extract a.zip"}));
    EXPECT_EQ(sets[1].libarchive->calls(), std::vector<std::string>{"list a.zip"});
    EXPECT_EQ(configuredWith.back(), "/elsewhere/7zz");
}

TEST_F(EngineServiceContract, TwoConnectionsShareNothing) {
    auto other = makeProvider(std::nullopt);  // never configured
    Gate gate;
    engines.libarchive->extractionScript = [&](auto&, std::stop_token stop, auto&) { gate.wait(stop); };
    engine->list(zip, std::nullopt);
    auto running = rawExtractAsync(*provider, "TASK", extraction(zip));
    other->proxy()->cancel("TASK");
    // Its answer also shows that the cancel sent just before has been dealt with, since the
    // connection handles calls in order. The registry is missing because the configure went to the
    // first service alone.
    EXPECT_EQ(rawExtract(*other, "TASK", encodeRecord(ExtractionRequestDTO(extraction(zip)))), kMissingRegistry);
    gate.open();
    EXPECT_EQ(running.get(), std::nullopt);  // not cancelled from the other connection
    EXPECT_EQ(services.size(), 2u);
}

TEST_F(EngineServiceContract, WhenTheConnectionEndsARunningRequestGoesOnAndItsFailedPushesAreLogged) {
    Gate gate;
    std::promise<void> finished;
    engines.libarchive->extractionScript = [&](auto&, std::stop_token, const ExtractionStream::Continuation& c) {
        c.yield(ExtractionProgress::starting(1));
        gate.wait();
        c.yield(ExtractionProgress::entryStarted("a"));
        c.yield(ExtractionProgress::completed());
        finished.set_value();
    };
    auto stream = engine->extract(extraction(zip));
    // This event must arrive before the connection is closed; otherwise its push could fail too
    // and the log would hold a third line.
    EXPECT_EQ(stream.next(), ExtractionProgress::starting(1));
    auto service = services.front().service;
    services.front().connection->close();
    services.front().connection->waitUntilEnded();
    EXPECT_EQ(drain(stream).second, ArchiveError::internalError("XPC 服务连接中断"));
    gate.open();
    finished.get_future().wait();
    service->waitUntilIdle();
    // One line for each event sent after the close: entryStarted and completed. A failed push does
    // not stop the job.
    EXPECT_EQ(engineLog.taken(), (std::vector<std::string>{"KavoEngine 事件回推失败: XPC 服务连接中断",
                                                            "KavoEngine 事件回推失败: XPC 服务连接中断"}));
}

TEST_F(EngineServiceContract, ACancelledRequestCountsAsRunningUntilItsEngineHasRolledBack) {
    Gate rollbackDone;
    std::atomic<bool> rolledBack{false};
    std::promise<void> sawStop;
    nextEngines = [&] {
        EngineSet fresh;  // held by the registry alone, as the real engines are
        fresh.libarchive->extractionScript = [&](auto&, std::stop_token stop, auto&) {
            Gate never;
            never.wait(stop);
            sawStop.set_value();
            rollbackDone.wait();
            rolledBack = true;
        };
        return fresh;
    };
    auto stream = engine->extract(extraction(zip));
    auto service = services.front().service;
    stream.cancel();
    sawStop.get_future().wait();
    // What kavo-engine's main does once the connection has ended.
    services.front().connection->close();
    services.front().connection->waitUntilEnded();
    bool rolledBackAtExit = false;
    std::thread mainThread([&] {
        service->waitUntilIdle();
        services.front().service.reset();
        service.reset();
        rolledBackAtExit = rolledBack;
    });
    EXPECT_FALSE(rolledBack);
    rollbackDone.open();
    mainThread.join();
    EXPECT_TRUE(rolledBackAtExit);
}

// Without the application nothing may keep the engine alive for ever: a job whose engine
// sends nothing for a minute is asked to stop, and abandoned when it does not.
TEST_F(EngineServiceContract, AfterTheConnectionEndsJobsWithoutProgressAreStoppedOrAbandoned) {
    using namespace std::chrono_literals;
    clockStepMs = 0;  // the test moves the clock
    auto at = [&](std::chrono::seconds s) { clockMs = std::chrono::milliseconds(s).count(); };
    Gate release, moveOn;
    std::promise<void> stuckStarted, movingStarted, stuckStopped;
    std::atomic<bool> undone{false};
    engines.libarchive->extractionScript = [&](const ExtractionRequest& request, std::stop_token stop,
                                               const ExtractionStream::Continuation& c) {
        if (request.destinationURL.filename() == "stuck") {  // spins where no stop reaches it
            // The callback reports the stop while the script itself stays blocked, which is how
            // the test knows that the service asked a job that does not react.
            std::stop_callback told(stop, [&] { stuckStopped.set_value(); });
            stuckStarted.set_value();
            release.wait();
            return;
        }
        movingStarted.set_value();
        moveOn.wait();
        c.yield(ExtractionProgress::progress(1, 2));
        Gate never;
        never.wait(stop);
        undone = true;  // what a stopped engine does before it ends
    };
    auto to = [&](const char* destination) {
        auto request = extraction(zip);
        request.destinationURL = dir / destination;
        return request;
    };
    engine->list(zip, std::nullopt);
    auto stuck = rawExtractAsync(*provider, "STUCK", to("stuck"));
    auto moving = rawExtractAsync(*provider, "MOVING", to("moving"));
    stuckStarted.get_future().wait();
    movingStarted.get_future().wait();
    auto service = services.front().service;
    services.front().connection->close();
    services.front().connection->waitUntilEnded();

    // Silence counts from 0 s for the stuck job and from 50 s for the moving one, so with the 60 s
    // limit they are due to be stopped at 60 s and 110 s.
    at(50s);
    moveOn.open();  // progress at 50 s
    // Waiting for the failed push places the progress at 50 s; with the clock moved on sooner it
    // could be dated 61 s.
    engineLog.awaitLine("KavoEngine 事件回推失败: XPC 服务连接中断");
    auto abandoned = std::async(std::launch::async, [&] {
        std::size_t count = service->finishAfterDisconnect(std::chrono::steady_clock::time_point());
        return std::pair(count, undone.load());
    });
    at(61s);
    stuckStopped.get_future().wait();
    EXPECT_FALSE(undone);  // the moving job's minute runs from its progress
    // The stuck job was asked to stop at 61 s and its 10 s grace ended at 71 s, so at 111 s it is
    // abandoned. The moving one passes 110 s only now; it ends by itself, and since the clock
    // stands still its own grace cannot run out.
    at(111s);               // the stuck job is past its grace; the moving one is stopped now
    EXPECT_EQ(abandoned.get(), std::pair(std::size_t(1), true));
    // The abandoned thread is still blocked in the script. It is let go and waited for here,
    // because the service's destructor waits for every job and the script uses locals of this
    // test.
    release.open();
    service->waitUntilIdle();
}

// The connection's thread never waits for an engine's teardown.
TEST_F(EngineServiceContract, AReplacedRegistryIsLetGoOfOffTheConnectionsThread) {
    SlowTeardown slow;
    int made = 0;
    nextEngines = [&] { return made++ == 0 ? slow.engines(false) : engines; };
    cancelIntoTeardown(slow);
    // The job has ended, so the service's registry is the last holder and replacing it starts the
    // teardown, which stays blocked on the gate.
    provider->proxy()->configure("/elsewhere/7zz");
    // EXPECT rather than ASSERT, so that a failure still goes on to open the gate and the blocked
    // teardown can end.
    EXPECT_TRUE(answersAtOnce());
    slow.teardown->open();
    slow.gone->get_future().wait();
}

TEST_F(EngineServiceContract, AFinishedListingLetsGoOfItsEnginesBeforeItsThreadIsJoined) {
    SlowTeardown slow;
    int made = 0;
    nextEngines = [&] { return made++ == 0 ? slow.engines(true) : engines; };
    cancelIntoTeardown(slow);
    // Sent before the configure, so the listing takes the first registry; the configure then
    // leaves it as the only holder, and the teardown falls to the listing's thread.
    auto listed = rawListAsync(zip);  // on the first engines, which it now holds
    provider->proxy()->configure("/elsewhere/7zz");
    slow.listing->open();
    listed.wait();
    slow.dropping->get_future().wait();  // the listing has let go of them last
    auto next = rawListAsync(zip);       // starting it joins the threads that have finished
    // A thread put up for joining while still holding the registry would make the reader thread
    // wait at the join for the gate, and no version would come back.
    EXPECT_TRUE(answersAtOnce());
    slow.teardown->open();
    next.wait();
    slow.gone->get_future().wait();
}

}  // namespace
}  // namespace kavo
