/*
 * Plain values that describe one extraction or one compression, as handed to an engine, along with
 * the conversion of a filter to and from its name. They validate nothing themselves; equality
 * compares every field.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Models/FormatType.h"

namespace kavo {

struct ExtractionRequest {
    enum class OverwriteMode { skip, overwrite, rename };

    std::filesystem::path sourceURL;
    std::filesystem::path destinationURL;
    // Unset and an empty string are different values and compare unequal.
    std::optional<std::string> password;
    OverwriteMode overwriteMode = OverwriteMode::skip;
    bool skipJunkFiles = true;

    bool operator==(const ExtractionRequest&) const = default;
};

struct CompressionRequest {
    // The names in ArchiveRequest.cpp are looked up by these values, so a change of order or a new
    // filter must be made there too.
    enum class CompressionFilter { none, gzip, bzip2, xz, zstd };

    std::vector<std::filesystem::path> sourceURLs;
    std::filesystem::path destinationURL;
    FormatType format = FormatType::zip;
    CompressionFilter filter = CompressionFilter::none;
    int compressionLevel = 6;
    std::optional<std::string> password;
    bool skipJunkFiles = true;

    bool operator==(const CompressionRequest&) const = default;
};

std::string_view rawValue(CompressionRequest::CompressionFilter filter);
// Exact, case-sensitive match of "none", "gzip", "bzip2", "xz" or "zstd".
std::optional<CompressionRequest::CompressionFilter> compressionFilterFromRaw(std::string_view raw);

}  // namespace kavo
