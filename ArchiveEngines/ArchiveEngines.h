#pragma once

#include <string_view>

namespace kavo::ArchiveEnginesInfo {
// The library's name; nothing reads it at run time.
inline constexpr std::string_view name = "ArchiveEngines";
}  // namespace kavo::ArchiveEnginesInfo
