#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchOptions.h"

namespace kavo::bench {

// A tree of roughly `totalBytes` of mixed files: prose-like text, structured records
// (logs, tables) and incompressible binary, sizes from a few hundred bytes to tens of MB,
// in nested folders. The same seed gives the same tree.
void makeMixedTree(const std::filesystem::path& root, std::int64_t totalBytes, std::uint64_t seed);

// `count` small text files (100 bytes to 2 KB) spread over folders of 100 files.
void makeSmallFilesTree(const std::filesystem::path& root, int count, std::uint64_t seed);

// `count` text files shaped like a source tree: sizes log-uniform from 256 bytes to
// 128 KB, some 50 to a folder, two levels deep.
void makeSourceLikeTree(const std::filesystem::path& root, int count, std::uint64_t seed);

// One file of `bytes` bytes at `path`: runs of text, records and incompressible binary in
// turn, a megabyte or so each.
void makeLargeFile(const std::filesystem::path& path, std::int64_t bytes, std::uint64_t seed);

// The bytes of every file below `root`.
std::int64_t treeBytes(const std::filesystem::path& root);

// A tree the timing programs read, at its place under options.work; made on first use, so
// that a run of a few rows makes only their trees.
class Tree {
public:
    Tree(std::filesystem::path path, std::string what, std::function<void(const std::filesystem::path&)> make)
        : path_(std::move(path)), what_(std::move(what)), make_(std::move(make)) {}
    const std::filesystem::path& path() const { return path_; }
    // The tree, made (under a temporary name beside it) unless it exists.
    const std::filesystem::path& made() const;

private:
    std::filesystem::path path_;
    std::string what_;
    std::function<void(const std::filesystem::path&)> make_;
};

// The trees, each name carrying its size ("small-100000"); none is made yet.
struct Corpus {
    Tree mixed;
    Tree small;
    Tree rarSmall;  // the small files of the RAR row, fewer
    Tree source;
    Tree large;     // a folder holding the one large file
};
Corpus corpusOf(const BenchOptions& options);

// Where the archive of `tree` with name ending `extension` (".tar.gz") is kept: named after
// the tree, so that its size is in the name too.
std::filesystem::path archivePath(const BenchOptions& options, const std::filesystem::path& tree,
                                  const std::string& extension);

// `path`, made by `make` (given a temporary name beside it) unless it exists.
std::filesystem::path madeArchive(const std::filesystem::path& path,
                                  const std::function<void(const std::string& partial)>& make);

// The archives of each kind, made from a tree's contents with the reference programs.
std::filesystem::path bsdtarArchive(const std::filesystem::path& path, const std::filesystem::path& tree,
                                    const std::vector<std::string>& flags);
std::filesystem::path sevenZipArchive(const std::filesystem::path& path, const std::filesystem::path& tree);
// rar's defaults (RAR5, quick-open data for the larger files) and then `flags`.
std::filesystem::path rarArchive(const std::filesystem::path& path, const std::filesystem::path& tree,
                                 const std::vector<std::string>& flags = {});

}  // namespace kavo::bench
