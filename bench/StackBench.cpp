// Times the whole stack (the application's client and the kavo-engine process with its
// engines) against the reference programs on the same archives, in the same run: one row per
// kind of work the engines are held to, then the engine's memory, then listing and
// compression.
//
//   kavo-stack-bench [--quick] [--work DIR] [--reps N] [--only TEXT] ... (--help lists all)
//
// Trees and archives are made once under the work folder (default /tmp/kavo-bench, shared
// with kavo-bench) and reused. Each timed row is the median of N runs (5 unless told),
// interleaved with the reference and alternating which goes first.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BenchCorpus.h"
#include "BenchOptions.h"
#include "BenchTiming.h"
#include "EngineStack.h"
#include "ManyEntriesArchive.h"
#include "ProcessMemory.h"
#include "Support/ProcessSetup.h"

namespace kavo::bench {
namespace {

namespace fs = std::filesystem;

// The ceiling of the engine's memory on a many-entry archive, from a fresh engine.
constexpr long peakGoalKiB = 32 * 1024;

// An archive of a corpus tree: where it is kept, and how it is made on first use.
struct Archived {
    fs::path path;
    std::function<fs::path()> make;  // gives `path`
    std::string name() const { return path.filename().native(); }
};

Archived bsdtarOf(const BenchOptions& options, const Tree& tree, const std::string& ending,
                  std::vector<std::string> flags) {
    fs::path path = archivePath(options, tree.path(), ending);
    return {path, [&tree, path, flags] { return bsdtarArchive(path, tree.made(), flags); }};
}
Archived zipOf(const BenchOptions& options, const Tree& tree) {
    return bsdtarOf(options, tree, ".zip", {"--format", "zip"});
}
Archived tarGzOf(const BenchOptions& options, const Tree& tree) { return bsdtarOf(options, tree, ".tar.gz", {"-z"}); }
Archived tarXzOf(const BenchOptions& options, const Tree& tree) {
    return bsdtarOf(options, tree, ".tar.xz", {"-J", "--options", "xz:threads=0"});
}
Archived rarOf(const BenchOptions& options, const Tree& tree, const std::string& ending,
               std::vector<std::string> flags) {
    fs::path path = archivePath(options, tree.path(), ending);
    return {path, [&tree, path, flags] { return rarArchive(path, tree.made(), flags); }};
}
Archived sevenZipOf(const BenchOptions& options, const Tree& tree) {
    fs::path path = archivePath(options, tree.path(), ".7z");
    return {path, [&tree, path] { return sevenZipArchive(path, tree.made()); }};
}

struct Extraction {
    Archived archive;
    std::vector<std::string> reference;  // "{archive}" and "{out}" are filled in
    std::optional<double> goal;          // none: shown for comparison only
    bool showsFirstProgress = false;     // the user waits for it on one large file
};

const std::vector<std::string> bsdtarExtract = {"bsdtar", "-xf", "{archive}", "-C", "{out}"};
const std::vector<std::string> unrarExtract = {"unrar", "x", "-idq", "-y", "{archive}", "{out/}"};
const std::vector<std::string> sevenZipExtract = {"7zz", "x", "-bso0", "-bsp0", "-y", "-o{out}", "{archive}"};

std::vector<Extraction> extractions(const BenchOptions& options, const Corpus& corpus) {
    return {
        {zipOf(options, corpus.small), bsdtarExtract, 0.5},
        {tarGzOf(options, corpus.small), bsdtarExtract, 0.5},
        {rarOf(options, corpus.rarSmall, ".rar", {"-ma5"}), unrarExtract, 0.7},
        {zipOf(options, corpus.mixed), bsdtarExtract, 1.0},
        {tarGzOf(options, corpus.mixed), bsdtarExtract, 1.0},
        {tarXzOf(options, corpus.mixed), bsdtarExtract, 1.0},
        {rarOf(options, corpus.mixed, ".rar", {}), unrarExtract, 1.0},
        {tarGzOf(options, corpus.large), bsdtarExtract, 1.0, true},
        {tarXzOf(options, corpus.large), bsdtarExtract, 1.0, true},
        // rar's defaults keep quick-open data; the same tree without it shows what that costs.
        {rarOf(options, corpus.source, ".rar", {}), unrarExtract, 1.0},
        {rarOf(options, corpus.source, "-no-quick-open.rar", {"-qo-"}), unrarExtract, std::nullopt},
        {sevenZipOf(options, corpus.mixed), sevenZipExtract, 1.05},
        {sevenZipOf(options, corpus.small), sevenZipExtract, 1.05},
    };
}

std::string seconds(std::optional<double> value) {
    if (!value) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *value);
    return text;
}

std::string mebibytes(long kib) { return kib < 0 ? "?" : std::to_string((kib + 512) / 1024) + " MiB"; }

void printTimedHeader(int repetitions) {
    std::printf("\nthe client and kavo-engine against the reference programs, median of %d\n", repetitions);
    std::printf("%-32s %-9s %-7s %9s %9s %7s %6s %-7s %14s %s\n", "archive", "work", "ref", "ref s", "kavo s", "ratio",
                "goal", "", "first progress", "engine peak");
}

void printTimedRow(const std::string& archive, const std::string& work, const std::string& reference,
                   TimedPair times, std::optional<double> goal, std::optional<double> firstProgress,
                   std::optional<long> peakKiB) {
    const double ratio = times.subject / times.reference;
    const std::string verdict = !goal ? "" : ratio <= *goal ? "ok" : "MISSED";
    std::printf("%-32s %-9s %-7s %9.3f %9.3f %7.2f %6s %-7s %14s %s\n", archive.c_str(), work.c_str(),
                reference.c_str(), times.reference, times.subject, ratio, goal ? seconds(*goal).substr(0, 4).c_str() : "-",
                verdict.c_str(), seconds(firstProgress).c_str(), peakKiB ? mebibytes(*peakKiB).c_str() : "");
    std::fflush(stdout);
}

class Scratch {
public:
    explicit Scratch(fs::path path) : path_(std::move(path)) {}
    ~Scratch() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    // Empty, with the last run's writes on disk so that they do not slow the next one.
    void fresh() const {
        fs::remove_all(path_);
        fs::create_directories(path_);
        ::sync();
    }

private:
    fs::path path_;
};

void timeExtractions(const BenchOptions& options, const Corpus& corpus, const Scratch& scratch) {
    printTimedHeader(options.repetitions);
    for (const auto& row : extractions(options, corpus)) {
        const std::string name = row.archive.name();
        if (!options.selects(name)) continue;
        const fs::path archive = row.archive.make();
        // A fresh engine per archive, so that its peak memory is this archive's alone.
        EngineStack stack;
        long peak = 0;
        std::vector<double> firstProgress;
        auto times = timePair(
            options.repetitions, [&] { scratch.fresh(); },
            [&] {
                resetPeakResident(stack.enginePid());
                auto run = stack.extract(archive, scratch.path());
                if (run.firstProgressSeconds) firstProgress.push_back(*run.firstProgressSeconds);
                peak = std::max(peak, peakResidentKiB(stack.enginePid()));
            },
            [&] { runProgram(filled(row.reference, archive, scratch.path())); });
        std::optional<double> shownFirstProgress;
        if (row.showsFirstProgress && !firstProgress.empty()) shownFirstProgress = median(firstProgress);
        printTimedRow(name, "extract", row.reference[0], times, row.goal, shownFirstProgress, peak);
    }
}

// The engine's own memory, from outside: a fresh engine extracts a many-entry zip once; then
// an archive of many more entries is read by an application slower than the engine, where
// every queue between them shows.
void measureMemory(const BenchOptions& options, const Corpus& corpus, const Scratch& scratch) {
    std::printf("\nmemory, measured from /proc (VmHWM)\n");
    const Archived zipped = zipOf(options, corpus.small);
    if (options.selects(zipped.name())) {
        const fs::path zip = zipped.make();
        scratch.fresh();
        EngineStack stack;
        stack.extract(zip, scratch.path());
        const long peak = peakResidentKiB(stack.enginePid());
        std::printf("%-32s fresh engine peak %s, goal < %s  %s\n", zip.filename().c_str(), mebibytes(peak).c_str(),
                    mebibytes(peakGoalKiB).c_str(), peak >= 0 && peak < peakGoalKiB ? "ok" : "MISSED");
    }
    const fs::path entries =
        options.work / "archives" / ("entries-" + std::to_string(options.manyEntries) + ".tar.gz");
    if (options.selects(entries.filename().native())) {
        const fs::path many = manyEntriesArchive(entries, options.manyEntries);
        scratch.fresh();
        EngineStack stack;
        resetPeakResident();
        const long clientBefore = peakResidentKiB();
        EngineStack::Extraction run;
        const double took = secondsFor([&] { run = stack.extract(many, scratch.path(), options.slowReaderRate); });
        std::printf("%-32s %lld events read at %d a second in %.1f s: engine peak %s, client peak %s (%s at start)\n",
                    many.filename().c_str(), static_cast<long long>(run.events), options.slowReaderRate, took,
                    mebibytes(peakResidentKiB(stack.enginePid())).c_str(), mebibytes(peakResidentKiB()).c_str(),
                    mebibytes(clientBefore).c_str());
    }
    std::fflush(stdout);
}

void timeListingAndCompression(const BenchOptions& options, const Corpus& corpus, const Scratch& scratch) {
    std::printf("\nlisting and compression, median of %d\n", options.repetitions);
    const std::vector<std::pair<Archived, std::vector<std::string>>> listings = {
        {zipOf(options, corpus.mixed), {"bsdtar", "-tvf", "{archive}"}},
        {tarGzOf(options, corpus.mixed), {"bsdtar", "-tvf", "{archive}"}},
        {zipOf(options, corpus.small), {"bsdtar", "-tvf", "{archive}"}},
        {sevenZipOf(options, corpus.mixed), {"7zz", "l", "{archive}"}},
        {rarOf(options, corpus.mixed, ".rar", {}), {"unrar", "l", "{archive}"}},
    };
    for (const auto& listing : listings) {
        // Named apart: clang 14 cannot capture a structured binding.
        const Archived& archived = listing.first;
        const std::vector<std::string>& reference = listing.second;
        if (!options.selects(archived.name())) continue;
        const fs::path archive = archived.make();
        EngineStack stack;
        auto times = timePair(
            options.repetitions, [] {}, [&] { stack.list(archive); },
            [&] { runProgram(filled(reference, archive, {})); });
        printTimedRow(archived.name(), "list", reference[0], times, 1.5, std::nullopt, std::nullopt);
    }

    struct Compression {
        std::string name;
        FormatType format;
        std::string file;
        std::vector<std::string> reference;
    };
    const fs::path& tree = corpus.mixed.path();
    const std::vector<Compression> compressions{
        {"mixed -> zip", FormatType::zip, "Archive.zip",
         {"bsdtar", "--format", "zip", "--options", "zip:compression-level=6", "-cf", "{out}", "-C",
          tree.parent_path().native(), tree.filename().native()}},
        {"mixed -> 7z", FormatType::sevenZ, "Archive.7z",
         {"7zz", "a", "-t7z", "-mx6", "-bso0", "-bsp0", "-spd", "--", "{out}", tree.native()}},
    };
    for (const auto& c : compressions) {
        if (!options.selects(c.name)) continue;
        corpus.mixed.made();
        EngineStack stack;
        const fs::path out = scratch.path() / c.file;
        auto times = timePair(
            options.repetitions, [&] { scratch.fresh(); }, [&] { stack.compress(tree, out, c.format); },
            [&] { runProgram(filled(c.reference, {}, out)); });
        printTimedRow(c.name, "compress", c.reference[0], times, 1.10, std::nullopt, std::nullopt);
    }
}

int run(const BenchOptions& options) {
    const Corpus corpus = corpusOf(options);
    const Scratch scratch(options.work / "out");
    timeExtractions(options, corpus, scratch);
    measureMemory(options, corpus, scratch);
    timeListingAndCompression(options, corpus, scratch);
    return 0;
}

}  // namespace
}  // namespace kavo::bench

int main(int argc, char** argv) {
    if (!kavo::useUtf8Locale()) {
        std::fprintf(stderr, "cannot select the C.UTF-8 locale\n");
        return 2;
    }
    kavo::bench::BenchOptions defaults;
    defaults.repetitions = 5;
    auto options = kavo::bench::parseBenchOptions(argc, argv, defaults);
    if (!options) return 2;
    try {
        return kavo::bench::run(*options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kavo-stack-bench: %s\n", error.what());
        return 1;
    }
}
