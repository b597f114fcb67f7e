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

}  // namespace kavo::bench
