#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/ArchiveEngine.h"
#include "Models/ArchiveError.h"
#include "SevenZipProcess.h"

namespace kavo {

// Reads 7z archives and writes 7z, gzip, bzip2 and xz files by running the 7-Zip console
// program. Every listing and compression runs one program, every extraction two in turn (a
// listing to check the paths, then the extraction); runs of several requests may overlap.
class SevenZipEngine final : public ArchiveEngine {
public:
    // Without a location the program is looked for where defaultBinaryURL says.
    explicit SevenZipEngine(std::optional<std::filesystem::path> binaryURL = std::nullopt);
    // Waits for the work of streams still running (each ends when its program exits).
    ~SevenZipEngine() override;
    SevenZipEngine(const SevenZipEngine&) = delete;
    SevenZipEngine& operator=(const SevenZipEngine&) = delete;

    std::set<FormatType> supportedFormats() const override;
    const std::optional<std::filesystem::path>& resolvedBinaryURL() const { return resolvedBinaryURL_; }

    std::vector<ArchiveEntry> list(const std::filesystem::path& url, const std::optional<std::string>& password,
                                   std::stop_token stop = {}) override;
    ExtractionStream extract(const ExtractionRequest& request) override;
    CompressionStream compress(const CompressionRequest& request) override;

    // The first executable of: the file KAVO_7ZZ_PATH names, Vendor/bin/7zz in the source
    // tree this was built from, and bin/7zz beside the running program (the installation's
    // private folder, which the install links to the system's 7zz).
    static std::optional<std::filesystem::path> defaultBinaryURL();
    static std::optional<std::filesystem::path> locateBinary(const char* environmentValue,
                                                             const std::filesystem::path& sourceTree,
                                                             const std::filesystem::path& programFolder);

    // ---- The pieces of the commands and of their output, public for their tests. ----

    // Arguments plus what goes to the program's standard input. The password travels on
    // standard input, never in the arguments, which every local user can read; only one that
    // holds a line feed (it could not be told from its end there) is passed as an argument.
    // File names come after "--" with wildcards off: a name never acts as a switch, a list
    // file or a pattern.
    struct Command {
        std::vector<std::string> arguments;
        std::optional<std::string> input;
    };
    static Command listCommand(const std::string& archive, const std::optional<std::string>& password);
    // Runs with the destination as working directory: "-o" would expand a "*" in it.
    static Command extractCommand(const std::string& archive, ExtractionRequest::OverwriteMode mode,
                                  const std::optional<std::string>& password);
    // Runs in the sources' common parent, which `names` are relative to.
    static Command compressCommand(const CompressionRequest& request, const std::string& destination,
                                   const std::vector<std::string>& names);

    // The entries of a technical listing ("l -slt"), in order.
    static std::vector<ArchiveEntry> parseListing(std::string_view text);
    // "2024-03-01 10:20:30.1234567" as local time (TZ), whole seconds.
    static std::optional<Timestamp> parseDate(std::string_view text);
    // The error for a run that did not succeed. Only 7-Zip's own phrases in its "ERROR:"
    // lines count, with the archive's path and the entry names cut away: the user's file
    // names must not decide the error. `archive` is the archive argument as it was passed.
    static ArchiveError mapFailure(const RunResult& result, bool passwordProvided, std::string_view archive);
    // The percentage at the start of one progress segment ("  7% 3 - a.txt" gives 7).
    static std::optional<std::int64_t> percentPrefix(std::string_view segment);
    // total × percent / 100 without overflow, held in the 64-bit range.
    static std::int64_t completedBytes(std::int64_t total, std::int64_t percent);

    static std::filesystem::path commonParent(const std::vector<std::filesystem::path>& sources);
    static std::vector<std::string> relativeNames(const std::vector<std::filesystem::path>& sources,
                                                  const std::filesystem::path& base);

    // The body behind extract's stream. A cancelled stream drops its error, so this is how a
    // test sees how a stopped extraction ended.
    void extractTask(const ExtractionRequest& request, std::stop_token stop,
                     const std::function<void(ExtractionProgress)>& onEvent);

private:
    class Workers;

    void compressTask(const CompressionRequest& request, std::stop_token stop,
                      const std::function<void(CompressionProgress)>& onEvent);

    std::optional<std::filesystem::path> resolvedBinaryURL_;
    std::unique_ptr<Workers> workers_;
};

}  // namespace kavo
