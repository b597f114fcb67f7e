// Extraction through the 7-Zip engine against the bare program on the same archive.
//
//   SevenZipExtractionBench [archive.7z [rounds]]
//
// Without an archive it makes realistic.7z in the working folder (once) from the system's
// headers and shared libraries: some 650 MB in about 11,000 files. Each round extracts the
// archive once with "7zz x" and once through the engine, into a fresh folder after a sync,
// alternating which goes first; the medians, the best times and their ratios are printed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Support/ProcessSetup.h"
#include "SevenZipEngine.h"
#include "SevenZipProcess.h"

namespace fs = std::filesystem;
using namespace kavo;

namespace {

fs::path program() {
    if (const char* path = std::getenv("KAVO_7ZZ_PATH")) return path;
    return KAVO_BENCH_7ZZ;
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

RunResult run7zz(const std::vector<std::string>& arguments, const fs::path& directory) {
    SevenZipProcess::Options options;
    options.workingDirectory = directory;
    return SevenZipProcess::run(program(), arguments, options);
}

fs::path makeRealisticArchive() {
    const fs::path archive = fs::absolute("realistic.7z");
    if (fs::exists(archive)) return archive;
    const fs::path tree = fs::absolute("realistic-tree");
    fs::remove_all(tree);
    fs::create_directories(tree / "lib");
    fs::copy("/usr/include", tree / "include", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    int libraries = 0;
    for (const auto& item : fs::directory_iterator("/usr/lib/x86_64-linux-gnu")) {
        if (libraries < 60 && item.is_regular_file() && item.path().native().find(".so") != std::string::npos &&
            item.file_size() > (1 << 20)) {
            fs::copy_file(item.path(), tree / "lib" / item.path().filename());
            ++libraries;
        }
    }
    std::printf("making %s ...\n", archive.c_str());
    std::fflush(stdout);
    RunResult made = run7zz({"a", "-bso0", "-bsp0", "-mx5", "-spd", "--", archive.native(), "include", "lib"}, tree);
    fs::remove_all(tree);
    if (made.status > 1) {  // 1: warnings, such as links that lead nowhere
        std::fprintf(stderr, "7zz a failed: %s\n", made.stderrText.c_str());
        std::exit(1);
    }
    return archive;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread, as the engine service does.
    kavo::useUtf8Locale();
    kavo::pinTimeZone();
    const fs::path archive = argc > 1 ? fs::absolute(argv[1]) : makeRealisticArchive();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const fs::path out = fs::absolute("bench-extraction");
    SevenZipEngine engine{program()};

    std::vector<double> bare, viaEngine;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool engineTurn = (turn + round) % 2 == 1;
            fs::remove_all(out);
            ::sync();
            const auto start = std::chrono::steady_clock::now();
            if (engineTurn) {
                ExtractionRequest request;
                request.sourceURL = archive;
                request.destinationURL = out;
                ExtractionStream stream = engine.extract(request);
                try {
                    while (stream.next()) {
                    }
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "engine failed: %s\n", error.what());
                    return 1;
                }
                viaEngine.push_back(seconds(start));
            } else {
                fs::create_directories(out);
                RunResult result = run7zz({"x", "-y", "-bso0", "-bsp0", "-p-", "-spd", "--", archive.native()}, out);
                if (result.status != 0) {
                    std::fprintf(stderr, "7zz x failed: %s\n", result.stderrText.c_str());
                    return 1;
                }
                bare.push_back(seconds(start));
            }
        }
        std::printf("round %d: 7zz x %.3f s, engine %.3f s\n", round + 1, bare.back(), viaEngine.back());
    }
    fs::remove_all(out);
    const double bareBest = *std::min_element(bare.begin(), bare.end());
    const double engineBest = *std::min_element(viaEngine.begin(), viaEngine.end());
    std::printf("median of %d: 7zz x %.3f s, engine %.3f s, ratio %.3f\n", rounds, median(bare), median(viaEngine),
                median(viaEngine) / median(bare));
    std::printf("best of %d:   7zz x %.3f s, engine %.3f s, ratio %.3f\n", rounds, bareBest, engineBest,
                engineBest / bareBest);
    return 0;
}
