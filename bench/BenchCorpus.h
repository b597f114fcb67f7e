#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kavo::bench {

// A tree of roughly `totalBytes` of mixed files: prose-like text, structured records
// (logs, tables) and incompressible binary, sizes from a few hundred bytes to tens of MB,
// in nested folders. The same seed gives the same tree.
void makeMixedTree(const std::filesystem::path& root, std::int64_t totalBytes, std::uint64_t seed);

// `count` small text files (100 bytes to 2 KB) spread over folders of 100 files.
void makeSmallFilesTree(const std::filesystem::path& root, int count, std::uint64_t seed);

// The bytes of every file below `root`.
std::int64_t treeBytes(const std::filesystem::path& root);

}  // namespace kavo::bench
