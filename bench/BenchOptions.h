#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kavo::bench {

// The options every timing program takes. Trees and archives are made once under `work`
// and reused by later runs, by either program; remove the folder to make them afresh.
struct BenchOptions {
    std::filesystem::path work = "/tmp/kavo-bench";
    int repetitions = 3;
    std::int64_t megabytes = 300;  // the mixed tree
    int smallFiles = 100000;
    int sourceFiles = 12000;
    std::string only;  // run only the rows whose archive name holds this text

    bool selects(const std::string& name) const { return only.empty() || name.find(only) != std::string::npos; }
};

// The options from the command line over `defaults`, or nothing (with the usage printed)
// when they cannot be read.
std::optional<BenchOptions> parseBenchOptions(int argc, char** argv, BenchOptions defaults);

}  // namespace kavo::bench
