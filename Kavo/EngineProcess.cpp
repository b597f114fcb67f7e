#include "EngineProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "Support/SpawnSupport.h"
#include "XPC/XPCConnection.h"

extern char** environ;

namespace kavo {
namespace {

[[noreturn]] void fail(int error, const std::string& what) { throw std::system_error(error, std::generic_category(), what); }

// Reaps by pid only, once.
struct ChildReaper {
    pid_t pid;
    bool reaped = false;

    bool reap(bool wait) {
        if (reaped) return true;
        int status = 0;
        for (;;) {
            pid_t got = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
            if (got == pid) break;
            if (got == 0) return false;
            if (errno == EINTR) continue;
            break;  // ECHILD: nothing left to reap
        }
        reaped = true;
        return true;
    }
};

}  // namespace

EngineHandle EngineProcess::spawn(const std::filesystem::path& program) {
    auto [ours, theirs] = XPCConnection::socketPair();
    // Above the standard descriptors and 3, so that the dup2 below always copies (a dup2
    // onto itself would keep close-on-exec set).
    UniqueFd childEnd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, 10));
    if (!childEnd) fail(errno, "fcntl");
    theirs.reset();

    SpawnFileActions actions;
    actions.addOpen(STDIN_FILENO, "/dev/null", O_RDONLY);
    actions.addDup2(childEnd.get(), childDescriptor);
    actions.addCloseFrom(childDescriptor + 1);
    // SIGPIPE and SIGCHLD at their defaults whatever the application did with them.
    SpawnAttributes attributes({SIGPIPE, SIGCHLD});

    std::string path = program.native();
    std::string fdArgument = "--ipc-fd=" + std::to_string(childDescriptor);
    char* argv[] = {const_cast<char*>("kavo-engine"), fdArgument.data(), nullptr};
    pid_t pid = 0;
    if (int e = posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv, environ)) fail(e, "无法启动 " + path);

    auto reaper = std::make_shared<ChildReaper>(ChildReaper{pid});
    return EngineHandle{std::move(ours), [reaper](bool wait) { return reaper->reap(wait); }, pid};
}

EngineLauncher EngineProcess::launcher(std::filesystem::path program) {
    return [program = std::move(program)] { return spawn(program); };
}

}  // namespace kavo
