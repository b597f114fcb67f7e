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
// program. Every listing and compression runs one program, every extraction two side by side
// (a listing to check the paths, and the extraction into a private folder, moved into place
// once both have ended well); runs of several requests may overlap.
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

    // Compression runs in the sources' common parent, which the names it passes are relative to.
    static std::filesystem::path commonParent(const std::vector<std::filesystem::path>& sources);
    static std::vector<std::string> relativeNames(const std::vector<std::filesystem::path>& sources,
                                                  const std::filesystem::path& base);

    // The body behind extract's stream. A cancelled stream drops its error, so this is how a
    // test sees how a stopped extraction ended.
    void extractTask(const ExtractionRequest& request, std::stop_token stop,
                     const std::function<void(ExtractionProgress)>& onEvent);

private:
    class Workers;

    // Runs 7zz's extraction into `folder`, handing its progress text on (segments, and the one under way).
    RunResult runExtraction(const ExtractionRequest& request, const std::filesystem::path& folder,
                            std::stop_token stop, const std::function<void(std::string_view)>& onText) const;
    void compressTask(const CompressionRequest& request, std::stop_token stop,
                      const std::function<void(CompressionProgress)>& onEvent);

    std::optional<std::filesystem::path> resolvedBinaryURL_;
    std::unique_ptr<Workers> workers_;
};

}  // namespace kavo
