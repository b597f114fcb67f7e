/*
 * Starts a program on one end of a socket pair, then waits for, kills and reaps it through its
 * pidfd. The handle returned by spawn carries the parent's socket end, the pidfd and the pid.
 * Seeing the exit with awaitExit leaves a zombie behind, so a call to reap still has to follow.
 */
#include "EngineProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage guards.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>

#include "Support/SpawnSupport.h"
#include "XPC/XPCConnection.h"

extern char** environ;

namespace kavo {
namespace {

[[noreturn]] void fail(int error, const std::string& what) { throw std::system_error(error, std::generic_category(), what); }

}  // namespace

EngineHandle EngineProcess::spawn(const std::filesystem::path& program) {
    auto [ours, theirs] = XPCConnection::socketPair();
    // Above the standard descriptors and 3, so that the dup2 below always copies (a dup2
    // onto itself would keep close-on-exec set).
    UniqueFd childEnd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, 10));
    if (!childEnd) fail(errno, "fcntl");
    // childEnd goes too when this function returns. A copy of the engine's end left open here
    // would keep the parent from seeing end of file once the engine exits.
    theirs.reset();

    SpawnFileActions actions;
    actions.addOpen(STDIN_FILENO, "/dev/null", O_RDONLY);
    actions.addDup2(childEnd.get(), childDescriptor);
    // Has to come after the dup2: childEnd is 10 or above, so it is among the descriptors closed
    // here.
    actions.addCloseFrom(childDescriptor + 1);
    // SIGPIPE and SIGCHLD at their defaults whatever the application did with them.
    SpawnAttributes attributes({SIGPIPE, SIGCHLD});

    std::string path = program.native();
    std::string fdArgument = "--ipc-fd=" + std::to_string(childDescriptor);
    char* argv[] = {const_cast<char*>("kavo-engine"), fdArgument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error code, so errno is not consulted.
    if (int e = posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv, environ)) fail(e, "无法启动 " + path);
    UniqueFd pidfd = pidfdOfSpawnedChild(pid);
    return EngineHandle{std::move(ours), std::move(pidfd), pid};
}

bool EngineProcess::awaitExit(int pidfd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out afresh after each interrupted poll, so signals don't extend the wait.
        // Rounding up turns 0.4 ms left into 1 ms instead of a zero timeout, and a deadline
        // already past is clamped to 0, because a negative timeout would make poll wait forever.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd exited{pidfd, POLLIN, 0};
        int ready = ::poll(&exited, 1, static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

void EngineProcess::kill(int pidfd) { (void)::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0); }

bool EngineProcess::reap(int pidfd, bool wait) {
    for (;;) {
        // With WNOHANG, waitid also returns 0 while the child is still running, and si_pid alone
        // tells the two cases apart.
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | (wait ? 0 : WNOHANG)) == 0) {
            return info.si_pid != 0;  // 0: still running
        }
        if (errno == EINTR) continue;
        return true;  // ECHILD: nothing left to reap
    }
}

EngineLauncher EngineProcess::launcher(std::filesystem::path program) {
    return [program = std::move(program)] { return spawn(program); };
}

}  // namespace kavo
