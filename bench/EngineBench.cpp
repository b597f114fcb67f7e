// Times the engines in this process against reference programs on the same archives, in the
// same run, and prints the ratios.
//
//   kavo-bench [--work DIR] [--reps N] [--megabytes N] [--small-files N] [--source-files N]
//              [--only TEXT]
//
// The trees and archives are generated once under the work folder (default
// /tmp/kavo-bench, shared with kavo-stack-bench) and reused by later runs; remove the
// folder to make them afresh. To add an engine, add a Runner for it and a Comparison with
// its reference program and the archives it reads (see comparisons()).
//
// Zip figures depend on TZ: libarchive converts every zip header's time with mktime, and
// with TZ unset the C library looks at /etc/localtime again on each call, and the engine
// reads the headers twice (pre-scan and extraction). Like the engine service, the bench
// pins TZ when it is unset; the reference programs inherit the same zone.
//
// RAR archives are made with rar's defaults, which add quick-open data for files of more
// than a few KB. The UnRAR library's per-file interface steps back to the next header after
// each file, and on such archives every step back reads the quick-open data again from its
// start, so the library's own time grows with the square of the file count ("source" row).

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchCorpus.h"
#include "BenchOptions.h"
#include "BenchTiming.h"
#include "LibarchiveEngine.h"
#include "RarEngine.h"
#include "SevenZipEngine.h"
#include "Support/ProcessSetup.h"

namespace kavo::bench {
namespace {

namespace fs = std::filesystem;

struct Archive {
    std::string name;  // "mixed.tar.gz"
    fs::path path;
};

// One way of extracting and listing an archive: an engine in this process or a program.
struct Runner {
    std::string name;
    std::function<void(const fs::path& archive, const fs::path& destination)> extract;
    std::function<void(const fs::path& archive)> list;
};

// A subject measured against a reference, with the ratio it should stay within per archive.
struct Comparison {
    Runner subject;
    Runner reference;
    std::vector<Archive> archives;
    std::function<std::optional<double>(const std::string& archive)> extractionGoal;
};

Runner engineRunner(std::string name, std::shared_ptr<ArchiveEngine> engine) {
    return {std::move(name),
            [engine](const fs::path& archive, const fs::path& destination) {
                ExtractionRequest request;
                request.sourceURL = archive;
                request.destinationURL = destination;
                request.overwriteMode = ExtractionRequest::OverwriteMode::skip;
                request.skipJunkFiles = true;
                ExtractionStream stream = engine->extract(request);
                while (stream.next()) {
                }
            },
            [engine](const fs::path& archive) { engine->list(archive, std::nullopt); }};
}

// A reference program; "{archive}" and "{out}" are filled in, and the destination exists.
Runner programRunner(std::vector<std::string> extract, std::vector<std::string> list) {
    return {extract[0],
            [extract](const fs::path& archive, const fs::path& destination) {
                fs::create_directories(destination);
                runProgram(filled(extract, archive, destination));
            },
            [list](const fs::path& archive) { runProgram(filled(list, archive, {})); }};
}

std::vector<Comparison> comparisons(const BenchOptions& options) {
    const Corpus corpus = corpusOf(options);
    auto tarFamily = [&](const std::string& tree, const fs::path& root) {
        return std::vector<Archive>{
            {tree + ".zip", bsdtarArchive(archivePath(options, root, ".zip"), root, {"--format", "zip"})},
            {tree + ".tar.gz", bsdtarArchive(archivePath(options, root, ".tar.gz"), root, {"-z"})},
        };
    };
    const fs::path& mixed = corpus.mixed.made();
    std::vector<Archive> libarchive = tarFamily("mixed", mixed);
    libarchive.push_back({"mixed.tar.xz", bsdtarArchive(archivePath(options, mixed, ".tar.xz"), mixed,
                                                        {"-J", "--options", "xz:threads=0"})});
    for (auto& archive : tarFamily("small-files", corpus.small.made())) libarchive.push_back(std::move(archive));

    std::vector<Archive> sevenZip, rar;
    const std::pair<std::string, fs::path> trees[] = {
        {"mixed", mixed}, {"small-files", corpus.small.made()}, {"source", corpus.source.made()}};
    for (const auto& [name, root] : trees) {
        sevenZip.push_back({name + ".7z", sevenZipArchive(archivePath(options, root, ".7z"), root)});
        rar.push_back({name + ".rar", rarArchive(archivePath(options, root, ".rar"), root)});
    }

    std::vector<Comparison> all;
    all.push_back({engineRunner("libarchive engine", std::make_shared<LibarchiveEngine>(std::int64_t(4) << 30)),
                   programRunner({"bsdtar", "-xf", "{archive}", "-C", "{out}"}, {"bsdtar", "-tf", "{archive}"}),
                   libarchive, [](const std::string& name) {
                       return std::optional<double>(name.ends_with(".zip") ? 1.10 : 1.25);
                   }});
    all.push_back({engineRunner("7-Zip engine", std::make_shared<SevenZipEngine>(fs::path(KAVO_BENCH_7ZZ))),
                   programRunner({"7zz", "x", "-bso0", "-bsp0", "-y", "-p-", "-o{out}", "{archive}"},
                                 {"7zz", "l", "-p-", "{archive}"}),
                   sevenZip, [](const std::string&) { return std::optional<double>(1.05); }});
    all.push_back({engineRunner("RAR engine", std::make_shared<RarEngine>()),
                   programRunner({"unrar", "x", "-idq", "-y", "{archive}", "{out/}"}, {"unrar", "l", "{archive}"}),
                   rar, [](const std::string&) { return std::optional<double>(1.10); }});
    return all;
}

void printRow(const std::string& archive, const std::string& operation, double subject, double reference,
              std::optional<double> goal) {
    double ratio = subject / reference;
    std::string verdict = goal ? (ratio <= *goal ? "ok" : "MISSED") : "";
    std::printf("%-22s %-8s %10.3f s %10.3f s %7.2f   %-6s %s\n", archive.c_str(), operation.c_str(), subject,
                reference, ratio, goal ? ("<= " + std::to_string(*goal).substr(0, 4)).c_str() : "", verdict.c_str());
    std::fflush(stdout);
}

int run(const BenchOptions& options) {
    const fs::path scratch = options.work / "out";
    auto fresh = [&] {
        fs::remove_all(scratch);
        ::sync();  // the last run's writes are not left to slow this one
    };
    for (const auto& comparison : comparisons(options)) {
        std::printf("\n%s against %s, median of %d\n", comparison.subject.name.c_str(),
                    comparison.reference.name.c_str(), options.repetitions);
        std::printf("%-22s %-8s %12s %12s %7s   %s\n", "archive", "work", comparison.subject.name.substr(0, 12).c_str(),
                    comparison.reference.name.substr(0, 12).c_str(), "ratio", "goal");
        for (const auto& archive : comparison.archives) {
            if (!options.selects(archive.name)) continue;
            auto times = timePair(
                options.repetitions, fresh, [&] { comparison.subject.extract(archive.path, scratch); },
                [&] { comparison.reference.extract(archive.path, scratch); });
            printRow(archive.name, "extract", times.subject, times.reference, comparison.extractionGoal(archive.name));
            fs::remove_all(scratch);

            times = timePair(
                options.repetitions, [] {}, [&] { comparison.subject.list(archive.path); },
                [&] { comparison.reference.list(archive.path); });
            printRow(archive.name, "list", times.subject, times.reference, std::nullopt);
        }
    }
    return 0;
}

}  // namespace
}  // namespace kavo::bench

int main(int argc, char** argv) {
    if (!kavo::useUtf8Locale()) {
        std::fprintf(stderr, "cannot select the C.UTF-8 locale\n");
        return 2;
    }
    kavo::pinTimeZone();  // as the engine service does
    auto options = kavo::bench::parseBenchOptions(argc, argv, {});
    if (!options) return 2;
    try {
        return kavo::bench::run(*options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kavo-bench: %s\n", error.what());
        return 1;
    }
}
