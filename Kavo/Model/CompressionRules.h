#pragma once

#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

#include "Models/ArchiveRequest.h"
#include "Models/FormatType.h"

// What each written format can take: the compression sheet offers by these rules and the queue
// refuses by them, so both always agree.
namespace kavo::compression {

// Only zip and 7z write encrypted archives.
bool takesPassword(FormatType format);

// gzip, bzip2 and xz hold a single stream: exactly one regular file.
bool takesOneFile(FormatType format);

// Exactly one source, and a regular file once symbolic links are followed.
bool isOneRegularFile(const std::vector<std::filesystem::path>& sources);

// Why the engine could not write this request as asked, or nothing.
std::optional<QString> problem(const CompressionRequest& request);

}  // namespace kavo::compression
