#pragma once

#include <sys/types.h>

namespace kavo::bench {

// A process's high-water mark of resident memory as /proc keeps it (VmHWM), in KiB, or -1
// when it cannot be read; 0 is this process.
long peakResidentKiB(pid_t pid = 0);

// Starts the high-water mark again from the present resident size.
void resetPeakResident(pid_t pid = 0);

}  // namespace kavo::bench
