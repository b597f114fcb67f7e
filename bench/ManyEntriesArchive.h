#pragma once

#include <filesystem>

namespace kavo::bench {

// A tar.gz of `count` tiny files, a thousand to a folder, written straight through
// libarchive: a tree of a million files on disk would take longer to make than to read.
// Made once at `path` unless it exists.
std::filesystem::path manyEntriesArchive(const std::filesystem::path& path, int count);

}  // namespace kavo::bench
