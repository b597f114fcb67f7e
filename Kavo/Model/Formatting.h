#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "Models/ArchiveEntry.h"

namespace kavo {

// A byte count in decimal units (1 kB = 1000 bytes) in the Chinese locale: "512 字节",
// "1.2 MB". Negative counts show as 0.
QString formatByteCount(std::int64_t bytes);

// The fraction as a whole percentage, truncated toward zero: 0.427 -> "42%". Computed in
// 64 bits and saturated, so huge or non-finite fractions never overflow; a negative fraction
// or NaN gives 0%.
QString percentText(double fraction);
std::int64_t percentValue(double fraction);

// a + b, held at the ends of the 64-bit range instead of overflowing.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);
// The sum of the entries' sizes (directories included), saturated.
std::int64_t sumEntrySizes(const std::vector<ArchiveEntry>& entries);

}  // namespace kavo
