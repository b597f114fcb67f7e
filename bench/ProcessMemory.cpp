/*
 * Reads and resets a process's peak memory through its text files under /proc.
 */
#include "ProcessMemory.h"

#include <fstream>
#include <string>

namespace kavo::bench {
namespace {

std::string procFile(pid_t pid, const char* name) {
    return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/" + name;
}

}  // namespace

long peakResidentKiB(pid_t pid) {
    std::ifstream status(procFile(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        // For a line like "VmHWM:    1234 kB", std::stol skips the blanks and stops before the
        // unit, giving 1234.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

void resetPeakResident(pid_t pid) { std::ofstream(procFile(pid, "clear_refs")) << "5"; }

}  // namespace kavo::bench
