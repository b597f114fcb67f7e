/*
 * Locale-free helpers on string views; trim() returns a view into the caller's text, which must
 * outlive it, while lowercased() makes a copy.
 */
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The small text helpers the readers of 7zz's output share.
namespace kavo::sevenZipText {

inline constexpr std::string_view whitespace = " \t";

inline std::string_view trim(std::string_view text) {
    std::size_t first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(whitespace);
    return text.substr(first, last - first + 1);
}

inline bool startsWith(std::string_view text, std::string_view prefix) {
    // substr() stops at the end of a shorter text, which then compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

inline std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// A signed decimal integer with an optional sign and nothing else.
inline std::optional<std::int64_t> parseInteger(std::string_view text) {
    // from_chars() accepts a minus but no plus, so the plus is taken off here; the digit check
    // keeps "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, overflow and leftovers, as in "12 ".
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace kavo::sevenZipText
