#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Models/FormatType.h"

namespace kavo {

// The error of all archive work. Thrown as an exception; compared by kind and payload.
class ArchiveError : public std::exception {
public:
    enum class Kind {
        unsupportedFormat,
        fileNotFound,
        pathTraversalBlocked,
        unsupportedEntry,
        ioError,
        internalError,
        passwordRequired,
        wrongPassword,
        passwordRetryLimitExceeded,
        corruptArchive,
        truncatedArchive,
        diskFull,
        decompressionBombBlocked,
        cancelled,
    };
    static constexpr int kindCount = 14;

    static ArchiveError unsupportedFormat(FormatType format);
    static ArchiveError fileNotFound(std::filesystem::path location);
    static ArchiveError pathTraversalBlocked(std::string path);
    static ArchiveError unsupportedEntry(std::string path);
    static ArchiveError ioError(std::string detail);
    static ArchiveError internalError(std::string detail);
    static ArchiveError passwordRequired() { return ArchiveError(Kind::passwordRequired); }
    static ArchiveError wrongPassword() { return ArchiveError(Kind::wrongPassword); }
    static ArchiveError passwordRetryLimitExceeded() { return ArchiveError(Kind::passwordRetryLimitExceeded); }
    static ArchiveError corruptArchive() { return ArchiveError(Kind::corruptArchive); }
    static ArchiveError truncatedArchive() { return ArchiveError(Kind::truncatedArchive); }
    static ArchiveError diskFull() { return ArchiveError(Kind::diskFull); }
    static ArchiveError decompressionBombBlocked() { return ArchiveError(Kind::decompressionBombBlocked); }
    static ArchiveError cancelled() { return ArchiveError(Kind::cancelled); }

    Kind kind() const { return kind_; }
    // The case name, as it travels in the error record ("wrongPassword").
    std::string_view kindName() const { return kindName(kind_); }
    static std::string_view kindName(Kind kind);
    static std::optional<Kind> kindFromName(std::string_view name);

    // Payload accessors; each gives nothing (or an empty text) for other cases.
    std::optional<FormatType> format() const;
    std::optional<std::filesystem::path> location() const;
    // The text payload of pathTraversalBlocked, unsupportedEntry, ioError and internalError.
    const std::string& text() const;

    // The user-facing Simplified Chinese text.
    std::string userMessage() const;
    // A technical description, e.g. "ArchiveError.ioError(disk gone)".
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const ArchiveError& other) const {
        return kind_ == other.kind_ && payload_ == other.payload_;
    }

private:
    explicit ArchiveError(Kind kind);
    using Payload = std::variant<std::monostate, FormatType, std::filesystem::path, std::string>;
    ArchiveError(Kind kind, Payload payload);

    Kind kind_;
    Payload payload_;
    std::string description_;
};

}  // namespace kavo
