// Extraction through the RAR engine against the bare unrar program on the same archive.
//
//   RarExtractionBench [archive.rar [rounds]]
//
// Without an archive it makes realistic.rar in the working folder (once), with rar's default
// settings, from the same tree as the 7z benchmark: the system's headers and 60 shared
// libraries, some 650 MB in about 11,000 files. Each round extracts the archive once with
// "unrar x" and once through the engine, into a fresh folder after a sync, alternating which
// goes first; the medians, the best times and their ratios are printed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Support/ProcessSetup.h"
#include "RarEngine.h"
#include "SevenZipProcess.h"

namespace fs = std::filesystem;
using namespace kavo;

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

RunResult runProgram(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& directory) {
    SevenZipProcess::Options options;
    options.workingDirectory = directory;
    return SevenZipProcess::run(program, arguments, options);
}

fs::path makeRealisticArchive() {
    const fs::path archive = fs::absolute("realistic.rar");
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
    RunResult made = runProgram(KAVO_BENCH_RAR, {"a", "-idq", "-y", "-cfg-", "-r", "-ol", "--", archive.native(),
                                                 "include", "lib"}, tree);
    fs::remove_all(tree);
    if (made.status != 0) {
        std::fprintf(stderr, "rar a failed: %s\n", made.stderrText.c_str());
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
    RarEngine engine;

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
                RunResult result = runProgram(KAVO_BENCH_UNRAR, {"x", "-idq", "-y", "-p-", "-cfg-", "--",
                                                                 archive.native(), out.native() + "/"}, out);
                if (result.status != 0) {
                    std::fprintf(stderr, "unrar x failed: %s\n", result.stderrText.c_str());
                    return 1;
                }
                bare.push_back(seconds(start));
            }
        }
        std::printf("round %d: unrar x %.3f s, engine %.3f s\n", round + 1, bare.back(), viaEngine.back());
        std::fflush(stdout);
    }
    fs::remove_all(out);
    const double bareBest = *std::min_element(bare.begin(), bare.end());
    const double engineBest = *std::min_element(viaEngine.begin(), viaEngine.end());
    std::printf("median of %d: unrar x %.3f s, engine %.3f s, ratio %.3f\n", rounds, median(bare), median(viaEngine),
                median(viaEngine) / median(bare));
    std::printf("best of %d:   unrar x %.3f s, engine %.3f s, ratio %.3f\n", rounds, bareBest, engineBest,
                engineBest / bareBest);
    return 0;
}
