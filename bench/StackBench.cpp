// Times the whole stack (the application's client and the kavo-engine process with its
// engines) against the reference programs on the same archives, in the same run.
//
//   kavo-stack-bench [--work DIR] [--reps N] [--megabytes N] [--small-files N] [--source-files N]
//                    [--only TEXT]
//
// Trees and archives are made once under the work folder (default /tmp/kavo-bench, shared
// with kavo-bench) and reused. Each row is the median of N runs, interleaved with the
// reference; the last column is the engine process's peak resident set while extracting.
// The client's 0.1 s drain after a successful reply is left out of the times: the work is
// done when the reply arrives.
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Support/ProcessSetup.h"
#include "BenchCorpus.h"
#include "BenchOptions.h"
#include "BenchTiming.h"
#include "XPCConnectionProvider.h"
#include "XPCEngineProxy.h"

namespace kavo::bench {
namespace {

namespace fs = std::filesystem;


// The client with its own engine process, as the application has it.
class Stack {
public:
    Stack() {
        XPCConnectionProvider::Options options;
        options.launcher = [this] {
            EngineHandle handle = EngineProcess::spawn(KAVO_ENGINE_PROGRAM);
            pid_ = handle.pid;
            return handle;
        };
        options.contentsFolder = fs::path(KAVO_CONTENTS_FOLDER);
        options.locateContentsFolder = false;
        // Each run ends its engine on purpose; only other lines are worth showing.
        options.log = [](std::string_view line) {
            if (line != "KavoEngine XPC 断连") std::cerr << line << '\n';
        };
        provider_ = std::make_shared<XPCConnectionProvider>(options);
        // The drain runs at once: the stream then ends with the reply.
        proxy_ = std::make_unique<XPCEngineProxy>(provider_, [](auto, std::function<void()> drain) { drain(); });
        provider_->proxy();  // starts the engine
    }

    void extract(const fs::path& archive, const fs::path& destination) {
        ExtractionRequest request;
        request.sourceURL = archive;
        request.destinationURL = destination;
        request.overwriteMode = ExtractionRequest::OverwriteMode::skip;
        auto stream = proxy_->extract(request);
        while (stream.next()) {
        }
    }
    void list(const fs::path& archive) { proxy_->list(archive, std::nullopt); }
    void compress(const fs::path& source, const fs::path& destination, FormatType format) {
        CompressionRequest request;
        request.sourceURLs = {source};
        request.destinationURL = destination;
        request.format = format;
        request.compressionLevel = 6;
        auto stream = proxy_->compress(request);
        while (stream.next()) {
        }
    }

    // The engine's high-water mark of resident memory, reset by resetPeak().
    void resetPeak() const { std::ofstream(procFile("clear_refs")) << "5"; }
    long peakKiB() const {
        std::ifstream status(procFile("status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1;
    }

private:
    std::string procFile(const char* name) const { return "/proc/" + std::to_string(pid_) + "/" + name; }

    pid_t pid_ = 0;
    std::shared_ptr<XPCConnectionProvider> provider_;
    std::unique_ptr<XPCEngineProxy> proxy_;
};

struct Archive {
    std::string name;
    fs::path path;
    std::vector<std::string> extractReference;  // the archive path and "{out}" are filled in
    std::vector<std::string> listReference;
    double extractionGoal;
};

std::vector<Archive> archives(const BenchOptions& options, const Corpus& corpus) {
    const fs::path dir = options.work / "archives";
    const fs::path& mixedTree = corpus.mixed;
    auto bsdtarMade = [&](const std::string& name, const fs::path& tree, const std::vector<std::string>& flags) {
        return bsdtarArchive(dir / name, tree, flags);
    };
    const std::vector<std::string> bsdtarExtract = {"bsdtar", "-xf", "{archive}", "-C", "{out}"};
    const std::vector<std::string> bsdtarList = {"bsdtar", "-tvf", "{archive}"};
    std::vector<Archive> all{
        {"mixed.zip", bsdtarMade("mixed.zip", mixedTree, {"--format", "zip"}), bsdtarExtract, bsdtarList, 1.10},
        {"mixed.tar.gz", bsdtarMade("mixed.tar.gz", mixedTree, {"-z"}), bsdtarExtract, bsdtarList, 1.25},
        {"mixed.tar.xz", bsdtarMade("mixed.tar.xz", mixedTree, {"-J", "--options", "xz:threads=0"}), bsdtarExtract,
         bsdtarList, 1.25},
        {"mixed.7z", sevenZipArchive(dir / "mixed.7z", mixedTree),
         {"7zz", "x", "-bso0", "-bsp0", "-y", "-o{out}", "{archive}"}, {"7zz", "l", "{archive}"}, 1.10},
        {"mixed.rar", rarArchive(dir / "mixed.rar", mixedTree),
         {"unrar", "x", "-idq", "-y", "{archive}", "{out/}"}, {"unrar", "l", "{archive}"}, 1.10},
        {"small-files.zip", bsdtarMade("small-files.zip", corpus.small, {"--format", "zip"}), bsdtarExtract, bsdtarList, 1.5},
    };
    return all;
}

void printHeader() {
    std::printf("%-16s %-9s %-12s %9s %9s %7s %7s %-6s %s\n", "archive", "work", "reference", "ref s", "kavo s",
                "ratio", "goal", "", "engine peak RSS");
}

void printRow(const std::string& archive, const std::string& work, const std::string& reference, double referenceTime,
              double stackTime, double goal, std::optional<long> peakKiB) {
    double ratio = stackTime / referenceTime;
    std::string rss = peakKiB ? std::to_string(*peakKiB / 1024) + " MiB" + (*peakKiB < 64 * 1024 ? " ok" : " MISSED") : "";
    std::printf("%-16s %-9s %-12s %9.3f %9.3f %7.2f %7.2f %-6s %s\n", archive.c_str(), work.c_str(), reference.c_str(),
                referenceTime, stackTime, ratio, goal, ratio <= goal ? "ok" : "MISSED", rss.c_str());
    std::fflush(stdout);
}

int run(const BenchOptions& options) {
    const Corpus corpus = ensureCorpus(options);
    const fs::path& mixedTree = corpus.mixed;
    auto all = archives(options, corpus);
    const fs::path scratch = options.work / "out";
    auto fresh = [&] {
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        ::sync();  // the last run's writes are not left to slow this one
    };
    std::printf("\nthe client and kavo-engine against the reference programs, median of %d\n", options.repetitions);
    printHeader();
    for (const auto& archive : all) {
        if (!options.selects(archive.name)) continue;
        // A fresh engine per archive, so that its peak memory is this archive's alone.
        Stack stack;
        long peak = 0;
        auto times = timePair(
            options.repetitions, fresh,
            [&] {
                stack.resetPeak();
                stack.extract(archive.path, scratch);
                peak = std::max(peak, stack.peakKiB());
            },
            [&] { runProgram(filled(archive.extractReference, archive.path, scratch)); });
        printRow(archive.name, "extract", archive.extractReference[0], times.reference, times.subject,
                 archive.extractionGoal, peak);
        fs::remove_all(scratch);

        times = timePair(
            options.repetitions, [] {}, [&] { stack.list(archive.path); },
            [&] { runProgram(filled(archive.listReference, archive.path, scratch)); });
        printRow(archive.name, "list", archive.listReference[0], times.reference, times.subject, 1.5, std::nullopt);
    }

    struct Compression {
        std::string name;
        FormatType format;
        std::vector<std::string> reference;
    };
    const std::vector<Compression> compressions{
        {"mixed -> zip", FormatType::zip,
         {"bsdtar", "--format", "zip", "--options", "zip:compression-level=6", "-cf", "{out}", "-C",
          mixedTree.parent_path().native(), mixedTree.filename().native()}},
        {"mixed -> 7z", FormatType::sevenZ,
         {"7zz", "a", "-t7z", "-mx6", "-bso0", "-bsp0", "-spd", "--", "{out}", mixedTree.native()}},
    };
    for (const auto& c : compressions) {
        if (!options.selects(c.name)) continue;
        Stack stack;
        const fs::path out = scratch / ("Archive" + std::string(c.format == FormatType::zip ? ".zip" : ".7z"));
        auto times = timePair(
            options.repetitions, fresh, [&] { stack.compress(mixedTree, out, c.format); },
            [&] { runProgram(filled(c.reference, {}, out)); });
        printRow(c.name, "compress", c.reference[0], times.reference, times.subject, 1.10, std::nullopt);
    }
    fs::remove_all(scratch);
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
