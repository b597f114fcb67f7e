#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Engine/ArchiveEngine.h"
#include "Models/ArchiveEntry.h"
#include "Models/ArchiveError.h"
#include "Models/ArchiveRequest.h"
#include "XPC/JsonReading.h"
#include "XPC/RemoteError.h"

// The JSON records that cross between the application and the engine service.
//
// Every record has toJSON() (throws EncodingError) and a static fromJSON() (throws
// DecodingError); encodeRecord/decodeRecord do the same on bytes. Request records refuse
// text that is not UTF-8, since a changed path or password would silently address something
// else; listings, event paths and error details are only shown, so their invalid bytes
// become U+FFFD and one odd name never fails a whole listing.

namespace kavo {

// Progress events: {"case":{labelled values}}, {"case":{}} for a case without values.
Json toJSON(const ExtractionProgress& event);
Json toJSON(const CompressionProgress& event);
ExtractionProgress extractionProgressFromJSON(const Json& value);
CompressionProgress compressionProgressFromJSON(const Json& value);

struct EntryDTO {
    std::string path;
    std::int64_t size = 0;
    bool isDirectory = false;
    bool isEncrypted = false;
    bool isSymlink = false;
    std::optional<double> modified;  // seconds since 1970, fraction kept

    EntryDTO() = default;
    explicit EntryDTO(const ArchiveEntry& entry);
    ArchiveEntry entry() const;

    // Throws EncodingError for a non-finite `modified`.
    Json toJSON() const;
    static EntryDTO fromJSON(const Json& value);
    bool operator==(const EntryDTO&) const = default;
};

// A listing is a JSON array of entry records in listing order.
Bytes encodeListing(const std::vector<ArchiveEntry>& entries);
std::vector<ArchiveEntry> decodeListing(std::span<const std::uint8_t> data);

struct ExtractionRequestDTO {
    std::string source;
    std::string destination;
    std::optional<std::string> password;
    std::string overwrite;  // "skip", "overwrite" or "rename"
    std::optional<bool> skipJunk;

    ExtractionRequestDTO() = default;
    explicit ExtractionRequestDTO(const ExtractionRequest& request);
    // Nothing when `overwrite` is no mode word.
    std::optional<ExtractionRequest> request() const;

    Json toJSON() const;
    static ExtractionRequestDTO fromJSON(const Json& value);
    bool operator==(const ExtractionRequestDTO&) const = default;
};

struct CompressionRequestDTO {
    std::vector<std::string> sources;
    std::string destination;
    std::string formatRaw;
    std::string filterRaw;
    std::int64_t level = 0;
    std::optional<std::string> password;
    std::optional<bool> skipJunk;

    CompressionRequestDTO() = default;
    explicit CompressionRequestDTO(const CompressionRequest& request);
    // Nothing when `formatRaw` is no format case name or `level` does not fit the request's
    // level; an unknown filter name becomes `none`.
    std::optional<CompressionRequest> request() const;

    Json toJSON() const;
    static CompressionRequestDTO fromJSON(const Json& value);
    bool operator==(const CompressionRequestDTO&) const = default;
};

// One progress event of a running extraction or compression:
// {"extraction":{"_0":event}} or {"compression":{"_0":event}}.
struct EngineEventDTO {
    // A few values at most; see decodeRecord.
    static constexpr std::size_t maxJSONValues = 64;

    std::variant<ExtractionProgress, CompressionProgress> event;

    EngineEventDTO(ExtractionProgress e) : event(std::move(e)) {}
    EngineEventDTO(CompressionProgress e) : event(std::move(e)) {}

    std::optional<ExtractionProgress> extraction() const;
    std::optional<CompressionProgress> compression() const;

    Json toJSON() const;
    static EngineEventDTO fromJSON(const Json& value);
    bool operator==(const EngineEventDTO&) const = default;
};

struct ArchiveErrorDTO {
    static constexpr std::size_t maxJSONValues = 64;

    std::string kind;                   // the ArchiveError case name
    std::optional<std::string> detail;  // the payload as text; absent for cases without one

    ArchiveErrorDTO() = default;
    explicit ArchiveErrorDTO(const ArchiveError& error);
    // Nothing for a kind that is no case name, or an unsupportedFormat without a known format.
    std::optional<ArchiveError> error() const;

    Json toJSON() const;
    static ArchiveErrorDTO fromJSON(const Json& value);
    bool operator==(const ArchiveErrorDTO&) const = default;

    static Bytes encode(const ArchiveError& error);
    // Throws DecodingError when the bytes are no error record.
    static std::optional<ArchiveError> decode(std::span<const std::uint8_t> data);
};

template <class Record>
Bytes encodeRecord(const Record& record) {
    return dumpJSONBytes(record.toJSON());
}

// Records that declare `maxJSONValues` (events and errors, read on the connection's thread)
// are read with that bound, so a hostile one cannot cost the receiver its memory.
template <class Record>
Record decodeRecord(std::span<const std::uint8_t> data) {
    if constexpr (requires { Record::maxJSONValues; }) {
        return Record::fromJSON(parseJSON(data, Record::maxJSONValues));
    } else {
        return Record::fromJSON(parseJSON(data));
    }
}

// Turns an ArchiveError into the error object of a reply and back.
struct XPCErrorBox {
    static constexpr std::string_view userInfoKey = "com.kavo.archiveError";
    static constexpr std::string_view errorDomain = "com.kavo.engine";
    static constexpr std::int64_t errorCode = 2;

    // Domain errorDomain, code errorCode, and the error record's bytes under userInfoKey as
    // the only extra information (an empty block if the record cannot be written).
    static RemoteError nsError(const ArchiveError& error);
    // Nothing when the object carries no readable error record under userInfoKey (its domain
    // and code are not examined); internalError with the object's description when the
    // record is readable but names no error.
    static std::optional<ArchiveError> archiveError(const RemoteError& error);
};

}  // namespace kavo
