#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kavo::bench {

// Runs a program (found on PATH) with `arguments`, its output thrown away; throws when it
// cannot be started or does not exit with 0.
void runProgram(const std::vector<std::string>& arguments);

// The wall-clock seconds one run of `work` takes.
double secondsFor(const std::function<void()>& work);

double median(std::vector<double> values);

// The medians of `subject` and `reference` over `repetitions` runs each, interleaved so that
// a drift of the machine affects both alike and alternating which goes first; `prepare`
// runs untimed before each.
struct TimedPair {
    double subject;
    double reference;
};
TimedPair timePair(int repetitions, const std::function<void()>& prepare, const std::function<void()>& subject,
                   const std::function<void()>& reference);

// `arguments` with "{archive}", "{out}", "{out/}" and "-o{out}" filled in.
std::vector<std::string> filled(std::vector<std::string> arguments, const std::filesystem::path& archive,
                                const std::filesystem::path& out);

}  // namespace kavo::bench
