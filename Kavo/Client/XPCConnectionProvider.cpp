#include "XPCConnectionProvider.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Support/LogLine.h"
#include "XPC/EngineWire.h"

namespace kavo {
namespace {

// Stands in for the engine when none could be started: every call fails at once.
class UnreachableEngine final : public EngineXPCProtocol {
public:
    UnreachableEngine(std::string reason, RemoteFailureHandler onFailure)
        : reason_(std::move(reason)), onFailure_(std::move(onFailure)) {}

    void version(VersionReply) override { fail(); }
    void configure(std::string) override { fail(); }
    void list(std::filesystem::path, std::optional<std::string>, ListReply) override { fail(); }
    void extract(std::string, Bytes, TaskReply) override { fail(); }
    void compress(std::string, Bytes, TaskReply) override { fail(); }
    void cancel(std::string) override { fail(); }

private:
    void fail() { onFailure_(reason_); }
    std::string reason_;
    RemoteFailureHandler onFailure_;
};

}  // namespace

XPCConnectionProvider::XPCConnectionProvider() : XPCConnectionProvider(Options{}) {}

XPCConnectionProvider::XPCConnectionProvider(Options options)
    : options_(std::move(options)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
    if (!options_.log) options_.log = [](std::string_view line) { writeLogLine(line); };
    if (!options_.contentsFolder && options_.locateContentsFolder) {
        auto folder = installedContentsFolder();
        if (!folder.empty()) options_.contentsFolder = folder;
    }
    if (!options_.launcher) options_.launcher = EngineProcess::launcher(installedEnginePath());
    if (options_.contentsFolder) sevenZipPath_ = locateSevenZip(*options_.contentsFolder);
    reaper_ = std::thread([this] { reapLoop(); });
}

XPCConnectionProvider::~XPCConnectionProvider() {
    // A stream nobody reads any more must not hold a connection's reader, and so the end of
    // its engine, until the deadline.
    router_->stopWaiting();
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
        if (current_) retired_.push_back(std::move(*current_));
        current_.reset();
    }
    wake(wake_.get());
    reaper_.join();

    // Each engine first finishes what it was asked (queued cancels are written before the
    // end of the stream), but no longer than the deadline allows; an engine still running
    // then is killed, so quitting never hangs on a job that does not end.
    const auto deadline = std::chrono::steady_clock::now() + options_.quitTimeout;
    for (auto& live : retired_) {
        if (live.connection && !live.connection->isEnded()) live.connection->finish();
    }
    for (auto& live : retired_) {
        if (live.connection) live.connection->waitUntilEnded(deadline);
    }
    for (auto& live : retired_) {
        if (!live.engine) continue;
        if (!EngineProcess::awaitExit(live.engine.get(), deadline)) EngineProcess::kill(live.engine.get());
        EngineProcess::reap(live.engine.get(), true);
    }
    retired_.clear();
}

void XPCConnectionProvider::wake(int eventFd) {
    const std::uint64_t one = 1;
    (void)!::write(eventFd, &one, sizeof one);
}

void XPCConnectionProvider::reapLoop() {
    for (;;) {
        std::vector<std::unique_ptr<XPCConnection>> ended;
        std::vector<pollfd> watched{{wake_.get(), POLLIN, 0}};
        {
            std::lock_guard lock(lock_);
            if (stopping_) return;
            if (current_ && current_->connection->isEnded()) {
                retired_.push_back(std::move(*current_));
                current_.reset();
            }
            for (auto& live : retired_) {
                if (live.connection) ended.push_back(std::move(live.connection));
                if (live.engine) watched.push_back({live.engine.get(), POLLIN, 0});
            }
            std::erase_if(retired_, [](const Live& live) { return !live.engine; });
        }
        // Off every reader thread: an ended connection's end handler may still be running,
        // and destroying it joins its threads.
        for (auto& connection : ended) connection->waitUntilEnded();
        ended.clear();

        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;  // what is left is reaped on destruction
        }
        std::uint64_t count;
        if (watched[0].revents) (void)!::read(wake_.get(), &count, sizeof count);
        std::lock_guard lock(lock_);
        for (std::size_t i = 1; i < watched.size(); ++i) {
            if (!watched[i].revents) continue;
            for (auto& live : retired_) {
                if (live.engine.get() == watched[i].fd && EngineProcess::reap(live.engine.get(), false)) live.engine.reset();
            }
        }
    }
}

RemoteFailureHandler XPCConnectionProvider::loggingHandler(RemoteFailureHandler also) const {
    return [log = options_.log, also = std::move(also)](const std::string& description) {
        log("XPC 远程调用失败: " + description);
        if (also) also(description);
    };
}

XPCConnectionProvider::Channel XPCConnectionProvider::channel(RemoteFailureHandler onFailure) {
    auto handler = loggingHandler(std::move(onFailure));
    std::unique_lock lock(lock_);
    if (current_ && current_->connection->isEnded()) {
        retired_.push_back(std::move(*current_));
        current_.reset();
        wake(wake_.get());
    }
    if (!current_) {
        try {
            startEngine();
        } catch (const std::exception& e) {
            return {std::make_shared<UnreachableEngine>(e.what(), std::move(handler)), 0};
        }
    }
    return {std::make_shared<RemoteEngineProxy>(current_->connection->sender(), std::move(handler)), current_->number};
}

void XPCConnectionProvider::startEngine() {
    EngineHandle engine = options_.launcher();
    Live live;
    live.number = nextConnection_++;
    live.engine = std::move(engine.pidfd);
    live.connection = std::make_unique<XPCConnection>(std::move(engine.socket), ConnectionRole::application,
                                                      engineWireSchema(), options_.log);
    // Holds the router and the log, not the provider; wakes the reaper, which lets go of
    // the connection and reaps the engine as soon as it has exited. (The descriptor outlives
    // every connection: the provider destroys them all before it goes.)
    auto onEnd = [router = router_, log = options_.log, number = live.number, wakeFd = wake_.get()] {
        log("KavoEngine XPC 断连");
        router->terminateAll(ArchiveError::internalError(std::string(kConnectionEndedDescription)), number);
        wake(wakeFd);
    };
    // The remembered 7zz goes first, ahead of the request that started this engine.
    if (sevenZipPath_) {
        RemoteEngineProxy(live.connection->sender(), loggingHandler({})).configure(sevenZipPath_->native());
    }
    try {
        live.connection->resume(exportEventSink(router_, std::move(onEnd)));
    } catch (...) {
        // The connection has ended; letting go of it ends the engine, which is then reaped.
        retired_.push_back(std::move(live));
        wake(wake_.get());
        throw;
    }
    current_ = std::move(live);
}

std::filesystem::path XPCConnectionProvider::installedContentsFolder() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return self.parent_path().parent_path() / "lib" / "kavo";
}

std::filesystem::path XPCConnectionProvider::installedEnginePath() {
    auto folder = installedContentsFolder();
    return folder.empty() ? std::filesystem::path("kavo-engine") : folder / "kavo-engine";
}

std::optional<std::filesystem::path> XPCConnectionProvider::locateSevenZip(const std::filesystem::path& contents) {
    auto candidate = contents / "bin" / "7zz";
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (::access(candidate.c_str(), X_OK) != 0) return std::nullopt;
    return candidate;
}

}  // namespace kavo
