/*
 * Keeps one row of facts per format and answers each query from it: by direct index for a format,
 * by a search through all rows for a name.
 */
#include "Models/FormatType.h"

namespace kavo {
namespace {

struct FormatInfo {
    std::string_view raw;
    std::string_view display;
    bool writable;
};

// Rows follow the order of FormatType: sevenZ has value 3, and row 3 holds "7Z". A new format
// needs its enumerator, its place in allFormatTypes and its row at the same position.
constexpr std::array<FormatInfo, allFormatTypes.size()> infos = {{
    {"zip", "ZIP", true},       {"zipx", "ZIPX", false},   {"rar", "RAR", false},
    {"sevenZ", "7Z", true},     {"tar", "TAR", true},      {"gzip", "Gzip", true},
    {"bzip2", "Bzip2", true},   {"xz", "XZ", true},        {"zstd", "Zstandard", true},
    {"lz4", "LZ4", false},      {"lzma", "LZMA", false},   {"iso", "ISO", false},
    {"cab", "CAB", false},      {"lzh", "LZH", false},     {"arj", "ARJ", false},
    {"z", "Z", false},          {"cpio", "CPIO", false},   {"wim", "WIM", false},
    {"stuffit", "StuffIt", false}, {"unknown", "Unknown", false},
}};

// There is no range check, so the value must be a real enumerator.
const FormatInfo& info(FormatType format) { return infos[static_cast<std::size_t>(format)]; }

}  // namespace

std::string_view rawValue(FormatType format) { return info(format).raw; }
std::string_view displayName(FormatType format) { return info(format).display; }
bool supportsCompression(FormatType format) { return info(format).writable; }

std::optional<FormatType> formatTypeFromRaw(std::string_view raw) {
    for (FormatType format : allFormatTypes) {
        // Compares the raw name, not the display name: "sevenZ" matches, "7Z" does not.
        if (info(format).raw == raw) return format;
    }
    return std::nullopt;
}

}  // namespace kavo
