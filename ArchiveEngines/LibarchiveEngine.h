#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Engine/ArchiveEngine.h"
#include "Models/ArchiveError.h"
#include "SerialQueue.h"

struct archive;
struct archive_entry;

namespace kavo {

class CancelFlag;

struct ReaderSource;

// An open libarchive reader; freed when it goes.
class ArchiveReader {
public:
    ArchiveReader() = default;
    struct archive* get() const { return handle_.get(); }
    explicit operator bool() const { return bool(handle_); }
    // Whether the archive is one compressed stream, where the next header lies behind all
    // of an entry's data and skipping means decompressing.
    bool decompresses() const;
    // Bytes of the archive file read so far.
    std::int64_t fileBytesRead() const;

private:
    friend class LibarchiveEngine;
    struct Free {
        void operator()(struct archive* reader) const;
    };
    ArchiveReader(struct archive* handle, const ReaderSource* source) : handle_(handle), source_(source) {}

    std::unique_ptr<struct archive, Free> handle_;
    const ReaderSource* source_ = nullptr;  // owned by the handle
};

// The engine for every archive that is neither 7z nor RAR, and the writer of zip and tar.
// Extractions and compressions run one at a time on the engine's own queue; listings run on
// the caller's thread.
class LibarchiveEngine final : public ArchiveEngine {
public:
    explicit LibarchiveEngine(std::int64_t bombLimit);

    std::set<FormatType> supportedFormats() const override { return supportedFormats_; }
    std::int64_t bombLimit() const { return bombLimit_; }

    std::vector<ArchiveEntry> list(const std::filesystem::path& url, const std::optional<std::string>& password,
                                   std::stop_token stop = {}) override;
    ExtractionStream extract(const ExtractionRequest& request) override;
    CompressionStream compress(const CompressionRequest& request) override;

    // The byte total of a file, or of every file below a folder (links to files counted,
    // links to folders not walked). Never throws; what cannot be read counts 0.
    static std::int64_t treeSize(const std::filesystem::path& url, bool skipJunk);

    // Opens a reader of every filter and format; throws ArchiveError. Once `stop` is
    // requested, the reader's next read of the file fails (ECANCELED); an open it stops
    // throws CancellationError.
    static ArchiveReader openReader(const std::filesystem::path& url, const std::optional<std::string>& password,
                                    bool legacyNames, std::stop_token stop = {});
    // The ArchiveError for a failure of `handle` (a reader or a writer), from libarchive's text.
    static ArchiveError mapError(struct archive* handle, bool passwordProvided);
    // Whether the first names of the archive call for GB18030 decoding. Never throws.
    static bool needsLegacyDecoding(const std::filesystem::path& url, const std::optional<std::string>& password);

    // What an extraction's pre-scan counts: the entries it will write and their sizes.
    struct ScanResult {
        std::int64_t entryCount = 0;
        std::int64_t byteSum = 0;
    };

private:
    void extractBlocking(const ExtractionRequest& request, const CancelFlag& cancel,
                         const std::function<void(ExtractionProgress)>& onEvent) const;
    // Counts from the reader's next header on, after `status`, the last header read.
    static ScanResult scanRest(struct archive* reader, ScanResult counted, int status, bool passwordProvided,
                               bool skipJunk, std::stop_token stop);
    static void countEntry(ScanResult& result, struct archive_entry* entry, bool skipJunk);

    // Reads headers with legacy names off until the names decide (true: GB18030 is
    // needed), handing each header read on the way to `onEntry`, so that a caller for whom
    // the answer is false can go on with the same reader. `status` is the last header read's.
    static bool probeNames(const ArchiveReader& reader, const std::function<void(struct archive_entry*)>& onEntry,
                           int& status);
    std::int64_t effectiveBombLimit(const std::filesystem::path& source) const;

    static void compressBlocking(const CompressionRequest& request, const CancelFlag& cancel,
                                 const std::function<void(CompressionProgress)>& onEvent);

    std::int64_t bombLimit_;
    SerialQueue queue_;
    std::set<FormatType> supportedFormats_;
};

}  // namespace kavo
