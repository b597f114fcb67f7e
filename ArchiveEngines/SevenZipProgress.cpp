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

std::int64_t SevenZipProgress::completedBytes(std::int64_t total, std::int64_t percent) {
    __int128 product = static_cast<__int128>(total) * percent / 100;
    return static_cast<std::int64_t>(std::clamp<__int128>(product, INT64_MIN, INT64_MAX));
}

}  // namespace kavo
