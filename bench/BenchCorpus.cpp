/*
 * Makes the input of the benchmarks: trees of files drawn from seeded random numbers, and archives
 * of those trees packed by bsdtar, 7zz and rar. corpusOf only describes the trees; Tree::made
 * writes one when it is first asked for, and madeArchive does the same for an archive. Both work
 * under a temporary name and rename at the end, so a final name stands for finished work and later
 * runs reuse it. What exists is not compared with the generators, so after changing one, delete
 * the old trees and archives.
 */
#include "BenchCorpus.h"

#include "BenchTiming.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <vector>

namespace kavo::bench {
namespace {

namespace fs = std::filesystem;

// The generator picks words by index, so adding, removing or moving one changes the text a seed
// gives.
const std::vector<std::string>& words() {
    static const std::vector<std::string> list = {
        "archive", "engine",  "folder",  "extract", "stream",  "the",    "of",     "and",    "a",
        "to",      "in",      "is",      "that",    "for",     "it",     "with",   "as",     "was",
        "on",      "report",  "quarter", "revenue", "project", "budget", "meeting", "notes", "draft",
        "summary", "figure",  "table",   "section", "result",  "design", "review", "status", "update",
        "归档",    "文件",    "数据",    "报告",    "会议",    "项目",
    };
    return list;
}

void writeAll(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // A stream stays in its failed state, so this one test covers a file that could not be opened
    // as well as a failed write.
    if (!out) throw std::runtime_error("cannot write " + path.native());
}

// Adds whole lines of 6 to 16 words until there is enough, then cuts to exactly `size` bytes, so
// the text may end in the middle of a word.
std::string prose(std::mt19937_64& random, std::size_t size) {
    std::string out;
    out.reserve(size + 16);
    std::uniform_int_distribution<std::size_t> pick(0, words().size() - 1);
    std::uniform_int_distribution<int> line(6, 16);
    while (out.size() < size) {
        int n = line(random);
        for (int i = 0; i < n; ++i) {
            out += words()[pick(random)];
            out += i + 1 == n ? ".\n" : " ";
        }
    }
    out.resize(size);
    return out;
}

std::string records(std::mt19937_64& random, std::size_t size) {
    std::string out;
    out.reserve(size + 128);
    std::uniform_int_distribution<int> value(0, 99999);
    std::uint64_t time = 1700000000;
    while (out.size() < size) {
        // Steps of 0 to 6 keep the times from ever going back, as in a log, and neighbouring lines
        // share most of their digits, which gives a compressor something to find.
        time += value(random) % 7;
        out += std::to_string(time) + ",host-" + std::to_string(value(random) % 40) + ",GET,/api/v1/items/" +
               std::to_string(value(random)) + ",200," + std::to_string(value(random) % 5000) + "\n";
    }
    out.resize(size);
    return out;
}

std::string binary(std::mt19937_64& random, std::size_t size) {
    std::string out(size, '\0');
    // Each random number fills eight bytes, lowest first. Up to seven bytes at the end stay zero:
    // a size of 20 gets 16 random bytes and 4 zeros.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t v = random();
        for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
    }
    return out;
}

}  // namespace

void makeMixedTree(const fs::path& root, std::int64_t totalBytes, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    // Sizes log-uniform from 256 bytes to 8 MiB, with a few large files on top.
    std::uniform_real_distribution<double> logSize(8.0, 23.0);
    // Ten equally likely values split 4 : 3 : 3 between prose, records and binary. That is the
    // share of files, not of bytes.
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> folderPick(0, 39);
    std::int64_t written = 0;
    int index = 0;
    auto write = [&](std::size_t size) {
        int k = kind(random);
        // Two separate draws choose the folder: one of 8 groups, then one of 40 sets, so at most
        // 320 folders. 40 is a multiple of 8, which keeps the groups equally likely.
        fs::path folder = root / ("group" + std::to_string(folderPick(random) % 8)) /
                          ("set" + std::to_string(folderPick(random)));
        fs::create_directories(folder);
        std::string data;
        std::string extension;
        if (k < 4) {
            data = prose(random, size), extension = ".txt";
        } else if (k < 7) {
            data = records(random, size), extension = ".csv";
        } else {
            data = binary(random, size), extension = ".bin";
        }
        // index runs through the whole tree, so no two files share a name even when they land in
        // the same folder.
        writeAll(folder / ("file" + std::to_string(index++) + extension), data);
        written += static_cast<std::int64_t>(size);
    };
    // A large file is written only if the total stays below half of the tree. For 100 MiB, the 48
    // MiB file fits under 50 and the 32 MiB one does not, as 80 is too much. The loop after it
    // stops at the first file to reach totalBytes, so the tree can exceed it by up to nearly 8
    // MiB.
    for (std::size_t big : {48u << 20, 32u << 20}) {
        if (written + static_cast<std::int64_t>(big) < totalBytes / 2) write(big);
    }
    while (written < totalBytes) write(static_cast<std::size_t>(std::exp2(logSize(random))));
}

void makeSmallFilesTree(const fs::path& root, int count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::size_t> size(100, 2000);
    for (int i = 0; i < count; ++i) {
        fs::path folder = root / ("dir" + std::to_string(i / 100));
        // The first file of each hundred makes the folder for the rest: file 250 goes to dir2,
        // which file 200 created.
        if (i % 100 == 0) fs::create_directories(folder);
        writeAll(folder / ("note" + std::to_string(i) + ".txt"), prose(random, size(random)));
    }
}

void makeSourceLikeTree(const fs::path& root, int count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> logSize(8.0, 17.0);
    std::uniform_int_distribution<int> kind(0, 3);
    for (int i = 0; i < count; ++i) {
        // 20 parts of 50 files fill a module of 1000, so the part number starts again just as the
        // module changes. File 1234 goes to module1/part4, since 1234 / 50 = 24 and 24 % 20 = 4.
        fs::path folder = root / ("module" + std::to_string(i / 1000)) / ("part" + std::to_string(i / 50 % 20));
        if (i % 50 == 0) fs::create_directories(folder);
        const auto size = static_cast<std::size_t>(std::exp2(logSize(random)));
        const bool table = kind(random) == 0;
        writeAll(folder / ("unit" + std::to_string(i) + (table ? ".csv" : ".txt")),
                 table ? records(random, size) : prose(random, size));
    }
}

void makeLargeFile(const fs::path& path, std::int64_t bytes, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::size_t> run(512 << 10, 2 << 20);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::int64_t written = 0; written < bytes;) {
        // The last run is cut to what is left, so the file has exactly `bytes` bytes. Only one run
        // of at most 2 MiB is in memory at a time, however large the file.
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(run(random), bytes - written));
        std::string data;
        // The megabyte in which a run starts picks its kind: one starting at 5.5 MiB gives 5 % 3 =
        // 2, binary. Runs vary in length, so two in a row can be of the same kind.
        switch (written / (1 << 20) % 3) {
            case 0: data = prose(random, size); break;
            case 1: data = records(random, size); break;
            default: data = binary(random, size); break;
        }
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        written += static_cast<std::int64_t>(size);
    }
    if (!out) throw std::runtime_error("cannot write " + path.native());
}

std::int64_t treeBytes(const fs::path& root) {
    std::int64_t total = 0;
    // Throws if root does not exist, so a tree has to be made before it is measured.
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) total += static_cast<std::int64_t>(item.file_size());
    }
    return total;
}

const fs::path& Tree::made() const {
    if (!fs::exists(path_)) {
        std::cerr << "making a tree of " << what_ << "...\n";
        const fs::path partial = path_.native() + ".partial";
        // A run that was cut short can leave a partial tree behind; its files must not get mixed
        // into the new one.
        fs::remove_all(partial);
        make_(partial);
        // The partial tree sits beside the final one, so the rename stays within one directory. If
        // make_ throws, this is not reached and the next call starts afresh.
        fs::rename(partial, path_);
    }
    return path_;
}

Corpus corpusOf(const BenchOptions& options) {
    const fs::path trees = options.work / "trees";
    const std::string megabytes = std::to_string(options.megabytes) + "MB";
    // Both small trees use the same seed, so with equal counts they have the same path and
    // contents, and the second use finds the tree already made.
    auto smallTree = [&](int count) {
        return Tree(trees / ("small-" + std::to_string(count)), std::to_string(count) + " small files",
                    [count](const fs::path& at) { makeSmallFilesTree(at, count, 2); });
    };
    const std::string largeMegabytes = std::to_string(options.largeMegabytes) + "MB";
    // The trees are matched to Corpus's fields by position, so their order must follow the struct.
    // The lambdas copy the numbers they need and do not refer to options, which may be gone when a
    // tree is finally made.
    return {
        Tree(trees / ("mixed-" + megabytes), megabytes + " of mixed files",
             [bytes = options.megabytes << 20](const fs::path& at) { makeMixedTree(at, bytes, 1); }),
        smallTree(options.smallFiles),
        smallTree(options.rarSmallFiles),
        Tree(trees / ("source-" + std::to_string(options.sourceFiles)),
             std::to_string(options.sourceFiles) + " source-like files",
             [count = options.sourceFiles](const fs::path& at) { makeSourceLikeTree(at, count, 3); }),
        Tree(trees / ("large-" + largeMegabytes), "one file of " + largeMegabytes,
             [bytes = options.largeMegabytes << 20](const fs::path& at) {
                 // makeLargeFile opens its file directly and creates no folders, unlike the
                 // generators of whole trees.
                 fs::create_directories(at);
                 makeLargeFile(at / "large.bin", bytes, 4);
             }),
    };
}

fs::path archivePath(const BenchOptions& options, const fs::path& tree, const std::string& extension) {
    // `tree` must not end in a slash, as filename() would then be empty and every tree would share
    // one archive name.
    return options.work / "archives" / (tree.filename().native() + extension);
}

fs::path madeArchive(const fs::path& path, const std::function<void(const std::string& partial)>& make) {
    if (!fs::exists(path)) {
        std::cerr << "making " << path.filename().native() << "...\n";
        fs::create_directories(path.parent_path());
        // The archivers go by the name's ending.
        const std::string partial = path.native() + ".partial" + path.extension().native();
        // The `a` command of rar and 7zz adds to an archive that is already there, so a leftover
        // has to go first. For small-100.tar.gz the partial name is small-100.tar.gz.partial.gz,
        // as extension() gives only the last ending.
        fs::remove(partial);
        // `make` has to throw when it fails, for that is what keeps a broken archive from getting
        // the final name.
        make(partial);
        fs::rename(partial, path);
    }
    return path;
}

fs::path bsdtarArchive(const fs::path& path, const fs::path& tree, const std::vector<std::string>& flags) {
    return madeArchive(path, [&](const std::string& partial) {
        std::vector<std::string> arguments = {"bsdtar", "-c"};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        // -C with "." packs the contents of the tree, so the stored names do not include the
        // tree's own folder.
        arguments.insert(arguments.end(), {"-f", partial, "-C", tree.native(), "."});
        runProgram(arguments);
    });
}

fs::path sevenZipArchive(const fs::path& path, const fs::path& tree) {
    return madeArchive(path, [&](const std::string& partial) {
        runProgram({"7zz", "a", "-bso0", "-bsp0", "-mx5", partial, tree.native() + "/."});
    });
}

fs::path rarArchive(const fs::path& path, const fs::path& tree, const std::vector<std::string>& flags) {
    return madeArchive(path, [&](const std::string& partial) {
        // -ep1 leaves the path up to the tree out of the stored names, and -r takes in the folders
        // below it.
        std::vector<std::string> arguments = {"rar", "a", "-idq", "-r", "-ep1", "-m3"};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        arguments.insert(arguments.end(), {partial, tree.native() + "/"});
        runProgram(arguments);
    });
}

}  // namespace kavo::bench
