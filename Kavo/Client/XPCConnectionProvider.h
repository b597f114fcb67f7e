#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EngineEventRouter.h"
#include "EngineProcess.h"
#include "XPC/EngineEndpoints.h"
#include "XPC/XPCConnection.h"

namespace kavo {

// The application's connection to its engine. The engine is started on demand, by the
// first request; when it goes away (end of stream, reset, crash), every stream it served
// ends at once with "XPC 服务连接中断", and the next request starts a fresh engine, which
// is told where 7zz is before anything else.
class XPCConnectionProvider {
public:
    struct Options {
        EngineLauncher launcher;  // default: the kavo-engine program beside the application
        // The installation's lib/kavo folder; 7zz is looked for at bin/7zz in it.
        // Default: beside the application. Nothing: no 7zz.
        std::optional<std::filesystem::path> contentsFolder;
        bool locateContentsFolder = true;  // use the default when contentsFolder is empty
        LogSink log;                       // default: stderr
        // How long destruction lets the engines finish their jobs before it kills them.
        std::chrono::milliseconds quitTimeout = std::chrono::seconds(10);
    };

    // One request's way to the engine: the proxy (bound to the connection it was made on)
    // and the number of that connection.
    struct Channel {
        std::shared_ptr<EngineXPCProtocol> proxy;
        std::uint64_t connection = 0;
    };

    XPCConnectionProvider();
    explicit XPCConnectionProvider(Options options);
    // Lets the engine finish what it was asked (queued cancels are written first) and reaps
    // it. An engine still busy after quitTimeout is killed: whatever its jobs were doing is
    // left as it is then (a half-written extraction, a rollback cut short), so callers
    // cancel their streams first and give the engine its time to roll back.
    ~XPCConnectionProvider();
    XPCConnectionProvider(const XPCConnectionProvider&) = delete;
    XPCConnectionProvider& operator=(const XPCConnectionProvider&) = delete;

    const std::shared_ptr<EngineEventRouter>& eventRouter() const { return router_; }

    // A proxy on the current connection, starting an engine when none is running. Every
    // call or message through it that cannot be completed writes "XPC 远程调用失败: " and
    // the reason, then runs `onFailure` too. When no engine can be started, every call
    // through the proxy fails at once that way.
    Channel channel(RemoteFailureHandler onFailure = {});
    std::shared_ptr<EngineXPCProtocol> proxy(RemoteFailureHandler onFailure = {}) {
        return channel(std::move(onFailure)).proxy;
    }

    void removeEventHandler(const std::string& taskID) { router_->remove(taskID); }

    // The 7zz sent with configure, when one was found.
    const std::optional<std::filesystem::path>& sevenZipPath() const { return sevenZipPath_; }

    // <directory of this executable>/../lib/kavo, and the engine program in it.
    static std::filesystem::path installedContentsFolder();
    static std::filesystem::path installedEnginePath();
    // contents/bin/7zz when it is an executable regular file.
    static std::optional<std::filesystem::path> locateSevenZip(const std::filesystem::path& contents);

private:
    struct Live {
        std::uint64_t number = 0;
        std::unique_ptr<XPCConnection> connection;  // none once let go of
        UniqueFd engine;                            // its pidfd; none once reaped, or for no process
    };

    RemoteFailureHandler loggingHandler(RemoteFailureHandler also) const;
    void startEngine();  // with lock_ held
    // The reaper: lets go of connections that have ended and reaps their engines once they
    // have exited, so a crashed engine leaves no zombie behind until the next request.
    void reapLoop();
    static void wake(int eventFd);

    Options options_;
    std::shared_ptr<EngineEventRouter> router_ = std::make_shared<EngineEventRouter>();
    std::optional<std::filesystem::path> sevenZipPath_;
    UniqueFd wake_;  // an eventfd: a connection has ended, or the provider is going

    std::mutex lock_;
    std::optional<Live> current_;
    std::vector<Live> retired_;  // ended connections and engines not yet reaped
    std::uint64_t nextConnection_ = 1;
    bool stopping_ = false;
    std::thread reaper_;
};

}  // namespace kavo
