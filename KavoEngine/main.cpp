// kavo-engine: the engine service. The application starts it with one end of a private
// socket pair on a descriptor named by --ipc-fd; it serves that one connection and exits
// once the connection has ended and no listing or request is running.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "EngineXPCService.h"
#include "MemoryCap.h"
#include "Support/LogLine.h"
#include "Support/ProcessSetup.h"
#include "XPC/EngineEndpoints.h"
#include "XPC/EngineWire.h"
#include "XPC/XPCConnection.h"

namespace {

constexpr std::string_view kUsage = "usage: kavo-engine --ipc-fd=N";

int usage() {
    kavo::writeLogLine(kUsage);
    return 2;
}

// The descriptor of "--ipc-fd=N", or -1.
int parseDescriptor(int argc, char** argv) {
    constexpr std::string_view prefix = "--ipc-fd=";
    if (argc != 2) return -1;
    std::string_view arg = argv[1];
    if (arg.substr(0, prefix.size()) != prefix) return -1;
    arg.remove_prefix(prefix.size());
    int fd = -1;
    auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), fd);
    if (error != std::errc() || end != arg.data() + arg.size() || arg.empty() || fd < 0) return -1;
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists.
    if (!kavo::useUtf8Locale()) {
        kavo::writeLogLine("kavo-engine: cannot select the C.UTF-8 locale");
        return 1;
    }
    kavo::pinTimeZone();
    // A hostile archive that makes a decoder grow (a loop in libarchive, a huge dictionary)
    // then fails its request, as does any failed allocation, instead of taking the machine.
    kavo::MemoryCap::apply();
    std::signal(SIGPIPE, SIG_IGN);
    // The 7-Zip engine waits for its children.
    std::signal(SIGCHLD, SIG_DFL);

    int fd = parseDescriptor(argc, argv);
    if (fd < 0) return usage();
    // At once: a 7zz child that inherited the socket would keep the connection open after
    // this process died, and the application would learn of the crash only when 7zz exits.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        kavo::writeLogLine("kavo-engine: --ipc-fd names no open descriptor");
        return 2;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
        kavo::writeLogLine("kavo-engine: --ipc-fd names no socket");
        return 2;
    }

    kavo::XPCConnection connection(kavo::UniqueFd(fd), kavo::ConnectionRole::engine, kavo::engineWireSchema());
    auto eventSink = std::make_shared<kavo::RemoteEventSink>(connection.sender(), [](const std::string& description) {
        kavo::writeLogLine("KavoEngine 事件回推失败: " + description);
    });
    auto service = std::make_shared<kavo::EngineXPCService>(eventSink);
    connection.resume(kavo::exportEngineService(service));

    connection.waitUntilEnded();
    // Jobs go on to their end without the application, but a job that makes no progress
    // (libarchive spinning on a hostile file) must not keep this process burning a core.
    if (std::size_t abandoned = service->finishAfterDisconnect(std::chrono::steady_clock::now())) {
        kavo::writeLogLine("kavo-engine: abandoned " + std::to_string(abandoned) + " job(s) without progress");
        std::_Exit(1);  // their threads cannot be joined
    }
    // Dropping the service drops its engines, whose queues finish what they were doing
    // before they let go.
    service.reset();
    return 0;
}
