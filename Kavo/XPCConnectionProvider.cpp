/*
 * Hands out channels to an engine that runs as its own process, started on the first request and
 * again after its connection has ended. An ended connection moves from current_ to retired_, and
 * later channel() calls or the destructor dispose of it. lock_ guards both, but is released before
 * anything retired is torn down.
 */
#include "XPCConnectionProvider.h"

#include <sys/stat.h>
#include <unistd.h>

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

    // The replies are dropped uncalled; the failure handler is the only answer a caller gets.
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

XPCConnectionProvider::XPCConnectionProvider(Options options) : options_(std::move(options)) {
    if (!options_.log) options_.log = [](std::string_view line) { writeLogLine(line); };
    // A folder given in the options wins over the located one. With neither, sevenZipPath_ stays
    // empty and startEngine() sends no configure.
    if (!options_.contentsFolder && options_.locateContentsFolder) {
        auto folder = installedContentsFolder();
        if (!folder.empty()) options_.contentsFolder = folder;
    }
    if (!options_.launcher) options_.launcher = EngineProcess::launcher(installedEnginePath());
    if (options_.contentsFolder) sevenZipPath_ = locateSevenZip(*options_.contentsFolder);
}

XPCConnectionProvider::~XPCConnectionProvider() {
    std::optional<Live> current;
    {
        std::lock_guard lock(lock_);
        current.swap(current_);
        if (current) retired_.push_back(std::move(*current));
    }
    // This loop reads retired_ without the lock, so no other thread may still be inside channel()
    // when destruction begins.
    for (auto& live : retired_) {
        if (live.connection && !live.connection->isEnded()) {
            live.connection->finish();
            live.connection->waitUntilEnded();
        }
    }
    reapRetired(true);
}

RemoteFailureHandler XPCConnectionProvider::loggingHandler(RemoteFailureHandler also) const {
    // Captures a copy of the log rather than `this`, so a proxy may outlive the provider. The
    // constructor has made sure the log is set.
    return [log = options_.log, also = std::move(also)](const std::string& description) {
        log("XPC 远程调用失败: " + description);
        if (also) also(description);
    };
}

XPCConnectionProvider::Channel XPCConnectionProvider::channel(RemoteFailureHandler onFailure) {
    auto handler = loggingHandler(std::move(onFailure));
    std::unique_lock lock(lock_);
    if (current_ && current_->connection->isEnded()) {
        // Only moved aside here, because destroying a connection may take time and lock_ is held.
        retired_.push_back(std::move(*current_));
        current_.reset();
    }
    if (!current_) {
        try {
            startEngine();
        } catch (const std::exception& e) {
            // reapRetired() takes lock_ itself, so it must be released first. The handler has not
            // been moved from yet on this path, and number 0 goes with a channel that has no
            // connection.
            lock.unlock();
            reapRetired(false);
            return {std::make_shared<UnreachableEngine>(e.what(), std::move(handler)), 0};
        }
    }
    Channel channel{std::make_shared<RemoteEngineProxy>(current_->connection->sender(), std::move(handler)),
                    current_->number};
    lock.unlock();
    reapRetired(false);
    return channel;
}

// Called with lock_ held. current_ is assigned last, so a throw leaves it empty and the next
// channel() call tries again.
void XPCConnectionProvider::startEngine() {
    EngineHandle engine = options_.launcher();
    Live live;
    live.number = nextConnection_++;
    live.reap = std::move(engine.reap);
    live.connection = std::make_unique<XPCConnection>(std::move(engine.socket), ConnectionRole::application,
                                                      engineWireSchema(), options_.log);
    // Holds the router and the log, not the provider.
    auto onEnd = [router = router_, log = options_.log, number = live.number] {
        log("KavoEngine XPC 断连");
        // Passes this connection's own number: if connection 1 reports its end after 2 has
        // started, the router is still told 1.
        router->terminateAll(ArchiveError::internalError(std::string(kConnectionEndedDescription)), number);
    };
    // The remembered 7zz goes first, ahead of the request that started this engine.
    if (sevenZipPath_) {
        RemoteEngineProxy(live.connection->sender(), loggingHandler({})).configure(sevenZipPath_->native());
    }
    live.connection->resume(exportEventSink(router_, std::move(onEnd)));
    current_ = std::move(live);
}

void XPCConnectionProvider::reapRetired(bool wait) {
    std::vector<Live> taken;
    {
        std::lock_guard lock(lock_);
        // Taking the whole list means two threads never reap the same entry, and the slow work
        // below runs without the lock.
        taken.swap(retired_);
    }
    std::vector<Live> keep;
    for (auto& live : taken) {
        // A connection whose end is still being handled, or whose reader thread this is,
        // stays for a later round.
        if (live.connection && (wait || (live.connection->hasEndCompleted() && !live.connection->isReaderThread()))) {
            live.connection.reset();
        }
        // The process is reaped only once its connection is gone. A false answer keeps the entry
        // for another round.
        if (!live.connection && live.reap && live.reap(wait)) live.reap = nullptr;
        if (live.connection || live.reap) keep.push_back(std::move(live));
    }
    if (!keep.empty()) {
        // Appended rather than swapped back, since other threads may have retired connections
        // meanwhile.
        std::lock_guard lock(lock_);
        for (auto& live : keep) retired_.push_back(std::move(live));
    }
}

std::filesystem::path XPCConnectionProvider::installedContentsFolder() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    // An executable at /opt/kavo/bin/app gives /opt/kavo/lib/kavo. If the link cannot be read, the
    // result is an empty path, which callers test for.
    return self.parent_path().parent_path() / "lib" / "kavo";
}

std::filesystem::path XPCConnectionProvider::installedEnginePath() {
    auto folder = installedContentsFolder();
    return folder.empty() ? std::filesystem::path("kavo-engine") : folder / "kavo-engine";
}

std::optional<std::filesystem::path> XPCConnectionProvider::locateSevenZip(const std::filesystem::path& contents) {
    auto candidate = contents / "bin" / "7zz";
    struct stat info {};
    // stat() follows symbolic links, so a link to a regular file is accepted. Directories must be
    // ruled out here, because X_OK on a directory only means it can be searched.
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (::access(candidate.c_str(), X_OK) != 0) return std::nullopt;
    return candidate;
}

}  // namespace kavo
