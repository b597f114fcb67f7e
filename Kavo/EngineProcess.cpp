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

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int e = posix_spawn_file_actions_init(&actions)) fail(e, "posix_spawn_file_actions_init");
    std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actionsGuard(
        &actions, posix_spawn_file_actions_destroy);
    if (int e = posix_spawnattr_init(&attributes)) fail(e, "posix_spawnattr_init");
    std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributesGuard(&attributes, posix_spawnattr_destroy);

    int e = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!e) e = posix_spawn_file_actions_adddup2(&actions, childEnd.get(), childDescriptor);
    if (!e) e = posix_spawn_file_actions_addclosefrom_np(&actions, childDescriptor + 1);
    if (e) fail(e, "posix_spawn_file_actions");

    // The child starts with no blocked signals, and with SIGPIPE and SIGCHLD at their
    // defaults whatever the application did with them.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    e = posix_spawnattr_setsigmask(&attributes, &none);
    if (!e) e = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (!e) e = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (e) fail(e, "posix_spawnattr");

    std::string path = program.native();
    std::string fdArgument = "--ipc-fd=" + std::to_string(childDescriptor);
    char* argv[] = {const_cast<char*>("kavo-engine"), fdArgument.data(), nullptr};
    pid_t pid = 0;
    e = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    if (e) fail(e, "无法启动 " + path);

    auto reaper = std::make_shared<ChildReaper>(ChildReaper{pid});
    return EngineHandle{std::move(ours), [reaper](bool wait) { return reaper->reap(wait); }, pid};
}

EngineLauncher EngineProcess::launcher(std::filesystem::path program) {
    return [program = std::move(program)] { return spawn(program); };
}

}  // namespace kavo
