// Times the engines in this process against reference programs on the same archives, in the
// same run, and prints the ratios.
//
//   kavo-bench [--work DIR] [--reps N] [--megabytes N] [--small-files N] [--only TEXT]
//
// The trees and archives are generated once under the work folder (default
// /tmp/kavo-bench) and reused by later runs; remove the folder to make them afresh.
// To add an engine, add a Runner for it and a Comparison with its reference program and
// the archives it reads (see comparisons()).
//
// Zip figures depend on TZ: libarchive converts every zip header's time with mktime, and
// with TZ unset the C library looks at /etc/localtime again on each call, and the engine
// reads the headers twice (pre-scan and extraction). Like the engine service, the bench
// pins TZ when it is unset; the reference programs inherit the same zone.

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "BenchCorpus.h"
#include "BenchTiming.h"
#include "Support/ProcessSetup.h"
#include "LibarchiveEngine.h"

namespace kavo::bench {
namespace {

namespace fs = std::filesystem;

struct Options {
    fs::path work = "/tmp/kavo-bench";
    int repetitions = 3;
    std::int64_t megabytes = 300;
    int smallFiles = 100000;
    std::string only;
};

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

Runner libarchiveEngine() {
    auto engine = std::make_shared<LibarchiveEngine>(std::int64_t(4) << 30);
    return {"libarchive engine",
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

Runner bsdtar() {
    return {"bsdtar",
            [](const fs::path& archive, const fs::path& destination) {
                fs::create_directories(destination);
                runProgram({"bsdtar", "-xf", archive.native(), "-C", destination.native()});
            },
            [](const fs::path& archive) { runProgram({"bsdtar", "-tf", archive.native()}); }};
}

// Makes the trees and the archives the comparisons read, unless they are there already.
std::vector<Archive> libarchiveArchives(const Options& options) {
    const fs::path trees = options.work / "trees";
    const fs::path mixed = trees / "mixed";
    const fs::path small = trees / "small";
    if (!fs::exists(mixed)) {
        std::cerr << "making a tree of " << options.megabytes << " MB of mixed files...\n";
        makeMixedTree(mixed.native() + ".partial", options.megabytes << 20, 1);
        fs::rename(mixed.native() + ".partial", mixed);
    }
    if (!fs::exists(small)) {
        std::cerr << "making a tree of " << options.smallFiles << " small files...\n";
        makeSmallFilesTree(small.native() + ".partial", options.smallFiles, 2);
        fs::rename(small.native() + ".partial", small);
    }
    struct Made { std::string name; fs::path tree; std::vector<std::string> flags; };
    const Made made[] = {
        {"mixed.zip", mixed, {"--format", "zip"}},
        {"mixed.tar.gz", mixed, {"-z"}},
        {"mixed.tar.xz", mixed, {"-J"}},
        {"small-files.zip", small, {"--format", "zip"}},
        {"small-files.tar.gz", small, {"-z"}},
    };
    std::vector<Archive> archives;
    for (const auto& m : made) {
        const fs::path path = options.work / "archives" / m.name;
        if (!fs::exists(path)) {
            std::cerr << "making " << m.name << "...\n";
            fs::create_directories(path.parent_path());
            std::vector<std::string> arguments = {"bsdtar", "-c"};
            arguments.insert(arguments.end(), m.flags.begin(), m.flags.end());
            const std::string partial = path.native() + ".partial";
            arguments.insert(arguments.end(), {"-f", partial, "-C", m.tree.native(), "."});
            runProgram(arguments);
            fs::rename(partial, path);
        }
        archives.push_back({m.name, path});
    }
    return archives;
}

std::vector<Comparison> comparisons(const Options& options) {
    std::vector<Comparison> all;
    all.push_back({libarchiveEngine(), bsdtar(), libarchiveArchives(options), [](const std::string& name) {
                       if (name.ends_with(".zip")) return std::optional<double>(1.10);
                       return std::optional<double>(1.25);
                   }});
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

// Times one operation of the subject and the reference, interleaved so that a drift of the
// machine affects both alike; `prepare` runs untimed before each.
std::pair<double, double> timePair(int repetitions, const std::function<void()>& prepare,
                                   const std::function<void()>& subject, const std::function<void()>& reference) {
    std::vector<double> subjectTimes, referenceTimes;
    for (int i = 0; i < repetitions; ++i) {
        prepare();
        subjectTimes.push_back(secondsFor(subject));
        prepare();
        referenceTimes.push_back(secondsFor(reference));
    }
    return {median(subjectTimes), median(referenceTimes)};
}

int run(const Options& options) {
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
            if (!options.only.empty() && archive.name.find(options.only) == std::string::npos) continue;
            auto [subject, reference] = timePair(
                options.repetitions, fresh, [&] { comparison.subject.extract(archive.path, scratch); },
                [&] { comparison.reference.extract(archive.path, scratch); });
            printRow(archive.name, "extract", subject, reference, comparison.extractionGoal(archive.name));
            fs::remove_all(scratch);

            std::tie(subject, reference) = timePair(
                options.repetitions, [] {}, [&] { comparison.subject.list(archive.path); },
                [&] { comparison.reference.list(archive.path); });
            printRow(archive.name, "list", subject, reference, std::nullopt);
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
    kavo::bench::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(flag + " needs a value");
            return argv[++i];
        };
        if (flag == "--work") options.work = value();
        else if (flag == "--reps") options.repetitions = std::stoi(value());
        else if (flag == "--megabytes") options.megabytes = std::stoll(value());
        else if (flag == "--small-files") options.smallFiles = std::stoi(value());
        else if (flag == "--only") options.only = value();
        else {
            std::fprintf(stderr, "usage: %s [--work DIR] [--reps N] [--megabytes N] [--small-files N] [--only TEXT]\n",
                         argv[0]);
            return 2;
        }
    }
    try {
        return kavo::bench::run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kavo-bench: %s\n", error.what());
        return 1;
    }
}
