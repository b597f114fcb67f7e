/*
 * Runs a child program with its output on two pipes and returns its exit status and text. Standard
 * input is filled before the spawn; afterwards one poll loop reads both pipes, watches the pidfd
 * for the exit and an eventfd for a stop request. Standard output goes through the segmenter to
 * the callbacks on the calling thread, while standard error is gathered raw and repaired at the
 * end. After the exit the pipes are drained, the last segment is delivered and the child is
 * reaped, in that order. An exception on the way, also one from a callback, kills and reaps the
 * child.
 */
#include "SevenZipProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage guards.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "Models/ArchiveError.h"
#include "Support/SpawnSupport.h"
#include "Support/UniqueFd.h"
#include "Support/Utf8.h"

extern char** environ;

namespace kavo {
namespace {

using Clock = std::chrono::steady_clock;

// The default argument reads errno at the call. posix_spawn returns its error instead of setting
// errno, so that caller passes the code itself.
[[noreturn]] void throwErrno(const char* what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Close-on-exec keeps these ends out of other programs the process may start meanwhile; a stray
// copy of a write end would hold back the end of file.
Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("pipe2");
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The two ends of a pipe have separate status flags, so making the parent's end non-blocking
// leaves the child's end blocking.
void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throwErrno("fcntl");
}

// Standard input is filled before the child exists: the write can then neither block on a
// child that never reads nor raise SIGPIPE on one that has already gone.
UniqueFd prefilledInput(const std::string& input) {
    Pipe pipe = makePipe();
    int capacity = ::fcntl(pipe.write.get(), F_GETPIPE_SZ);
    // An input of 100000 bytes does not fit a pipe of 65536, so the pipe is enlarged first. The
    // kernel may round the size up, or refuse one above its limit.
    if (capacity >= 0 && static_cast<std::size_t>(capacity) < input.size()) {
        if (::fcntl(pipe.write.get(), F_SETPIPE_SZ, static_cast<int>(input.size())) < 0)
            throw ArchiveError::internalError("7zz 标准输入过长");
    }
    // Nobody reads yet, so a blocking write to a full pipe would wait for ever. Non-blocking, it
    // fails and becomes the error below.
    setNonBlocking(pipe.write.get());
    std::size_t written = 0;
    while (written < input.size()) {
        ssize_t n = ::write(pipe.write.get(), input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ArchiveError::internalError("7zz 标准输入过长");
        written += static_cast<std::size_t>(n);
    }
    // The write end closes when pipe goes out of scope, so the child meets the end of file right
    // after the input.
    return std::move(pipe.read);
}

// Cuts standard output into segments as it arrives.
class Segmenter {
public:
    // Both references are kept, so the options and the string must outlive the segmenter.
    Segmenter(const SevenZipProcess::Options& options, std::string& collected)
        : options_(options), collected_(collected) {}

    // A segment may span several reads; partial_ holds its start until a terminator comes. In
    // progress mode " 7%\b\b\b12%" gives the segment " 7%", two empty segments, and then "12%" as
    // pending text.
    void feed(std::string_view bytes) {
        const bool progress = options_.segmenting == SevenZipProcess::Segmenting::progress;
        const char* terminators = progress ? "\n\r\b" : "\n";
        while (!bytes.empty()) {
            std::size_t end = bytes.find_first_of(terminators);
            if (end == std::string_view::npos) {
                partial_.append(bytes);
                afterCR_ = false;
                if (options_.onPending) options_.onPending(partial_);
                return;
            }
            const char terminator = bytes[end];
            // afterCR_ survives between calls, so a CRLF split over two reads still ends one
            // segment, not two.
            if (end == 0 && terminator == '\n' && afterCR_) {
                afterCR_ = false;  // the LF of a CRLF
            } else {
                partial_.append(bytes.substr(0, end));
                emit();
                afterCR_ = terminator == '\r';
            }
            bytes.remove_prefix(end + 1);
        }
    }

    void finish() {
        if (!partial_.empty()) emit();
    }

private:
    void emit() {
        if (options_.collectStdout) {
            // Testing any_ and not whether the string is empty keeps leading empty segments: ""
            // and then "a" are joined as "\na".
            if (any_) collected_.push_back('\n');
            collected_.append(partial_);
        }
        any_ = true;
        // The view is valid only during the callback, because partial_ is cleared right after it
        // and reused.
        if (options_.onSegment) options_.onSegment(partial_);
        partial_.clear();
    }

    const SevenZipProcess::Options& options_;
    std::string& collected_;
    std::string partial_;
    bool afterCR_ = false;
    bool any_ = false;
};

// The spawned child, reaped exactly once through its pidfd. Leaving early (an exception)
// kills and reaps it, so no child outlives its run.
class Child {
public:
    explicit Child(UniqueFd pidfd) : pidfd_(std::move(pidfd)) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (reaped_) return;
        signal(SIGKILL);
        // A destructor must not let an exception out, or the program would terminate; reap can
        // throw.
        try {
            (void)reap();
        } catch (...) {
        }
    }

    int pidfd() const { return pidfd_.get(); }
    void signal(int sig) const { (void)::pidfd_send_signal(pidfd_.get(), sig, nullptr, 0); }

    // Blocks until the child has exited; returns (status, signaled).
    std::pair<int, bool> reap() {
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0) {
            if (errno != EINTR) throwErrno("waitid");
        }
        reaped_ = true;
        // si_status holds the signal number in these two cases and the exit code otherwise.
        const bool signaled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
        return {info.si_status, signaled};
    }

private:
    UniqueFd pidfd_;
    bool reaped_ = false;
};

enum class ReadOutcome { more, wouldBlock, end };

// Makes one successful read at most, so in the poll loop neither stream can starve the other or
// the stop request.
template <class Sink>
ReadOutcome readOnce(int fd, Sink&& sink) {
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            sink(std::string_view(buffer, static_cast<std::size_t>(n)));
            return ReadOutcome::more;
        }
        if (n == 0) return ReadOutcome::end;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadOutcome::wouldBlock;
        return ReadOutcome::end;  // a read error ends that stream quietly
    }
}

}  // namespace

bool SevenZipProcess::isExecutableFile(const std::filesystem::path& path) {
    struct stat info{};
    // Folders usually pass the X_OK test too, so the check for a regular file is needed as well.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

RunResult SevenZipProcess::run(const std::optional<std::filesystem::path>& program,
                               const std::vector<std::string>& arguments, const Options& options,
                               std::stop_token stop) {
    if (!program) throw ArchiveError::internalError("7zz 二进制未找到");
    if (!isExecutableFile(*program)) throw ArchiveError::fileNotFound(*program);

    UniqueFd input = options.input ? prefilledInput(*options.input) : UniqueFd();
    Pipe out = makePipe();
    Pipe err = makePipe();

    SpawnFileActions actions;
    if (input) {
        actions.addDup2(input.get(), STDIN_FILENO);
    } else {
        actions.addOpen(STDIN_FILENO, "/dev/null", O_RDONLY);
    }
    actions.addDup2(out.write.get(), STDOUT_FILENO);
    actions.addDup2(err.write.get(), STDERR_FILENO);
    if (options.workingDirectory) actions.addChdir(*options.workingDirectory);
    // This must come last: the actions run in order, and the pipe ends duplicated above have to be
    // open until then.
    actions.addCloseFrom(3);
    // The child starts with the usual deaths for the signals that end a program, whatever
    // the service has arranged for itself.
    SpawnAttributes attributes({SIGTERM, SIGINT, SIGPIPE});

    std::vector<char*> argv;
    std::string programText = program->native();
    argv.push_back(programText.data());
    // posix_spawn wants mutable pointers. The copies are complete before their addresses are taken
    // and must not change until the spawn.
    std::vector<std::string> argumentCopies = arguments;
    for (std::string& argument : argumentCopies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (int rc = ::posix_spawn(&pid, programText.c_str(), actions.get(), attributes.get(), argv.data(), environ))
        throwErrno("posix_spawn", rc);
    // From here on the child has an owner, so a later failure in this function cannot leave it
    // running.
    Child child(pidfdOfSpawnedChild(pid));

    input.reset();
    // While the parent held a write end itself, its reads would never reach the end of file.
    out.write.reset();
    err.write.reset();
    setNonBlocking(out.read.get());
    setNonBlocking(err.read.get());

    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) throwErrno("eventfd");

    RunResult result;
    std::string errorBytes;
    Segmenter segmenter(options, result.stdoutText);
    auto onOut = [&](std::string_view bytes) { segmenter.feed(bytes); };
    auto onErr = [&](std::string_view bytes) { errorBytes.append(bytes); };

    {
        // Runs at once when the stop was already requested; destroyed before the pidfd closes.
        std::stop_callback terminate(stop, [&] {
            // This runs on the thread that requests the stop, so it only signals the child and
            // wakes poll. The deadline belongs to the loop's thread.
            child.signal(SIGTERM);
            const std::uint64_t one = 1;
            (void)!::write(wake.get(), &one, sizeof one);
        });

        std::optional<Clock::time_point> killAt;
        bool killed = false;
        bool outOpen = true;
        bool errOpen = true;
        bool exited = false;
        while (!exited) {
            pollfd fds[4];
            nfds_t count = 0;
            int outIndex = -1;
            int errIndex = -1;
            if (outOpen) {
                outIndex = static_cast<int>(count);
                fds[count++] = {out.read.get(), POLLIN, 0};
            }
            if (errOpen) {
                errIndex = static_cast<int>(count);
                fds[count++] = {err.read.get(), POLLIN, 0};
            }
            const nfds_t pidIndex = count;
            fds[count++] = {child.pidfd(), POLLIN, 0};
            const nfds_t wakeIndex = count;
            fds[count++] = {wake.get(), POLLIN, 0};

            int timeout = -1;
            if (killAt && !killed) {
                // Rounded up, 0.4 ms left waits 1 ms; rounded down it would be 0 and the loop
                // would spin until the deadline. A negative value is raised to 0, since poll takes
                // it as no limit.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*killAt - Clock::now()).count();
                timeout = static_cast<int>(std::max<decltype(left)>(left, 0));
            }
            int ready = ::poll(fds, count, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                throwErrno("poll");
            }

            if (fds[wakeIndex].revents) {
                // Reading resets the counter; otherwise the eventfd would stay readable and poll
                // would return at once each time.
                std::uint64_t value;
                (void)!::read(wake.get(), &value, sizeof value);
                if (!killAt) killAt = Clock::now() + options.killAfter;
            }
            // Any event counts, not just POLLIN: a hang-up must lead to the read that finds the
            // end. The closed stream then leaves the poll set, where it would wake the loop
            // without pause.
            if (outIndex >= 0 && fds[outIndex].revents) {
                if (readOnce(out.read.get(), onOut) == ReadOutcome::end) outOpen = false;
            }
            if (errIndex >= 0 && fds[errIndex].revents) {
                if (readOnce(err.read.get(), onErr) == ReadOutcome::end) errOpen = false;
            }
            if (fds[pidIndex].revents) exited = true;
            if (killAt && !killed && Clock::now() >= *killAt) {
                child.signal(SIGKILL);
                killed = true;
            }
        }

        // Everything the child wrote is in the pipes now. Read what is there, but do not wait
        // for an end of file that a process it left behind could hold back for ever.
        auto drain = [](int fd, auto& sink) {
            while (readOnce(fd, sink) == ReadOutcome::more) {
            }
        };
        if (outOpen) drain(out.read.get(), onOut);
        if (errOpen) drain(err.read.get(), onErr);
        segmenter.finish();
    }

    auto [status, signaled] = child.reap();
    result.status = status;
    result.signaled = signaled;
    // Repaired as a whole, because a character of several bytes may be split between two reads.
    result.stderrText = sanitizeUtf8(errorBytes);
    return result;
}

}  // namespace kavo
