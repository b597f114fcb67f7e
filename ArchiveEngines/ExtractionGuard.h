#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "Models/ArchiveRequest.h"

namespace kavo {

// The checks every engine applies before it writes an extracted entry.
namespace ExtractionGuard {

inline constexpr const char* quarantineAttribute = "user.com.apple.quarantine";
inline constexpr std::string_view quarantineValue = "0000;00000000;kavo;";

// The location of `entryPath` inside `root`, or nothing when the entry must not be written
// (absolute, any ".." component, or nothing left). Purely textual: nothing on disk is read.
std::optional<std::filesystem::path> safeDestination(std::string_view entryPath, const std::filesystem::path& root);

// Marks an extracted file as downloaded. Failures are ignored. The path form does not follow
// a symbolic link: an archive's link must not get a file outside the destination marked.
void quarantine(const std::filesystem::path& path);
void quarantine(int fd);

}  // namespace ExtractionGuard

// System clutter left out on request: "__MACOSX", ".Spotlight-V100" and ".Trashes" at the top
// of an archive, ".DS_Store" at any depth.
bool isJunkPath(std::string_view path);

// Where an entry planned at `dest` goes under `mode`: `dest` itself when nothing is there,
// nothing to skip it, or a free name beside it for `rename`.
std::optional<std::filesystem::path> resolveOverwrite(const std::filesystem::path& dest,
                                                      ExtractionRequest::OverwriteMode mode);

}  // namespace kavo
