/*
 * Converts compression filters to and from their raw names through one table.
 */
#include "Models/ArchiveRequest.h"

#include <array>

namespace kavo {
namespace {
using Filter = CompressionRequest::CompressionFilter;
// The order must follow CompressionFilter: "bzip2" sits at index 2, which is cast straight back to
// the enumerator.
constexpr std::array<std::string_view, 5> filterNames = {"none", "gzip", "bzip2", "xz", "zstd"};
}  // namespace

std::string_view rawValue(Filter filter) { return filterNames[static_cast<std::size_t>(filter)]; }

std::optional<Filter> compressionFilterFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < filterNames.size(); ++i) {
        if (filterNames[i] == raw) return static_cast<Filter>(i);
    }
    return std::nullopt;
}

}  // namespace kavo
