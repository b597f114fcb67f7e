/*
 * Runs real child processes, mostly short shell scripts, through SevenZipProcess::run and checks
 * what comes back: the exit status or signal, the output cut into segments, and the collected
 * text. The sh helper records the segments as they arrive and passes them on, which lets a test
 * request a stop at a known point in the child's output. Scripts print a marker before the part
 * under test, so the order does not depend on timing. Time limits only tell a prompt end from a
 * child that slept its full 30 seconds.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "Models/ArchiveError.h"
#include "SevenZipProcess.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using Segmenting = SevenZipProcess::Segmenting;

// Segments are stored as owned strings, because the callback is handed a view that need not
// outlive the call.
struct ChildRun {
    RunResult result;
    std::vector<std::string> segments;
};

// Runs a shell script as the child; `onSegment` sees each segment after it was recorded.
ChildRun sh(const std::string& script, SevenZipProcess::Options options = {}, std::stop_token stop = {},
       std::function<void(const std::string&)> onSegment = {}) {
    ChildRun run;
    // Replaces any onSegment already in the options, so callers pass theirs as the separate
    // argument. The captured locals are still alive because run is called from this same function.
    options.onSegment = [&](std::string_view segment) {
        run.segments.emplace_back(segment);
        if (onSegment) onSegment(run.segments.back());
    };
    run.result = SevenZipProcess::run(fs::path("/bin/sh"), {"-c", script}, options, stop);
    return run;
}

// Creates a folder of its own for each test and removes it with its contents at the end of the
// scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kavo-proc-XXXXXX").native();
        // mkdtemp writes the chosen name over the X characters, hence the modifiable string. The
        // path is made canonical so that it equals what pwd prints even if the temporary folder is
        // reached through a link.
        path_ = fs::canonical(::mkdtemp(pattern.data()));
    }
    ~TempDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Blocks a signal in the calling thread for the scope: the child must not inherit that.
class BlockedSignal {
public:
    explicit BlockedSignal(int signal) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    // Puts back the whole earlier mask instead of unblocking the signal, so one that was already
    // blocked stays blocked.
    ~BlockedSignal() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

// Uses the steady clock, which adjustments of the system time do not move.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The status field holds either an exit code or a signal number, and the signaled flag tells
// which: 3 with false, then 9 with true.
TEST(SevenZipProcess, ExitStatusAndSignal) {
    ChildRun exited = sh("exit 3");
    EXPECT_EQ(exited.result.status, 3);
    EXPECT_FALSE(exited.result.signaled);
    EXPECT_TRUE(exited.segments.empty());

    // The shell kills itself, and the line it printed beforehand must still be delivered.
    ChildRun killed = sh("echo before; kill -9 $$");
    EXPECT_EQ(killed.result.status, 9);
    EXPECT_TRUE(killed.result.signaled);
    EXPECT_EQ(killed.segments, std::vector<std::string>{"before"});
}

// Failures before the child runs arrive as exceptions, not as a result with a status.
TEST(SevenZipProcess, MissingOrUnrunnableProgram) {
    try {
        SevenZipProcess::run(std::nullopt, {}, {});
        FAIL() << "ran without a program";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error, ArchiveError::internalError("7zz 二进制未找到"));
    }

    TempDir dir;
    const fs::path plain = dir.path() / "7zz";
    std::ofstream(plain) << "#!/bin/sh\n";
    // A file without an execute bit and a folder are both reported as a missing file, with the
    // path that was asked for.
    for (const fs::path& program : {plain, dir.path()}) {
        try {
            SevenZipProcess::run(program, {}, {});
            FAIL() << "ran " << program;
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error, ArchiveError::fileNotFound(program));
        }
    }

    // Here the program is fine but the working folder is not, and that surfaces as a system error,
    // not as an ArchiveError.
    SevenZipProcess::Options options;
    options.workingDirectory = dir.path() / "missing";
    EXPECT_THROW(SevenZipProcess::run(fs::path("/bin/true"), {}, options), std::system_error);
}

TEST(SevenZipProcess, SegmentsEndAtLineEndsAndInProgressModeAtBackspaces) {
    // The raw string leaves the escapes for the shell's printf to turn into control characters.
    const std::string script = R"(printf 'a\nb\rc\r\nd\be\b\bf')";
    SevenZipProcess::Options progress;
    progress.segmenting = Segmenting::progress;
    progress.collectStdout = true;
    ChildRun split = sh(script, progress);
    // CR followed by LF counts as one end, so nothing empty appears between "c" and "d". Two
    // backspaces in a row do give an empty segment, and the unterminated "f" is still delivered
    // when the output ends.
    EXPECT_EQ(split.segments, (std::vector<std::string>{"a", "b", "c", "d", "e", "", "f"}));
    // The collected text is the segments joined by line feeds, without one at the end.
    EXPECT_EQ(split.result.stdoutText, "a\nb\nc\nd\ne\n\nf");

    // The listing keeps every byte but LF: a carriage return or backspace may be part of a name.
    SevenZipProcess::Options lines;
    lines.collectStdout = true;
    ChildRun kept = sh(script + "; printf '\\n\\nlast\\n'", lines);
    // Two line feeds in a row give an empty segment, but the final one does not add another after
    // "last".
    EXPECT_EQ(kept.segments, (std::vector<std::string>{"a", "b\rc\r", "d\be\b\bf", "", "last"}));
    EXPECT_EQ(kept.result.stdoutText, "a\nb\rc\r\nd\be\b\bf\n\nlast");

    ChildRun uncollected = sh("echo shown");
    EXPECT_EQ(uncollected.segments, std::vector<std::string>{"shown"});
    EXPECT_EQ(uncollected.result.stdoutText, "");
}

// -bsp1 leaves each percentage unterminated until the next one: it is handed on while the
// child still runs. Here the child goes on only once it has been seen.
TEST(SevenZipProcess, TheSegmentUnderWayIsHandedOnAtOnce) {
    // The pipe makes the order certain: the child waits on it until the test has seen "  0%" while
    // that text was still unterminated.
    TempDir dir;
    const fs::path fifo = dir.path() / "seen";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string quoted = "'" + fifo.native() + "'";
    SevenZipProcess::Options options;
    options.segmenting = Segmenting::progress;
    std::vector<std::string> pending;
    options.onPending = [&](std::string_view text) {
        pending.emplace_back(text);
        // Opening the pipe for writing waits until the child's head opens it for reading, so
        // neither side can miss the other.
        if (text == "  0%") std::ofstream(fifo) << "seen\n";
    };
    // If the text is not handed on in time, timeout ends the wait after 30 seconds and the script
    // prints "not seen", so the test fails instead of hanging.
    ChildRun run = sh("printf '  0%%'; if timeout 30 head -n1 " + quoted +
                          " >/dev/null; then printf '\\b\\b\\b\\b 50%%'; else printf '\\bnot seen'; fi",
                      options);
    // The first of the four backspaces ends "  0%", the other three end empty segments, and " 50%"
    // is closed by the end of the output.
    EXPECT_EQ(run.segments, (std::vector<std::string>{"  0%", "", "", "", " 50%"}));
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending.front(), "  0%");
}

// Eight MiB is far more than a pipe holds. If standard error were not read while standard output
// stays silent, the child would block on writing and neither side would go on.
TEST(SevenZipProcess, LargeStandardErrorWhileStandardOutputIsIdle) {
    SevenZipProcess::Options options;
    options.collectStdout = true;
    ChildRun run = sh("head -c 8388608 /dev/zero | tr '\\0' x >&2; echo done", options);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.stderrText.size(), 8388608u);
    EXPECT_EQ(run.result.stderrText.find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(run.result.stdoutText, "done");
}

TEST(SevenZipProcess, StandardErrorThatIsNotUtf8IsReplacedNotDropped) {
    ChildRun run = sh(R"(printf 'ERROR: \377name\n' >&2; exit 2)");
    EXPECT_EQ(run.result.status, 2);
    // Octal 377 is the byte 0xFF, which never occurs in UTF-8. It becomes the replacement
    // character, bytes EF BF BD, and the text around it survives.
    EXPECT_EQ(run.result.stderrText, "ERROR: \xEF\xBF\xBDname\n");
}

TEST(SevenZipProcess, WorkingDirectoryInputAndDescriptors) {
    TempDir dir;
    SevenZipProcess::Options inDir;
    inDir.workingDirectory = dir.path();
    EXPECT_EQ(sh("pwd", inDir).segments, std::vector<std::string>{dir.path().native()});

    SevenZipProcess::Options withInput;
    withInput.input = "secret\nmore";
    // cat ends only when its input does, so this also shows that the input is closed after it has
    // been written.
    EXPECT_EQ(sh("cat", withInput).segments, (std::vector<std::string>{"secret", "more"}));
    // Without input the child reads /dev/null, never the service's own standard input.
    EXPECT_EQ(sh("readlink /proc/self/fd/0").segments, std::vector<std::string>{"/dev/null"});
    // Returns at once because /dev/null is already at its end.
    EXPECT_TRUE(sh("cat").segments.empty());

    // A descriptor someone opened without close-on-exec must not reach the child.
    int leaky = ::open("/dev/null", O_RDONLY);
    // The descriptor must lie above the three standard ones, or finding it missing in the child
    // would prove nothing.
    ASSERT_GE(leaky, 3);
    // exec replaces the shell, so the listing shows the descriptors of ls alone.
    ChildRun fds = sh("exec ls /proc/self/fd");
    ::close(leaky);
    // 3 is the folder ls itself reads.
    EXPECT_EQ(fds.segments, (std::vector<std::string>{"0", "1", "2", "3"}));
}

// The stop is requested from inside the segment callback, while run is still reading, and that
// must not deadlock.
TEST(SevenZipProcess, StopTerminatesAndReturnsAfterTheExitWithEverySegment) {
    // Blocked here, SIGTERM must still reach the child: it starts with an empty mask.
    BlockedSignal blocked(SIGTERM);
    std::stop_source stop;
    auto start = std::chrono::steady_clock::now();
    // With exec, sleep takes over the shell's process, so the signal reaches it directly and no
    // sleeping child is left holding the output open.
    ChildRun run = sh("printf 'one\\ntwo\\n'; exec sleep 30", {}, stop.get_token(), [&](const std::string& segment) {
        if (segment == "two") stop.request_stop();
    });
    EXPECT_TRUE(run.result.signaled);
    EXPECT_EQ(run.result.status, SIGTERM);
    EXPECT_EQ(run.segments, (std::vector<std::string>{"one", "two"}));
    EXPECT_LT(secondsSince(start), 10.0);
}

TEST(SevenZipProcess, ChildTrappingTerminationExitsNormallyAfterItsLastWords) {
    std::stop_source stop;
    // The endless loop uses a shell builtin, so the trap can run between rounds; with an external
    // sleep the shell would wait for it to finish first.
    const std::string script =
        "trap 'i=0; while [ $i -lt 1000 ]; do echo line$i; i=$((i+1)); done; exit 255' TERM; "
        "echo ready; while :; do :; done";
    ChildRun run = sh(script, {}, stop.get_token(), [&](const std::string& segment) {
        if (segment == "ready") stop.request_stop();
    });
    EXPECT_EQ(run.result.status, 255);
    EXPECT_FALSE(run.result.signaled);
    // One "ready" plus the 1000 lines printed after the signal: output must be read to its end
    // even once a stop was requested.
    ASSERT_EQ(run.segments.size(), 1001u);
    EXPECT_EQ(run.segments.back(), "line999");
}

TEST(SevenZipProcess, ChildIgnoringTerminationIsKilledAfterTheGrace) {
    std::stop_source stop;
    SevenZipProcess::Options options;
    options.killAfter = std::chrono::milliseconds(100);
    auto start = std::chrono::steady_clock::now();
    // An ignored signal stays ignored across exec, so sleep does not react to SIGTERM either.
    // "ready" is printed after the trap is set, so the stop cannot arrive too early.
    ChildRun run = sh("trap '' TERM; echo ready; exec sleep 30", options, stop.get_token(),
                 [&](const std::string&) { stop.request_stop(); });
    EXPECT_TRUE(run.result.signaled);
    EXPECT_EQ(run.result.status, SIGKILL);
    EXPECT_LT(secondsSince(start), 10.0);
}

// A stop that was requested beforehand still gives an ordinary result, ended by SIGTERM, and not
// an exception.
TEST(SevenZipProcess, StopRequestedBeforeTheStart) {
    std::stop_source stop;
    stop.request_stop();
    auto start = std::chrono::steady_clock::now();
    ChildRun run = sh("exec sleep 30", {}, stop.get_token());
    EXPECT_TRUE(run.result.signaled);
    EXPECT_EQ(run.result.status, SIGTERM);
    EXPECT_LT(secondsSince(start), 10.0);
}

}  // namespace
}  // namespace kavo
