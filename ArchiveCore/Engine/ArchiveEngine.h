#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "Models/ArchiveEntry.h"
#include "Models/ArchiveRequest.h"
#include "Models/FormatType.h"
#include "Support/EventStream.h"

namespace kavo {

// The events of one extraction.
struct ExtractionProgress {
    struct Starting { std::int64_t entryCount = 0; bool operator==(const Starting&) const = default; };
    struct EntryStarted { std::string path; bool operator==(const EntryStarted&) const = default; };
    struct Progress {
        std::int64_t completedBytes = 0;
        std::int64_t totalBytes = 0;  // 0 when the engine cannot tell
        bool operator==(const Progress&) const = default;
    };
    struct EntryCompleted { std::string path; bool operator==(const EntryCompleted&) const = default; };
    struct NeedsPassword { bool operator==(const NeedsPassword&) const = default; };
    struct Completed { bool operator==(const Completed&) const = default; };

    using Value = std::variant<Starting, EntryStarted, Progress, EntryCompleted, NeedsPassword, Completed>;
    Value value;

    static ExtractionProgress starting(std::int64_t entryCount) { return {Starting{entryCount}}; }
    static ExtractionProgress entryStarted(std::string path) { return {EntryStarted{std::move(path)}}; }
    static ExtractionProgress progress(std::int64_t completed, std::int64_t total) { return {Progress{completed, total}}; }
    static ExtractionProgress entryCompleted(std::string path) { return {EntryCompleted{std::move(path)}}; }
    static ExtractionProgress needsPassword() { return {NeedsPassword{}}; }
    static ExtractionProgress completed() { return {Completed{}}; }

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* as() const { return std::get_if<Case>(&value); }
    bool operator==(const ExtractionProgress&) const = default;
};

// The events of one compression.
struct CompressionProgress {
    struct Starting { bool operator==(const Starting&) const = default; };
    struct Progress {
        std::int64_t completedBytes = 0;
        std::int64_t totalBytes = 0;
        bool operator==(const Progress&) const = default;
    };
    struct Completed { bool operator==(const Completed&) const = default; };

    using Value = std::variant<Starting, Progress, Completed>;
    Value value;

    static CompressionProgress starting() { return {Starting{}}; }
    static CompressionProgress progress(std::int64_t completed, std::int64_t total) { return {Progress{completed, total}}; }
    static CompressionProgress completed() { return {Completed{}}; }

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* as() const { return std::get_if<Case>(&value); }
    bool operator==(const CompressionProgress&) const = default;
};

using ExtractionStream = EventStream<ExtractionProgress>;
using CompressionStream = EventStream<CompressionProgress>;

// Everything that reads or writes archives: the three engines and the application's proxy.
//
// extract and compress return at once; the work runs elsewhere and reports through the
// stream, which ends with `completed`, with an ArchiveError (or a file-system error), or,
// when the consumer cancelled, with CancellationError. Dropping the stream cancels.
class ArchiveEngine {
public:
    virtual ~ArchiveEngine() = default;

    virtual std::set<FormatType> supportedFormats() const = 0;

    // Blocking; callers run it on a worker thread. Throws ArchiveError, or CancellationError
    // when `stop` was requested.
    virtual std::vector<ArchiveEntry> list(const std::filesystem::path& url,
                                           const std::optional<std::string>& password,
                                           std::stop_token stop = {}) = 0;

    virtual ExtractionStream extract(const ExtractionRequest& request) = 0;
    virtual CompressionStream compress(const CompressionRequest& request) = 0;
};

}  // namespace kavo
