/*
 * Reads the benchmark command line over a set of defaults passed in by value, so a flag that is
 * absent keeps its default. Bad input of any kind is thrown as an exception inside the parser and
 * ends in one handler, which prints the message and usage to stderr and returns nothing.
 */
#include "BenchOptions.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kavo::bench {

namespace {

void printUsage(std::FILE* to, const char* program) {
    std::fprintf(to,
                 "usage: %s [--work DIR] [--reps N] [--megabytes N] [--small-files N] [--source-files N] "
                 "[--only TEXT]\n",
                 program);
}

}  // namespace

std::optional<BenchOptions> parseBenchOptions(int argc, char** argv, BenchOptions options) {
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string flag = argv[i];
            if (flag == "--help") {
                printUsage(stdout, argv[0]);
                std::exit(0);
            }
            // Takes the next argument and moves `i` onto it, so the loop does not read it as a
            // flag: for "--reps 5" it returns "5".
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
                return argv[++i];
            };
            if (flag == "--work") options.work = value();
            else if (flag == "--reps") options.repetitions = std::stoi(value());
            else if (flag == "--megabytes") options.megabytes = std::stoll(value());
            else if (flag == "--small-files") options.smallFiles = std::stoi(value());
            else if (flag == "--source-files") options.sourceFiles = std::stoi(value());
            else if (flag == "--only") options.only = value();
            else throw std::invalid_argument("unknown option " + flag);
        }
        // At least one run is needed, since a median of no times does not exist.
        if (options.repetitions < 1) throw std::invalid_argument("--reps must be at least 1");
        return options;
    } catch (const std::exception& error) {  // std::stoi's failures included
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        printUsage(stderr, argv[0]);
        return std::nullopt;
    }
}

}  // namespace kavo::bench
