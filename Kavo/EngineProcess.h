#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "Support/UniqueFd.h"

namespace kavo {

// One engine as the connection provider sees it: the application's end of its socket and
// the means to reap it. `reap(false)` looks without waiting; `reap(true)` waits. Each gives
// true once the engine is gone and reaped.
struct EngineHandle {
    UniqueFd socket;
    std::function<bool(bool wait)> reap;
    pid_t pid = 0;  // 0 when the engine is no process of its own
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
};

}  // namespace kavo
