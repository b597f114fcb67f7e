#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kavo::bench {

// The options every timing program takes. Trees and archives are made once under `work`
// and reused by later runs, by either program; their names carry their sizes, so a quick
// run and a full one share the folder. Remove it to make them afresh.
struct BenchOptions {
    std::filesystem::path work = "/tmp/kavo-bench";
    int repetitions = 3;
    std::int64_t megabytes = 300;       // the mixed tree
    std::int64_t largeMegabytes = 380;  // the one large file
    int smallFiles = 100000;
    int rarSmallFiles = 40000;          // the small-file RAR
    int sourceFiles = 10000;            // the source-like tree, RAR with quick-open data
    int manyEntries = 1000000;          // the archive read by a slow reader
    int slowReaderRate = 20000;         // events per second that reader takes, below the engine's pace
    std::string only;  // run only the rows whose archive name holds this text

    bool selects(const std::string& name) const { return only.empty() || name.find(only) != std::string::npos; }
};

// Sizes small enough to check the programs in a minute or two.
BenchOptions quickBenchOptions(BenchOptions options);

// The options from the command line over `defaults`, or nothing (with the usage printed)
// when they cannot be read.
std::optional<BenchOptions> parseBenchOptions(int argc, char** argv, BenchOptions defaults);

}  // namespace kavo::bench
