#pragma once

#include <string>
#include <string_view>

namespace kavo {

// Paths between our bytes and the UnRAR library's wide strings. Names the library could not
// decode reach us as U+E000 + byte, with a U+FFFE mark in the string; it turns such a wide
// name back into the original bytes when it writes a file, so both directions keep every byte.
struct RarNames {
    // A path's bytes in the library's wide form; bytes that are not UTF-8 keep their value
    // through the library's own mapping.
    static std::wstring toLibraryWide(std::string_view bytes);
    // A wide name from the library as bytes.
    static std::string fromLibraryWide(std::wstring_view wide);
    // The text's scalar values, U+FFFD for each byte that is not UTF-8.
    static std::u32string scalars(std::string_view text);
};

}  // namespace kavo
