/*
 * Tests name text in two independent, stateless ways: one validates raw bytes, the other decodes
 * valid text by hand and scores its characters by Unicode range.
 */
#include "ArchiveNameEncoding.h"

#include <cstdint>
#include <cstring>

#include "Support/Utf8.h"

namespace kavo {

bool ArchiveNameEncoding::isUTF8(const char* bytes) {
    return bytes != nullptr && isValidUtf8(std::string_view(bytes, std::strlen(bytes)));
}

bool ArchiveNameEncoding::hasCP437Artifacts(std::string_view text) {
    int nonAscii = 0;
    int score = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<std::uint8_t>(text[i]);
        char32_t scalar;
        std::size_t length;
        if (byte < 0x80) {
            scalar = byte, length = 1;
        } else if (byte < 0xE0) {
            scalar = byte & 0x1F, length = 2;
        } else if (byte < 0xF0) {
            scalar = byte & 0x0F, length = 3;
        } else {
            scalar = byte & 0x07, length = 4;
        }
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            // Each continuation byte adds six bits: for C3 A9, 0x03 shifted gives 0xC0, and 0x29
            // makes it 0xE9, which scores 1. The bound on i + k stops a cut-off last character
            // from reading past the end.
            scalar = (scalar << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        }
        i += length;

        if (scalar < 0x80) continue;
        ++nonAscii;
        if (scalar >= 0x2500 && scalar <= 0x257F) {
            score += 2;
        } else if (scalar >= 0x2591 && scalar <= 0x2593) {
            score += 2;
        } else if (scalar >= 0x00C0 && scalar <= 0x00FF) {
            score += 1;
        } else if (scalar >= 0x0391 && scalar <= 0x03C9) {
            score += 1;
        }
    }
    // "é" alone scores 1 and gives false; "éà" or a single "░" scores 2 and gives true.
    return nonAscii >= 1 && score >= 2;
}

}  // namespace kavo
