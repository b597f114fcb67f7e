/*
 * Converts entries, requests, progress events and errors between the engine's types and JSON
 * records. Entries, requests and errors are sent through a DTO's constructor and toJSON; on
 * receipt fromJSON checks the shape, and then entry(), request() or error() builds the engine's
 * type, the last two giving nullopt for values they do not know. Names and messages are repaired
 * with sanitizeUtf8, while paths and passwords of requests are refused when they cannot be sent
 * exactly. Listings have their own fast path in both directions, which has to stay in step with
 * EntryDTO.
 */
#include "XPC/EngineDTO.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Support/Utf8.h"

namespace kavo {
namespace {

// Merges several lambdas into one callable, so that std::visit picks the branch by the type of the
// alternative held; an alternative that no branch accepts fails to compile.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

// Makes an object with a single member, the form in which a case travels: the name tells the case
// and the value holds its fields, as in {"progress":{"completedBytes":5,"totalBytes":10}}.
Json member(std::string_view name, Json value) {
    Json object = Json::object();
    object[std::string(name)] = std::move(value);
    return object;
}

// Shared by both event types, so their progress records stay alike.
Json progressJSON(std::int64_t completed, std::int64_t total) {
    Json values = Json::object();
    values["completedBytes"] = completed;
    values["totalBytes"] = total;
    return member("progress", std::move(values));
}

// Request records carry paths and passwords that must arrive exactly as they were.
// A NUL would cut the text short where it reaches the C library: it would address another file.
bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The NUL test is needed beside the UTF-8 test because a NUL byte is valid UTF-8. The message
// names the field and leaves out its text, which may be a password.
void requireUtf8(const std::string& text, std::string_view field) {
    if (!isValidUtf8(text) || holdsNul(text)) {
        throw EncodingError("the request's " + std::string(field) + " is not valid UTF-8 and cannot be sent");
    }
}

std::string_view overwriteWord(ExtractionRequest::OverwriteMode mode) {
    switch (mode) {
    case ExtractionRequest::OverwriteMode::skip: return "skip";
    case ExtractionRequest::OverwriteMode::overwrite: return "overwrite";
    case ExtractionRequest::OverwriteMode::rename: return "rename";
    }
    return "skip";
}

// The inverse of overwriteWord; the words must match exactly, case included. An unknown word gives
// nullopt, which makes ExtractionRequestDTO::request() refuse the record instead of choosing a
// mode.
std::optional<ExtractionRequest::OverwriteMode> overwriteMode(std::string_view word) {
    if (word == "skip") return ExtractionRequest::OverwriteMode::skip;
    if (word == "overwrite") return ExtractionRequest::OverwriteMode::overwrite;
    if (word == "rename") return ExtractionRequest::OverwriteMode::rename;
    return std::nullopt;
}

}  // namespace

// MARK: progress events

Json toJSON(const ExtractionProgress& event) {
    using E = ExtractionProgress;
    // extractionProgressFromJSON looks for these same case and member names, so a rename has to be
    // made in both. Entry paths pass through sanitizeUtf8, so one with invalid bytes arrives
    // altered and no longer equals the path in the archive.
    return std::visit(Overloaded{
                          [](const E::Starting& e) {
                              Json values = Json::object();
                              values["entryCount"] = e.entryCount;
                              return member("starting", std::move(values));
                          },
                          [](const E::EntryStarted& e) {
                              Json values = Json::object();
                              values["path"] = sanitizeUtf8(e.path);
                              return member("entryStarted", std::move(values));
                          },
                          [](const E::Progress& e) { return progressJSON(e.completedBytes, e.totalBytes); },
                          [](const E::EntryCompleted& e) {
                              Json values = Json::object();
                              values["path"] = sanitizeUtf8(e.path);
                              return member("entryCompleted", std::move(values));
                          },
                          [](const E::NeedsPassword&) { return member("needsPassword", Json::object()); },
                          [](const E::Completed&) { return member("completed", Json::object()); },
                      },
                      event.value);
}

Json toJSON(const CompressionProgress& event) {
    using C = CompressionProgress;
    return std::visit(Overloaded{
                          [](const C::Starting&) { return member("starting", Json::object()); },
                          [](const C::Progress& e) { return progressJSON(e.completedBytes, e.totalBytes); },
                          [](const C::Completed&) { return member("completed", Json::object()); },
                      },
                      event.value);
}

ExtractionProgress extractionProgressFromJSON(const Json& value) {
    // The index is the position in this list, so the list and the switch below must change
    // together: "progress" gives 2, and "completed", at 5, is left to the default branch.
    auto [index, values] = oneOf(value, {"starting", "entryStarted", "progress", "entryCompleted",
                                         "needsPassword", "completed"});
    // Applies to cases without fields too; toJSON writes an empty object for them.
    expectObject(values, "the event's values");
    switch (index) {
    case 0: return ExtractionProgress::starting(reqInt64(values, "entryCount"));
    case 1: return ExtractionProgress::entryStarted(reqString(values, "path"));
    case 2: return ExtractionProgress::progress(reqInt64(values, "completedBytes"), reqInt64(values, "totalBytes"));
    case 3: return ExtractionProgress::entryCompleted(reqString(values, "path"));
    case 4: return ExtractionProgress::needsPassword();
    default: return ExtractionProgress::completed();
    }
}

CompressionProgress compressionProgressFromJSON(const Json& value) {
    // Has its own numbering: "progress" is 1 here, not 2 as for extraction, and "starting" carries
    // no entry count.
    auto [index, values] = oneOf(value, {"starting", "progress", "completed"});
    expectObject(values, "the event's values");
    switch (index) {
    case 0: return CompressionProgress::starting();
    case 1: return CompressionProgress::progress(reqInt64(values, "completedBytes"), reqInt64(values, "totalBytes"));
    default: return CompressionProgress::completed();
    }
}

// MARK: entries

EntryDTO::EntryDTO(const ArchiveEntry& entry)
    : path(entry.path),
      size(entry.size),
      isDirectory(entry.isDirectory),
      isEncrypted(entry.isEncrypted),
      isSymlink(entry.isSymlink) {
    // A plain count since the clock's epoch. entry() reads it back as seconds, so the round trip
    // holds only while Timestamp counts in seconds. An entry without a date leaves the member
    // unset.
    if (entry.modifiedDate) modified = entry.modifiedDate->time_since_epoch().count();
}

ArchiveEntry EntryDTO::entry() const {
    ArchiveEntry entry{path, size, isDirectory, isEncrypted, isSymlink, std::nullopt};
    if (modified) entry.modifiedDate = Timestamp(std::chrono::duration<double>(*modified));
    return entry;
}

Json EntryDTO::toJSON() const {
    Json object = Json::object();
    // Repaired rather than refused, so that an entry whose name is not UTF-8 can still be
    // reported; appendEntry does the same.
    object["path"] = sanitizeUtf8(path);
    object["size"] = size;
    object["isDirectory"] = isDirectory;
    object["isEncrypted"] = isEncrypted;
    object["isSymlink"] = isSymlink;
    if (modified) {
        // nlohmann would write null for these, which reads back as "no date".
        if (!std::isfinite(*modified)) throw EncodingError("an entry's modification date is not a finite number");
        object["modified"] = *modified;
    }
    return object;
}

EntryDTO EntryDTO::fromJSON(const Json& value) {
    expectObject(value, "EntryDTO");
    EntryDTO dto;
    dto.path = reqString(value, "path");
    dto.size = reqInt64(value, "size");
    dto.isDirectory = reqBool(value, "isDirectory");
    dto.isEncrypted = reqBool(value, "isEncrypted");
    dto.isSymlink = reqBool(value, "isSymlink");
    dto.modified = optDouble(value, "modified");
    return dto;
}

namespace {

// A listing can hold a hundred thousand entries, so it is written and read without a
// document tree: text straight from the records, and a reader of events that takes the
// usual form only. Both give exactly what the record rules give; anything unusual on
// reading goes the ordinary way, which then reports it as usual.

void appendJSONText(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass the test for values
        // below 0x20 without this cast.
        auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Writes by hand what EntryDTO::toJSON builds as a tree. Member names and value forms must stay
// the same in both, because a listing may also be read through EntryDTO::fromJSON.
void appendEntry(std::string& out, const EntryDTO& dto) {
    out += "{\"path\":";
    appendJSONText(out, sanitizeUtf8(dto.path));
    out += ",\"size\":";
    out += std::to_string(dto.size);
    out += dto.isDirectory ? ",\"isDirectory\":true" : ",\"isDirectory\":false";
    out += dto.isEncrypted ? ",\"isEncrypted\":true" : ",\"isEncrypted\":false";
    out += dto.isSymlink ? ",\"isSymlink\":true" : ",\"isSymlink\":false";
    if (dto.modified) {
        if (!std::isfinite(*dto.modified)) dto.toJSON();  // throws the usual EncodingError
        out += ",\"modified\":";
        out += dumpJSON(Json(*dto.modified));  // the serializer's own number form
    }
    out += '}';
}

// Reads [ {entry}, ... ] where every entry has the five required members with values of
// their own type and maybe "modified"; gives up (and the ordinary reader takes over) on
// anything else.
class ListingReader {
public:
    // Grows with each finished object, so it holds a partial list when the reader gives up; it may
    // be used only after sax_parse has returned true.
    std::vector<ArchiveEntry> entries;

    // A false from a handler ends sax_parse with false, which sends decodeListing to the ordinary
    // reader. A null date counts as read and stays unset, because start_object has made a fresh
    // dto_.
    bool null() {
        if (key_ != Key::modified) return false;
        return take();
    }
    bool boolean(bool value) {
        switch (key_) {
        case Key::isDirectory: dto_.isDirectory = value; break;
        case Key::isEncrypted: dto_.isEncrypted = value; break;
        case Key::isSymlink: dto_.isSymlink = value; break;
        default: return false;
        }
        return take();
    }
    // The parser reports negative whole numbers here and the others through number_unsigned, so
    // both have to handle a size, and both pass a whole number on as a possible date.
    bool number_integer(Json::number_integer_t value) {
        if (key_ == Key::size) {
            dto_.size = value;
            return take();
        }
        return number(static_cast<double>(value));
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        if (key_ == Key::size) {
            // A size above 9223372036854775807 does not fit the signed field and would turn
            // negative in the cast, so it is left to the ordinary reader.
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
            dto_.size = static_cast<std::int64_t>(value);
            return take();
        }
        return number(static_cast<double>(value));
    }
    // A size written as 3.0 arrives here too; number() refuses it because the pending key is not
    // modified.
    bool number_float(Json::number_float_t value, const std::string&) { return number(value); }
    bool string(Json::string_t& value) {
        if (key_ != Key::path) return false;
        dto_.path = std::move(value);
        return take();
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        // Inside the outer array depth_ is 1, the only place where an entry may start. An object
        // at the top level finds 0 and one nested in an entry finds 2, and both make the reader
        // give up.
        if (depth_++ != 1) return false;
        dto_ = EntryDTO();
        seen_ = 0;
        return true;
    }
    bool key(Json::string_t& name) {
        // Must keep the order of Key: the index found here is cast to it and is also the member's
        // bit in seen_.
        static constexpr std::string_view names[] = {"path", "size", "isDirectory", "isEncrypted", "isSymlink", "modified"};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            if (name == names[i]) {
                // A repeated member makes the reader give up, so the ordinary reader decides what
                // a duplicate means.
                if (seen_ & (1u << i)) return false;
                key_ = static_cast<Key>(i);
                return true;
            }
        }
        return false;
    }
    bool end_object() {
        --depth_;
        // 0x1F stands for bits 0 to 4, the five required members; bit 5, modified, is masked out
        // and may be missing. An entry with only path and size has 0x03 and is refused.
        if ((seen_ & 0x1Fu) != 0x1Fu) return false;
        entries.push_back(dto_.entry());
        return true;
    }
    // Accepts only the outermost array. One placed directly among the entries finds depth 1, one
    // used as a member's value finds 2, and both are refused.
    bool start_array(std::size_t) { return depth_++ == 0; }
    bool end_array() {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // The value none means that no key is waiting for a value.
    enum class Key { path, size, isDirectory, isEncrypted, isSymlink, modified, none };

    // Takes numbers for modified only; a number under another key, or under none, makes the reader
    // give up.
    bool number(double value) {
        if (key_ != Key::modified) return false;
        dto_.modified = value;
        return take();
    }
    // Called by a handler once it has accepted a value. Marking the member here, and not in key(),
    // means that a bit stands for a value really stored. Resetting key_ makes the handlers refuse
    // a value without a key, such as a bare number among the entries.
    bool take() {
        seen_ |= 1u << static_cast<unsigned>(key_);
        key_ = Key::none;
        return true;
    }

    int depth_ = 0;
    Key key_ = Key::none;
    unsigned seen_ = 0;
    EntryDTO dto_;
};

}  // namespace

// An empty vector gives "[]", which decodeListing reads back as an empty vector. An entry whose
// date is not finite makes the whole call throw, so no partial listing is returned.
Bytes encodeListing(const std::vector<ArchiveEntry>& entries) {
    std::string text;
    // Only a reservation that saves regrowth: ten entries reserve 1282 bytes, and longer text
    // still makes the string grow.
    text.reserve(2 + entries.size() * 128);
    text += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += ',';
        appendEntry(text, EntryDTO(entries[i]));
    }
    text += ']';
    return Bytes(text.begin(), text.end());
}

// Tries the event reader first. If it gives up, its entries are discarded and the same bytes are
// parsed again from the start, so no entry can appear twice.
std::vector<ArchiveEntry> decodeListing(std::span<const std::uint8_t> data) {
    ListingReader reader;
    if (Json::sax_parse(data.begin(), data.end(), &reader)) return std::move(reader.entries);

    Json array = parseJSON(data);
    if (!array.is_array()) {
        throw DecodingError(DecodingError::Kind::typeMismatch, "Expected to decode Array<EntryDTO> for the listing.");
    }
    std::vector<ArchiveEntry> entries;
    entries.reserve(array.size());
    for (const Json& item : array) entries.push_back(EntryDTO::fromJSON(item).entry());
    return entries;
}

// MARK: extraction requests

ExtractionRequestDTO::ExtractionRequestDTO(const ExtractionRequest& request)
    : source(request.sourceURL.native()),
      destination(request.destinationURL.native()),
      password(request.password),
      overwrite(overwriteWord(request.overwriteMode)),
      skipJunk(request.skipJunkFiles) {}

// Unknown overwrite words and NULs are caught here, as fromJSON does not look for them. A record
// without skipJunk is taken as true.
std::optional<ExtractionRequest> ExtractionRequestDTO::request() const {
    auto mode = overwriteMode(overwrite);
    if (!mode) return std::nullopt;
    if (holdsNul(source) || holdsNul(destination) || (password && holdsNul(*password))) return std::nullopt;
    return ExtractionRequest{source, destination, password, *mode, skipJunk.value_or(true)};
}

Json ExtractionRequestDTO::toJSON() const {
    requireUtf8(source, "source path");
    requireUtf8(destination, "destination path");
    if (password) requireUtf8(*password, "password");
    Json object = Json::object();
    object["source"] = source;
    object["destination"] = destination;
    // Left out when unset, whereas an empty password is still written, so the receiver can tell
    // the two apart.
    if (password) object["password"] = *password;
    object["overwrite"] = overwrite;
    if (skipJunk) object["skipJunk"] = *skipJunk;
    return object;
}

ExtractionRequestDTO ExtractionRequestDTO::fromJSON(const Json& value) {
    expectObject(value, "ExtractionRequestDTO");
    ExtractionRequestDTO dto;
    dto.source = reqString(value, "source");
    dto.destination = reqString(value, "destination");
    dto.password = optString(value, "password");
    dto.overwrite = reqString(value, "overwrite");
    dto.skipJunk = optBool(value, "skipJunk");
    return dto;
}

// MARK: compression requests

CompressionRequestDTO::CompressionRequestDTO(const CompressionRequest& request)
    : destination(request.destinationURL.native()),
      formatRaw(rawValue(request.format)),
      filterRaw(rawValue(request.filter)),
      level(request.compressionLevel),
      password(request.password),
      skipJunk(request.skipJunkFiles) {
    sources.reserve(request.sourceURLs.size());
    // native() keeps the path's bytes as they are; whether they can be sent is tested later, in
    // toJSON.
    for (const auto& url : request.sourceURLs) sources.push_back(url.native());
}

// Turns the raw values into a request, or gives nullopt if one of them cannot be represented; the
// caller does not learn which.
std::optional<CompressionRequest> CompressionRequestDTO::request() const {
    auto format = formatTypeFromRaw(formatRaw);
    if (!format) return std::nullopt;
    // The request holds an int; a level it cannot hold is refused rather than cut.
    if (level < std::numeric_limits<int>::min() || level > std::numeric_limits<int>::max()) return std::nullopt;
    // One source with a NUL refuses the whole request, so an archive is not made with a source
    // silently left out.
    if (std::any_of(sources.begin(), sources.end(), holdsNul) || holdsNul(destination) ||
        (password && holdsNul(*password))) {
        return std::nullopt;
    }
    CompressionRequest request;
    request.sourceURLs.assign(sources.begin(), sources.end());
    request.destinationURL = destination;
    request.format = *format;
    // An unknown filter falls back to none, unlike an unknown format, which has refused the
    // request above.
    request.filter = compressionFilterFromRaw(filterRaw).value_or(CompressionRequest::CompressionFilter::none);
    // The cast loses nothing, since the range was tested above.
    request.compressionLevel = static_cast<int>(level);
    request.password = password;
    request.skipJunkFiles = skipJunk.value_or(true);
    return request;
}

Json CompressionRequestDTO::toJSON() const {
    // Runs before anything is built, so a single source that cannot be sent stops the whole
    // request with an EncodingError.
    for (const auto& source : sources) requireUtf8(source, "source path");
    requireUtf8(destination, "destination path");
    if (password) requireUtf8(*password, "password");
    Json object = Json::object();
    Json array = Json::array();
    for (const auto& source : sources) array.push_back(source);
    object["sources"] = std::move(array);
    object["destination"] = destination;
    object["formatRaw"] = formatRaw;
    object["filterRaw"] = filterRaw;
    object["level"] = level;
    if (password) object["password"] = *password;
    if (skipJunk) object["skipJunk"] = *skipJunk;
    return object;
}

// Reads the values without judging them: an unknown format name or a level too large for int
// passes here and is refused by request().
CompressionRequestDTO CompressionRequestDTO::fromJSON(const Json& value) {
    expectObject(value, "CompressionRequestDTO");
    CompressionRequestDTO dto;
    dto.sources = reqStringArray(value, "sources");
    dto.destination = reqString(value, "destination");
    dto.formatRaw = reqString(value, "formatRaw");
    dto.filterRaw = reqString(value, "filterRaw");
    dto.level = reqInt64(value, "level");
    dto.password = optString(value, "password");
    dto.skipJunk = optBool(value, "skipJunk");
    return dto;
}

// MARK: events

std::optional<ExtractionProgress> EngineEventDTO::extraction() const {
    // Gives nullopt for an event of the other kind, so a receiver can ask for the kind it expects
    // without catching an exception.
    if (auto* e = std::get_if<ExtractionProgress>(&event)) return *e;
    return std::nullopt;
}

std::optional<CompressionProgress> EngineEventDTO::compression() const {
    if (auto* e = std::get_if<CompressionProgress>(&event)) return *e;
    return std::nullopt;
}

Json EngineEventDTO::toJSON() const {
    // Wraps the event in two layers, the operation's name and then "_0", as in
    // {"extraction":{"_0":{"completed":{}}}}. fromJSON removes them in the same order.
    return std::visit(Overloaded{
                          [](const ExtractionProgress& e) { return member("extraction", member("_0", kavo::toJSON(e))); },
                          [](const CompressionProgress& e) { return member("compression", member("_0", kavo::toJSON(e))); },
                      },
                      event);
}

EngineEventDTO EngineEventDTO::fromJSON(const Json& value) {
    auto [index, wrapper] = oneOf(value, {"extraction", "compression"});
    expectObject(wrapper, "the event record's case");
    const Json& inner = reqMember(wrapper, "_0");
    // The index follows the list given to oneOf, where 0 is "extraction".
    if (index == 0) return EngineEventDTO(extractionProgressFromJSON(inner));
    return EngineEventDTO(compressionProgressFromJSON(inner));
}

// MARK: errors

ArchiveErrorDTO::ArchiveErrorDTO(const ArchiveError& error) : kind(error.kindName()) {
    using K = ArchiveError::Kind;
    // Stores what the kind carries in the single detail text: a raw format name, a path's bytes or
    // a message. Other kinds leave detail unset. error() must interpret detail by the same
    // grouping.
    switch (error.kind()) {
    case K::unsupportedFormat: detail = std::string(rawValue(*error.format())); break;
    case K::fileNotFound: detail = error.location()->native(); break;
    case K::pathTraversalBlocked:
    case K::unsupportedEntry:
    case K::ioError:
    case K::internalError: detail = error.text(); break;
    // A new kind that carries data needs a case of its own above, because this branch would drop
    // the data without a compiler warning.
    default: break;
    }
}

std::optional<ArchiveError> ArchiveErrorDTO::error() const {
    using K = ArchiveError::Kind;
    auto k = ArchiveError::kindFromName(kind);
    if (!k) return std::nullopt;
    // A missing detail becomes empty text, so the kinds that carry a message can still be rebuilt
    // without it.
    std::string text = detail.value_or("");
    switch (*k) {
    case K::unsupportedFormat: {
        // Here the detail is indispensable: if it is missing or names no known format, the result
        // is nullopt rather than an error with a made-up format.
        auto format = detail ? formatTypeFromRaw(*detail) : std::nullopt;
        if (!format) return std::nullopt;
        return ArchiveError::unsupportedFormat(*format);
    }
    case K::fileNotFound: return ArchiveError::fileNotFound(detail ? std::filesystem::path(*detail) : "/");
    case K::pathTraversalBlocked: return ArchiveError::pathTraversalBlocked(std::move(text));
    case K::unsupportedEntry: return ArchiveError::unsupportedEntry(std::move(text));
    case K::ioError: return ArchiveError::ioError(std::move(text));
    case K::internalError: return ArchiveError::internalError(std::move(text));
    case K::passwordRequired: return ArchiveError::passwordRequired();
    case K::wrongPassword: return ArchiveError::wrongPassword();
    case K::passwordRetryLimitExceeded: return ArchiveError::passwordRetryLimitExceeded();
    case K::corruptArchive: return ArchiveError::corruptArchive();
    case K::truncatedArchive: return ArchiveError::truncatedArchive();
    case K::diskFull: return ArchiveError::diskFull();
    case K::decompressionBombBlocked: return ArchiveError::decompressionBombBlocked();
    case K::cancelled: return ArchiveError::cancelled();
    }
    return std::nullopt;
}

Json ArchiveErrorDTO::toJSON() const {
    Json object = Json::object();
    // Both texts are repaired, so a message quoting a name that is not UTF-8 can still be sent.
    // The path of a fileNotFound error may therefore arrive altered.
    object["kind"] = sanitizeUtf8(kind);
    if (detail) object["detail"] = sanitizeUtf8(*detail);
    return object;
}

ArchiveErrorDTO ArchiveErrorDTO::fromJSON(const Json& value) {
    expectObject(value, "ArchiveErrorDTO");
    ArchiveErrorDTO dto;
    dto.kind = reqString(value, "kind");
    dto.detail = optString(value, "detail");
    return dto;
}

Bytes ArchiveErrorDTO::encode(const ArchiveError& error) { return encodeRecord(ArchiveErrorDTO(error)); }

// Fails in two ways: DecodingError when the bytes do not form a record, and nullopt when the
// record is well formed but its kind or format is unknown. XPCErrorBox::archiveError treats the
// two differently.
std::optional<ArchiveError> ArchiveErrorDTO::decode(std::span<const std::uint8_t> data) {
    return decodeRecord<ArchiveErrorDTO>(data).error();
}

// MARK: error box

RemoteError XPCErrorBox::nsError(const ArchiveError& error) {
    Bytes record;
    try {
        record = ArchiveErrorDTO::encode(error);
    } catch (const EncodingError&) {
        // Sent without a readable record; the receiver falls back to the generic description.
    }
    RemoteError object{std::string(errorDomain), errorCode, {}};
    // The key is set even if encoding failed; its value is then an empty record.
    object.userInfo.emplace(std::string(userInfoKey), std::move(record));
    return object;
}

// Gives nullopt when there is no readable record: the key is missing, its value is not bytes, or
// the bytes cannot be decoded. A record that was read but names an unknown kind becomes an
// internalError with the remote description, so the caller still gets an ArchiveError.
std::optional<ArchiveError> XPCErrorBox::archiveError(const RemoteError& error) {
    auto it = error.userInfo.find(userInfoKey);
    if (it == error.userInfo.end()) return std::nullopt;
    const Bytes* record = std::get_if<Bytes>(&it->second);
    if (!record) return std::nullopt;
    std::optional<ArchiveError> decoded;
    try {
        decoded = ArchiveErrorDTO::decode(*record);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    if (decoded) return decoded;
    return ArchiveError::internalError(error.localizedDescription());
}

}  // namespace kavo
