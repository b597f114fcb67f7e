#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

// How one run of the 7-Zip program ended, with what it printed.
struct RunResult {
    int status = 0;         // the exit code, or the signal number when `signaled`
    bool signaled = false;  // ended by a signal it did not handle
    std::string stdoutText; // the collected segments joined with "\n"; empty unless collected
    std::string stderrText; // all of standard error, invalid UTF-8 replaced with U+FFFD
};

// Runs the 7-Zip console program as a child process and waits for it in one poll loop over
// its output pipes and a pidfd, so the exit is observed exactly once and a signal can never
// reach a process that merely reuses the child's pid. Nothing of the output is interpreted.
class SevenZipProcess {
public:
    enum class Segmenting {
        lines,     // a segment ends at LF only (the technical listing)
        progress,  // also at CR, CRLF (taken as one end) and backspace: -bsp1 on a pipe
                   // redraws its percentages with backspaces and never ends a line
    };

    struct Options {
        std::optional<std::filesystem::path> workingDirectory;  // nothing: the caller's own
        // Written whole to the child's standard input, which is then closed. Nothing gives
        // the child /dev/null; it never shares the caller's standard input.
        std::optional<std::string> input;
        bool collectStdout = false;
        Segmenting segmenting = Segmenting::lines;
        // Called on the calling thread for every segment of standard output, in order,
        // without its terminator, while the child runs.
        std::function<void(std::string_view)> onSegment;
        // Called on the calling thread with the text of the segment under way, when a read has
        // added to it: -bsp1 shows each percentage unterminated, until the backspaces of the
        // next one, which may be a whole file's time later.
        std::function<void(std::string_view)> onPending;
        // How long a child may take to exit after SIGTERM before it gets SIGKILL.
        std::chrono::milliseconds killAfter = std::chrono::seconds(10);
    };

    // Blocks until the child has exited and been reaped, and every segment was delivered.
    // A stop request sends SIGTERM (then SIGKILL, see killAfter) and still waits for the
    // exit: whether the work counts as cancelled is the caller's decision from its own
    // token, since the program may trap SIGTERM and exit normally.
    //
    // Throws ArchiveError::internalError("7zz 二进制未找到") without a program,
    // ArchiveError::fileNotFound(program) when it is not an executable regular file, and
    // std::system_error when the launch fails. Any exit is a result, not an error.
    static RunResult run(const std::optional<std::filesystem::path>& program,
                         const std::vector<std::string>& arguments, const Options& options,
                         std::stop_token stop = {});

    // A regular file (links followed) that this process may execute.
    static bool isExecutableFile(const std::filesystem::path& path);
};

}  // namespace kavo
