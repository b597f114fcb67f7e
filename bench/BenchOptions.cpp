/*
 * Turns a command line into benchmark settings, starting from the defaults the caller passes in.
 * Arguments are applied from left to right to one copy of the settings, so a later flag overrides
 * an earlier one. Bad input becomes an exception that ends the walk in a single handler, which
 * reports it and returns nothing, dropping whatever was already applied.
 */
#include "BenchOptions.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kavo::bench {

namespace {

void printUsage(std::FILE* to, const char* program) {
    std::fprintf(to,
                 "usage: %s [--quick] [--work DIR] [--reps N] [--megabytes N] [--large-megabytes N]\n"
                 "       [--small-files N] [--rar-small-files N] [--source-files N] [--many-entries N]\n"
                 "       [--slow-reader-rate EVENTS_PER_SECOND] [--only TEXT]\n"
                 "--quick makes every tree small (later options still apply)\n",
                 program);
}

// std::stoi throws on text with no leading number or one beyond int, so those cases leave here as
// exceptions just like values below 1.
int positive(const std::string& flag, const std::string& text) {
    const int value = std::stoi(text);
    if (value < 1) throw std::invalid_argument(flag + " must be at least 1");
    return value;
}

}  // namespace

// Leaves work, slowReaderRate and only as they were. Since it overwrites the sizes, its place
// matters: "--quick --megabytes 100" ends with 100, "--megabytes 100 --quick" with 40.
BenchOptions quickBenchOptions(BenchOptions options) {
    options.repetitions = 3;
    options.megabytes = 40;
    options.largeMegabytes = 40;
    options.smallFiles = 5000;
    options.rarSmallFiles = 2000;
    options.sourceFiles = 1000;
    options.manyEntries = 50000;
    return options;
}

std::optional<BenchOptions> parseBenchOptions(int argc, char** argv, BenchOptions options) {
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string flag = argv[i];
            if (flag == "--help") {
                printUsage(stdout, argv[0]);
                std::exit(0);
            }
            // Called only in branches that take a value. It moves i onto that value so the loop's
            // own step reaches the next flag: with "--reps 5" at 1 and 2, i becomes 2 here and
            // then 3.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
                return argv[++i];
            };
            if (flag == "--quick") options = quickBenchOptions(options);
            else if (flag == "--work") options.work = value();
            else if (flag == "--reps") options.repetitions = positive(flag, value());
            else if (flag == "--megabytes") options.megabytes = positive(flag, value());
            else if (flag == "--large-megabytes") options.largeMegabytes = positive(flag, value());
            else if (flag == "--small-files") options.smallFiles = positive(flag, value());
            else if (flag == "--rar-small-files") options.rarSmallFiles = positive(flag, value());
            else if (flag == "--source-files") options.sourceFiles = positive(flag, value());
            else if (flag == "--many-entries") options.manyEntries = positive(flag, value());
            else if (flag == "--slow-reader-rate") options.slowReaderRate = positive(flag, value());
            else if (flag == "--only") options.only = value();
            else throw std::invalid_argument("unknown option " + flag);
        }
        return options;
    } catch (const std::exception& error) {  // std::stoi's failures included
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        printUsage(stderr, argv[0]);
        return std::nullopt;
    }
}

}  // namespace kavo::bench
