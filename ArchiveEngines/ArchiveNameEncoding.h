#pragma once

#include <string_view>

namespace kavo {

// The two text tests behind the decision to read entry names as GB18030.
namespace ArchiveNameEncoding {

// Strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF) up to the first zero byte.
bool isUTF8(const char* bytes);

// Whether valid UTF-8 text looks like legacy bytes shown in code page 437: at least one
// non-ASCII scalar, and a score of 2 or more from box drawing and shades (2 each) and
// Latin-1 letters and Greek letters (1 each).
bool hasCP437Artifacts(std::string_view text);

}  // namespace ArchiveNameEncoding

}  // namespace kavo
