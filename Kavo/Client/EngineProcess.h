#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "Support/UniqueFd.h"

namespace kavo {

// One engine as the connection provider sees it: the application's end of its socket and,
// when the engine is a process of its own, its pidfd, through which alone it is waited for,
// killed and reaped (a pid that was reused can never be hit).
struct EngineHandle {
    UniqueFd socket;
    UniqueFd pidfd;  // none when the engine is no process of its own
    pid_t pid = 0;   // 0 then too
};

// Starts an engine; throws std::system_error when it cannot.
using EngineLauncher = std::function<EngineHandle()>;

// The engine program as a child process: `kavo-engine --ipc-fd=3`, its end of a fresh
// socket pair on descriptor 3, stdin /dev/null, stderr shared, every other descriptor
// closed. No socket path or bus name exists, so no other process can reach it.
class EngineProcess {
public:
    static constexpr int childDescriptor = 3;

    // Throws std::system_error (with the program's path) when the program cannot be started.
    static EngineHandle spawn(const std::filesystem::path& program);
    static EngineLauncher launcher(std::filesystem::path program);

    // Through the pidfd of a child of this process: whether it has exited by `deadline`
    // (without reaping it); SIGKILL; and reaping it, `wait`ing for its exit or not. reap
    // gives true once the child is reaped (or was reaped before).
    static bool awaitExit(int pidfd, std::chrono::steady_clock::time_point deadline);
    static void kill(int pidfd);
    static bool reap(int pidfd, bool wait);
};

}  // namespace kavo
