#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kavo {

bool isValidUtf8(std::string_view bytes);

// The text with every invalid UTF-8 sequence replaced by U+FFFD, for names that are shown
// or reported rather than used to open anything.
std::string sanitizeUtf8(std::string_view bytes);

// A path's bytes as display text (invalid sequences replaced).
inline std::string displayText(const std::filesystem::path& path) { return sanitizeUtf8(path.native()); }

}  // namespace kavo
