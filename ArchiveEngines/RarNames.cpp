/*
 * Converts names and passwords between UTF-8 bytes and the wide strings the library uses, one
 * scalar per wchar_t. toLibraryWide hides bytes that are not valid UTF-8 in a private range and
 * marks the string, so that fromLibraryWide can restore them; scalars replaces such bytes instead
 * and cannot be reversed.
 */
#include "RarNames.h"

#include "Support/Utf8.h"

namespace kavo {
namespace {

constexpr wchar_t mappedMark = 0xFFFE;
constexpr wchar_t mappedAreaStart = 0xE000;

// Length of the UTF-8 sequence at text[i] with its scalar value, or 0 when it is invalid.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& scalar) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        scalar = lead;
        return 1;
    }
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // The length is checked first, because substr would silently shorten a sequence cut off by the
    // end of the text.
    if (length == 0 || i + length > text.size() || !isValidUtf8(text.substr(i, length))) return 0;
    // The mask keeps the lead byte's payload, 0x1F for two bytes. C3 A9 gives 3, then 3 * 64 +
    // 0x29 = 0xE9.
    scalar = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) scalar = (scalar << 6) | (byte(i + k) & 0x3F);
    return length;
}

void appendUtf8(std::string& out, char32_t c) {
    // Surrogates have no UTF-8 form and become U+FFFD, as do values above 0x10FFFF in the last
    // branch.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += "\xEF\xBF\xBD";
    }
}

}  // namespace

std::wstring RarNames::toLibraryWide(std::string_view bytes) {
    std::wstring wide;
    bool mapped = false;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t scalar = 0;
        std::size_t n = decodeUtf8(bytes, i, scalar);
        if (n == 0) {
            // The bytes "a", FF become FFFE, "a", E0FF once the mark is in front.
            wide += static_cast<wchar_t>(mappedAreaStart + static_cast<unsigned char>(bytes[i]));
            mapped = true;
            ++i;
        } else {
            wide += static_cast<wchar_t>(scalar);
            i += n;
        }
    }
    if (mapped) wide.insert(wide.begin(), mappedMark);
    return wide;
}

std::string RarNames::fromLibraryWide(std::wstring_view wide) {
    const bool mapped = wide.find(mappedMark) != std::wstring_view::npos;
    std::string bytes;
    for (wchar_t unit : wide) {
        auto c = static_cast<char32_t>(unit);
        if (mapped && c == mappedMark) continue;
        // Only bytes from 0x80 up are ever mapped, since lower ones always decode. Without the
        // mark, characters in this range are ordinary text and are encoded as such.
        if (mapped && c >= mappedAreaStart + 0x80 && c <= mappedAreaStart + 0xFF) {
            bytes += static_cast<char>(c - mappedAreaStart);
        } else {
            appendUtf8(bytes, c);
        }
    }
    return bytes;
}

std::u32string RarNames::scalars(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t scalar = 0xFFFD;
        std::size_t n = decodeUtf8(text, i, scalar);
        out += n ? scalar : U'\uFFFD';
        // Moves on by one byte after an invalid one, so each gets its own U+FFFD and the loop
        // always ends.
        i += n ? n : 1;
    }
    return out;
}

}  // namespace kavo
