/*
 * Derives a bound on data memory from the machine's physical memory and installs it as
 * RLIMIT_DATA, never above the soft limit already in force.
 */
#include "MemoryCap.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace kavo::MemoryCap {

namespace {

constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

}  // namespace

std::uint64_t forPhysicalMemory(std::uint64_t physicalBytes) {
    // 4 GiB gives 3 GiB, 8 GiB gives 6 GiB and 16 GiB gives 8 GiB.
    return std::max(physicalBytes / 2, std::min(6 * kGiB, physicalBytes / 4 * 3));
}

std::optional<std::uint64_t> apply() {
    if (!boundsThisBuild()) return std::nullopt;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    rlimit limit{};
    if (::getrlimit(RLIMIT_DATA, &limit) != 0) return std::nullopt;
    std::uint64_t cap = limit.rlim_cur;  // RLIM_INFINITY is the largest value
    if (pages > 0 && pageSize > 0) {
        cap = std::min<std::uint64_t>(cap, forPhysicalMemory(std::uint64_t(pages) * std::uint64_t(pageSize)));
    }
    // Still infinite only when the memory size is unknown and no soft limit was inherited.
    if (cap == RLIM_INFINITY) return std::nullopt;
    // The hard limit too: a child cannot raise it again.
    limit.rlim_cur = cap;
    limit.rlim_max = std::min<rlim_t>(limit.rlim_max, cap);
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) return std::nullopt;
    return cap;
}

}  // namespace kavo::MemoryCap
