/*
 * Reads the percentage and the item count out of a progress segment and scales a byte total by a
 * percentage.
 */
#include "SevenZipProgress.h"

#include <algorithm>
#include <climits>

#include "SevenZipText.h"

namespace kavo {

std::optional<std::int64_t> SevenZipProgress::percentPrefix(std::string_view segment) {
    std::size_t percent = segment.find('%');
    if (percent == std::string_view::npos) return std::nullopt;
    return sevenZipText::parseInteger(sevenZipText::trim(segment.substr(0, percent)));
}

std::optional<std::int64_t> SevenZipProgress::itemsDone(std::string_view segment) {
    if (!percentPrefix(segment)) return std::nullopt;
    std::string_view rest = segment.substr(segment.find('%') + 1);
    const std::size_t start = rest.find_first_not_of(sevenZipText::whitespace);
    // The count must stand apart from the percent sign: "7%3" gives nothing, and neither does "7%
    // - a.txt", which has no digits there.
    if (start == std::string_view::npos || start == 0) return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = rest.find_first_not_of("0123456789");
    if (end == 0) return std::nullopt;
    return sevenZipText::parseInteger(rest.substr(0, end));
}

std::int64_t SevenZipProgress::completedBytes(std::int64_t total, std::int64_t percent) {
    // The product is formed in 128 bits and the division truncates: 55 percent of 10 is 5. The
    // clamp matters only for percentages outside 0 to 100.
    __int128 product = static_cast<__int128>(total) * percent / 100;
    return static_cast<std::int64_t>(std::clamp<__int128>(product, INT64_MIN, INT64_MAX));
}

}  // namespace kavo
