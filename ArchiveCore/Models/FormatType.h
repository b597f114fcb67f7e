#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kavo {

// Every archive and compression format the system knows, in declaration order.
enum class FormatType {
    zip, zipx, rar, sevenZ, tar, gzip, bzip2, xz, zstd, lz4, lzma,
    iso, cab, lzh, arj, z, cpio, wim, stuffit, unknown,
};

inline constexpr std::array<FormatType, 20> allFormatTypes = {
    FormatType::zip,  FormatType::zipx, FormatType::rar,  FormatType::sevenZ,  FormatType::tar,
    FormatType::gzip, FormatType::bzip2, FormatType::xz,  FormatType::zstd,    FormatType::lz4,
    FormatType::lzma, FormatType::iso,  FormatType::cab,  FormatType::lzh,     FormatType::arj,
    FormatType::z,    FormatType::cpio, FormatType::wim,  FormatType::stuffit, FormatType::unknown,
};

// The raw value is the case name; it is how a format travels between processes.
std::string_view rawValue(FormatType format);
std::string_view displayName(FormatType format);
bool supportsCompression(FormatType format);

// Exact, case-sensitive match of a raw value.
std::optional<FormatType> formatTypeFromRaw(std::string_view raw);

}  // namespace kavo
