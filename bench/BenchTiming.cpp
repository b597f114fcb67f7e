/*
 * Runs external programs and measures work for the benchmarks. timePair calls secondsFor on the
 * subject and the reference in turn and reduces each list of times to its median; filled prepares
 * a command line that runProgram can start. A program that fails throws, so a failed run yields no
 * time.
 */
#include "BenchTiming.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

extern char** environ;

namespace kavo::bench {

void runProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; the program's error messages still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    // A program ended by a signal counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
}

double secondsFor(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Needs at least one value. With 3 it returns the middle one; with 4 it returns index 2, the upper
// of the middle two.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

TimedPair timePair(int repetitions, const std::function<void()>& prepare, const std::function<void()>& subject,
                   const std::function<void()>& reference) {
    std::vector<double> subjectTimes, referenceTimes;
    for (int i = 0; i < repetitions; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            prepare();
            // In round 0 the subject runs on turn 0, in round 1 on turn 1, so each round times
            // both once.
            if ((turn == 0) == (i % 2 == 0)) {
                subjectTimes.push_back(secondsFor(subject));
            } else {
                referenceTimes.push_back(secondsFor(reference));
            }
        }
    }
    return {median(subjectTimes), median(referenceTimes)};
}

std::vector<std::string> filled(std::vector<std::string> arguments, const std::filesystem::path& archive,
                                const std::filesystem::path& out) {
    // Placeholders match whole arguments only, which is why "-o{out}" has a case of its own.
    for (auto& argument : arguments) {
        if (argument == "{archive}") argument = archive.native();
        if (argument == "{out}") argument = out.native();
        if (argument == "{out/}") argument = out.native() + "/";
        if (argument == "-o{out}") argument = "-o" + out.native();
    }
    return arguments;
}

}  // namespace kavo::bench
