#pragma once

#include <cstdint>
#include <optional>

namespace kavo::MemoryCap {

// The bound on the engine's data memory on a machine with `physicalBytes` of memory: half of
// it, or room for a RAR 4 GiB dictionary (6 GiB) where three quarters of the memory allow it.
// One hostile archive then cannot take the user's whole machine.
std::uint64_t forPhysicalMemory(std::uint64_t physicalBytes);

// Whether this build sets the bound: builds with the address or thread sanitizer, whose
// shadow mappings count as data, set none.
constexpr bool boundsThisBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

// Lowers this process's RLIMIT_DATA to the bound (kept by its 7zz children), or keeps a
// lower limit it inherited. Gives the limit in force, or nothing when none is set (see
// boundsThisBuild). Call before any thread starts.
std::optional<std::uint64_t> apply();

}  // namespace kavo::MemoryCap
