#pragma once

#include <string_view>

namespace kavo::ArchiveCore {
// The library's name; nothing reads it at run time.
inline constexpr std::string_view name = "ArchiveCore";
}  // namespace kavo::ArchiveCore
