#pragma once

#include <cstdint>
#include <optional>

namespace kavo::MemoryCap {

// The bound on the engine's data memory on a machine with `physicalBytes` of memory: half of
// it, or room for a RAR 4 GiB dictionary (6 GiB) where three quarters of the memory allow it.
// One hostile archive then cannot take the user's whole machine.
std::uint64_t forPhysicalMemory(std::uint64_t physicalBytes);

// Lowers this process's RLIMIT_DATA to the bound (kept by its 7zz children), or keeps a
// lower limit it inherited. Gives the limit in force, or nothing when none is set: builds
// with the address sanitizer, whose shadow mappings count as data, set none. Call before
// any thread starts.
std::optional<std::uint64_t> apply();

}  // namespace kavo::MemoryCap
