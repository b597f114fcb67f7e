/*
 * Feeds JSON text to the record readers and compares what comes back with a table of expected
 * outcomes. A row names a reader, gives a text and holds an Outcome, the variant in which results,
 * refused requests (an empty optional) and decoding failures stand side by side. read() runs the
 * chosen reader, matches() compares the two variants, and describe() supplies the text of a failed
 * expectation. The small builders fill in the members a row does not care about. Rows share no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "XPC/EngineDTO.h"

namespace kavo {
namespace {

using Kind = DecodingError::Kind;
using Mode = ExtractionRequest::OverwriteMode;
using Filter = CompressionRequest::CompressionFilter;

// What reading gave: a value, or a decoding failure (an empty expected description
// matches any description of that kind).
struct Failure {
    Kind kind;
    std::string description;
    // Used as `got == expected`.
    bool operator==(const Failure& expected) const {
        // The two sides are not alike: the left is what was read, the right what a row asks for. A
        // result {typeMismatch, "x"} equals the expected {typeMismatch, ""}, but with the sides
        // exchanged the texts are compared and differ, so matches() keeps the result on the left.
        return kind == expected.kind && (expected.description.empty() || description == expected.description);
    }
};

using Outcome = std::variant<ArchiveEntry, std::vector<ArchiveEntry>, std::optional<ExtractionRequest>,
                             std::optional<CompressionRequest>, ExtractionProgress, CompressionProgress, EngineEventDTO,
                             std::optional<ArchiveError>, Failure>;

enum class Reader { entry, listing, extraction, compression, extractionEvent, compressionEvent, event, error };

// Puts a DecodingError into the Outcome as a value, so that a row can expect a failure just as it
// expects a result. Only that type is caught: an exception of another type leaves the test body
// and GoogleTest reports it as a failure.
Outcome read(Reader reader, const std::string& text) {
    try {
        switch (reader) {
        case Reader::entry: return EntryDTO::fromJSON(parseJSON(text)).entry();
        case Reader::listing:
            // Listings, events and error records are read from bytes and do their own parsing, so
            // their rows with broken text test that path too. The span only looks at the
            // characters of text, without a copy.
            return decodeListing(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        // request() gives an optional, so there are two ways to refuse. An overwrite value of
        // "Skip" is readable JSON with the wrong word and gives an empty optional; a missing
        // overwrite member raises a DecodingError and ends as keyNotFound.
        case Reader::extraction: return ExtractionRequestDTO::fromJSON(parseJSON(text)).request();
        case Reader::compression: return CompressionRequestDTO::fromJSON(parseJSON(text)).request();
        case Reader::extractionEvent: return extractionProgressFromJSON(parseJSON(text));
        case Reader::compressionEvent: return compressionProgressFromJSON(parseJSON(text));
        case Reader::event:
            return decodeRecord<EngineEventDTO>(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        case Reader::error:
            return ArchiveErrorDTO::decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        }
    } catch (const DecodingError& e) {
        return Failure{e.kind(), e.description()};
    }
    return Failure{Kind::dataCorrupted, "unreachable"};
}

bool matches(const Outcome& got, const Outcome& expected) {
    // Comes first because std::get throws when the variant holds another alternative. It also
    // keeps empty results apart: no extraction request is not equal to no compression request, nor
    // to a Failure.
    if (got.index() != expected.index()) return false;
    return std::visit(
        [&](const auto& e) { return std::get<std::decay_t<decltype(e)>>(got) == e; }, expected);
}

// The local struct has an overload for each alternative of Outcome, and an alternative that none
// of them accepts would stop the compile at std::visit. Values other than errors and failures are
// written back as JSON, so the message can be set beside the row's text.
std::string describe(const Outcome& outcome) {
    struct {
        // The kind appears as its number in declaration order: 0 for typeMismatch, 1 for
        // keyNotFound, 2 for valueNotFound, 3 for dataCorrupted. On the expected side the text
        // after the colon is empty when the row accepts any description.
        std::string operator()(const Failure& f) { return "failure " + std::to_string(int(f.kind)) + ": " + f.description; }
        std::string operator()(const ArchiveEntry& e) { return dumpJSON(EntryDTO(e).toJSON()); }
        std::string operator()(const std::vector<ArchiveEntry>& e) {
            auto b = encodeListing(e);
            return std::string(b.begin(), b.end());
        }
        std::string operator()(const std::optional<ExtractionRequest>& r) {
            return r ? dumpJSON(ExtractionRequestDTO(*r).toJSON()) : "nothing";
        }
        std::string operator()(const std::optional<CompressionRequest>& r) {
            return r ? dumpJSON(CompressionRequestDTO(*r).toJSON()) : "nothing";
        }
        std::string operator()(const ExtractionProgress& e) { return dumpJSON(toJSON(e)); }
        std::string operator()(const CompressionProgress& e) { return dumpJSON(toJSON(e)); }
        std::string operator()(const EngineEventDTO& e) { return dumpJSON(e.toJSON()); }
        std::string operator()(const std::optional<ArchiveError>& e) { return e ? e->what() : "nothing"; }
    } visitor;
    return std::visit(visitor, outcome);
}

Timestamp at(double seconds) { return Timestamp(std::chrono::duration<double>(seconds)); }
ArchiveEntry entry(std::int64_t size, std::optional<Timestamp> date = std::nullopt) {
    return ArchiveEntry{"docs/a.txt", size, false, false, false, date};
}
Failure fails(Kind kind, std::string description = {}) { return Failure{kind, std::move(description)}; }
// The description is compared in full here. It is expected for no case key ("{}"), for two of them
// ("starting" with "completed") and for "Completed", since names are compared with their case and
// this one counts as none.
const Failure keyCount{Kind::typeMismatch, "Invalid number of keys found, expected one."};

// A missing password is nullopt and an empty one is "", and the rows keep them apart. junk has no
// default here: rows whose text leaves skipJunk out or gives null pass true, and false is expected
// only where the text says false.
std::optional<ExtractionRequest> extraction(std::optional<std::string> password, Mode mode, bool junk) {
    return ExtractionRequest{"/tmp/a.zip", "/tmp/a", std::move(password), mode, junk};
}
// The filter falls back where the format does not: the rows expect Filter::none for the unknown
// names lz4 and GZIP, but an empty optional for the unknown formats 7z, ZIP and sevenz. The
// defaults agree with compressionJSON, which writes level 6 and, left alone, no skipJunk, read as
// true.
std::optional<CompressionRequest> compression(FormatType format, Filter filter, int level = 6, bool junk = true) {
    return CompressionRequest{{"/tmp/x", "/tmp/y.txt"}, "/tmp/Archive.zip", format, filter, level, std::nullopt, junk};
}
// level is a piece of JSON, not a number, so a row can pass 6.0, a quoted "6" or a value no int
// holds. 4294967302 is 2^32 + 6 and would become 6 if cut to 32 bits; the row expects an empty
// optional. 18446744073709551615 does not even fit a signed 64-bit integer and is dataCorrupted.
// tail starts with a comma, as the members before it have none at the end.
std::string compressionJSON(const std::string& formatRaw, const std::string& filterRaw, const std::string& level = "6",
                            const std::string& tail = "") {
    return R"({"sources":["/tmp/x","/tmp/y.txt"],"destination":"/tmp/Archive.zip","formatRaw":")" + formatRaw +
           R"(","filterRaw":")" + filterRaw + R"(","level":)" + level + tail + "}";
}
// Leaves out size, which is required, so each row supplies it. members has to begin with a comma,
// because it follows "isSymlink":false directly.
std::string entryJSON(const std::string& members) {
    return R"({"path":"docs/a.txt","isDirectory":false,"isEncrypted":false,"isSymlink":false)" + members + "}";
}

struct ReadCase {
    Reader reader;
    std::string json;
    Outcome expected;
};

// The number rows mark the edges of a 64-bit size. 9223372036854775807 and -9223372036854775808
// are read, one more than the upper limit is dataCorrupted, and so is 9.3e18, which lies above
// 2^63 (about 9.22e18). The way a number is written does not matter if it is whole: 1e2 reads as
// 100 and -0 as 0. 1e400 is beyond a double and is refused as well. A string gives typeMismatch,
// null valueNotFound and an absent required member keyNotFound.
TEST(DTOReading, JsonTextGivesTheExpectedValueOrFailure) {
    // Nesting 100000 levels deep is complete JSON, so the expected failure is typeMismatch: the
    // listing's only element is an array where an entry object is due. The opening brackets alone
    // give dataCorrupted. A parser or destructor that recursed once per level could run out of
    // stack on such a text.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Small records are read on the connection's thread: a thousand values is no event or error.
    std::string thousand = "[0";
    // Adds 999 zeros to the first, so the array has 1000 elements and counts as 1001 values with
    // the array itself; the record around it adds a few more. It stands under "other", a member
    // that is ignored in the event row where its value is 1, so dataCorrupted comes from the
    // number of values alone.
    for (int i = 1; i < 1000; ++i) thousand += ",0";
    thousand += "]";
    // In the error rows the kind decides what detail means. Left out, it becomes "/" for
    // fileNotFound and an empty text for ioError and pathTraversalBlocked; cancelled ignores it;
    // unsupportedFormat needs it and takes rar but not RAR. An unknown kind gives an empty
    // optional, a kind that is missing or null a failure. In the listing rows one bad element
    // fails the whole listing: a good entry followed by 1 gives typeMismatch, not a list of one.
    const std::vector<ReadCase> cases = {
        // Entries and listings.
        {Reader::entry, entryJSON(R"(,"size":120,"modified":90.5)"), entry(120, at(90.5))},
        {Reader::entry, entryJSON(R"(,"size":120)"), entry(120)},
        {Reader::entry, entryJSON(R"(,"size":120,"modified":0)"), entry(120, at(0))},
        {Reader::entry, entryJSON(R"(,"size":120,"modified":null)"), entry(120)},
        {Reader::entry, entryJSON(R"(,"size":120,"modified":-1.5e3)"), entry(120, at(-1500))},
        {Reader::entry, entryJSON(R"(,"size":120,"extra":[1,{"x":null}])"), entry(120)},
        {Reader::entry, R"({"isSymlink":true,"size":1,"path":"docs/a.txt","isEncrypted":false,"isDirectory":false})",
         ArchiveEntry{"docs/a.txt", 1, false, false, true, std::nullopt}},
        {Reader::entry, R"({"path":"docs/a.txt","size":1,"isDirectory":false,"isEncrypted":false})",
         fails(Kind::keyNotFound)},
        {Reader::entry, entryJSON(R"(,"size":"120")"), fails(Kind::typeMismatch)},
        {Reader::entry, entryJSON(R"(,"size":null)"), fails(Kind::valueNotFound)},
        {Reader::entry, entryJSON(R"(,"size":40.5)"), fails(Kind::dataCorrupted)},
        {Reader::entry, entryJSON(R"(,"size":40.0)"), entry(40)},
        {Reader::entry, entryJSON(R"(,"size":1e2)"), entry(100)},
        {Reader::entry, entryJSON(R"(,"size":-0)"), entry(0)},
        {Reader::entry, entryJSON(R"(,"size":9223372036854775807)"), entry(INT64_MAX)},
        {Reader::entry, entryJSON(R"(,"size":-9223372036854775808)"), entry(INT64_MIN)},
        {Reader::entry, entryJSON(R"(,"size":9223372036854775808)"), fails(Kind::dataCorrupted)},
        {Reader::entry, entryJSON(R"(,"size":18446744073709551615)"), fails(Kind::dataCorrupted)},
        {Reader::entry, entryJSON(R"(,"size":9.3e18)"), fails(Kind::dataCorrupted)},
        {Reader::entry, entryJSON(R"(,"size":1e400)"), fails(Kind::dataCorrupted)},
        {Reader::entry, entryJSON(R"(,"size":120,"modified":"90.5")"), fails(Kind::typeMismatch)},
        {Reader::entry, entryJSON(R"(,"size":120,"modified":true)"), fails(Kind::typeMismatch)},
        {Reader::entry, R"({"path":null,"size":1,"isDirectory":false,"isEncrypted":false,"isSymlink":false})",
         fails(Kind::valueNotFound)},
        {Reader::entry, R"({"path":"p","size":1,"isDirectory":1,"isEncrypted":false,"isSymlink":false})",
         fails(Kind::typeMismatch)},
        {Reader::entry, R"(["docs/a.txt"])", fails(Kind::typeMismatch)},
        {Reader::listing, "[]", std::vector<ArchiveEntry>{}},
        {Reader::listing, " [ " + entryJSON(R"(,"size":1)") + " , " + entryJSON(R"(,"size":2)") + " ]\n",
         std::vector<ArchiveEntry>{entry(1), entry(2)}},
        {Reader::listing, "[" + entryJSON(R"(,"size":1)") + ",1]", fails(Kind::typeMismatch)},
        {Reader::listing, "{}", fails(Kind::typeMismatch)},
        {Reader::listing, "", fails(Kind::dataCorrupted)},
        {Reader::listing, "[", fails(Kind::dataCorrupted)},
        {Reader::listing, "[] []", fails(Kind::dataCorrupted)},
        {Reader::listing, "[\"\xFF\"]", fails(Kind::dataCorrupted)},
        {Reader::listing, deep, fails(Kind::typeMismatch)},
        {Reader::listing, std::string(100000, '['), fails(Kind::dataCorrupted)},

        // Extraction requests.
        {Reader::extraction, R"({"source":"/tmp/a.zip","destination":"/tmp/a","overwrite":"rename","skipJunk":true})",
         extraction(std::nullopt, Mode::rename, true)},
        {Reader::extraction, R"({"source":"/tmp/a.zip","destination":"/tmp/a","overwrite":"skip"})",
         extraction(std::nullopt, Mode::skip, true)},
        {Reader::extraction, R"({"source":"/tmp/a.zip","destination":"/tmp/a","overwrite":"overwrite","skipJunk":null})",
         extraction(std::nullopt, Mode::overwrite, true)},
        {Reader::extraction, R"({"source":"/tmp/a.zip","destination":"/tmp/a","overwrite":"skip","skipJunk":false})",
         extraction(std::nullopt, Mode::skip, false)},
        {Reader::extraction, R"({"source":"/tmp/a.zip","destination":"/tmp/a","overwrite":"skip","password":null})",
         extraction(std::nullopt, Mode::skip, true)},
        {Reader::extraction, R"({"source":"/tmp/a.zip","destination":"/tmp/a","overwrite":"skip","password":""})",
         extraction("", Mode::skip, true)},
        {Reader::extraction, R"({"source":"/tmp/a.zip","destination":"/tmp/a","overwrite":"Skip"})",
         std::optional<ExtractionRequest>{}},
        {Reader::extraction, R"({"source":"/tmp/a.zip","destination":"/tmp/a","overwrite":""})",
         std::optional<ExtractionRequest>{}},
        {Reader::extraction, R"({"source":"/tmp/a.zip","destination":"/tmp/a"})", fails(Kind::keyNotFound)},
        {Reader::extraction, R"({"source":5,"destination":"/tmp/a","overwrite":"skip"})", fails(Kind::typeMismatch)},
        {Reader::extraction, R"({"source":"/tmp/a.zip","destination":"/tmp/a","overwrite":"skip","skipJunk":"true"})",
         fails(Kind::typeMismatch)},
        {Reader::extraction, R"({"source":"/tmp/a.zip","destination":"/tmp/a","overwrite":"skip","password":1})",
         fails(Kind::typeMismatch)},
        {Reader::extraction, "null", fails(Kind::valueNotFound)},
        // A NUL would make the C library open a shorter path (or use a shorter password).
        {Reader::extraction, R"({"source":"/tmp/a.zip\u0000/../etc","destination":"/tmp/a","overwrite":"skip"})",
         std::optional<ExtractionRequest>{}},
        {Reader::extraction, R"({"source":"/tmp/a.zip","destination":"/tmp/a","overwrite":"skip","password":"a\u0000b"})",
         std::optional<ExtractionRequest>{}},
        {Reader::compression, compressionJSON("zip", "none", "6", R"(,"password":"\u0000")"),
         std::optional<CompressionRequest>{}},

        // Compression requests.
        {Reader::compression, compressionJSON("zip", "none", "6", R"(,"skipJunk":true)"),
         compression(FormatType::zip, Filter::none)},
        {Reader::compression, compressionJSON("sevenZ", "xz", "9", R"(,"skipJunk":false)"),
         compression(FormatType::sevenZ, Filter::xz, 9, false)},
        {Reader::compression, compressionJSON("tar", "zstd", "-3", R"(,"skipJunk":null,"other":{})"),
         compression(FormatType::tar, Filter::zstd, -3)},
        {Reader::compression, compressionJSON("tar", "lz4"), compression(FormatType::tar, Filter::none)},
        {Reader::compression, compressionJSON("tar", "GZIP"), compression(FormatType::tar, Filter::none)},
        {Reader::compression, compressionJSON("7z", "none"), std::optional<CompressionRequest>{}},
        {Reader::compression, compressionJSON("ZIP", "none"), std::optional<CompressionRequest>{}},
        {Reader::compression, compressionJSON("sevenz", "none"), std::optional<CompressionRequest>{}},
        {Reader::compression, compressionJSON("zip", "none", "6.0"), compression(FormatType::zip, Filter::none)},
        {Reader::compression, compressionJSON("zip", "none", "40.5"), fails(Kind::dataCorrupted)},
        {Reader::compression, compressionJSON("zip", "none", "\"6\""), fails(Kind::typeMismatch)},
        {Reader::compression, compressionJSON("zip", "none", "18446744073709551615"), fails(Kind::dataCorrupted)},
        // A 64-bit level the request cannot hold is refused, not cut to another level.
        {Reader::compression, compressionJSON("zip", "none", "4294967302"), std::optional<CompressionRequest>{}},
        {Reader::compression, R"({"destination":"/d","formatRaw":"zip","filterRaw":"none","level":6})",
         fails(Kind::keyNotFound)},
        {Reader::compression, R"({"sources":"/a","destination":"/d","formatRaw":"zip","filterRaw":"none","level":6})",
         fails(Kind::typeMismatch)},
        {Reader::compression, R"({"sources":[1],"destination":"/d","formatRaw":"zip","filterRaw":"none","level":6})",
         fails(Kind::typeMismatch)},
        {Reader::compression, R"({"sources":[null],"destination":"/d","formatRaw":"zip","filterRaw":"none","level":6})",
         fails(Kind::valueNotFound)},
        {Reader::compression, R"({"sources":["/a"],"destination":"/d","formatRaw":"zip","level":6})",
         fails(Kind::keyNotFound)},
        {Reader::compression, R"({"sources":[],"destination":"/d","formatRaw":"gzip","filterRaw":"none","level":1})",
         std::optional<CompressionRequest>{CompressionRequest{{}, "/d", FormatType::gzip, Filter::none, 1, std::nullopt, true}}},

        // Progress events.
        {Reader::extractionEvent, R"({"starting":{"entryCount":12}})", ExtractionProgress::starting(12)},
        {Reader::extractionEvent, R"({"entryStarted":{"path":"a/b.txt"}})", ExtractionProgress::entryStarted("a/b.txt")},
        {Reader::extractionEvent, R"({"progress":{"totalBytes":100,"completedBytes":40}})",
         ExtractionProgress::progress(40, 100)},
        {Reader::extractionEvent, R"({"progress":{"completedBytes":0,"totalBytes":0}})", ExtractionProgress::progress(0, 0)},
        {Reader::extractionEvent, R"({"entryCompleted":{"path":"a/b.txt","x":1}})",
         ExtractionProgress::entryCompleted("a/b.txt")},
        {Reader::extractionEvent, R"({"needsPassword":{}})", ExtractionProgress::needsPassword()},
        {Reader::extractionEvent, R"({"needsPassword":{"other":1}})", ExtractionProgress::needsPassword()},
        {Reader::extractionEvent, R"({"needsPassword":null})", fails(Kind::valueNotFound)},
        {Reader::extractionEvent, R"({"completed":true})", fails(Kind::typeMismatch)},
        {Reader::extractionEvent, R"({"completed":{},"other":1})", ExtractionProgress::completed()},
        {Reader::extractionEvent, "{}", keyCount},
        {Reader::extractionEvent, R"({"starting":{"entryCount":1},"completed":{}})", keyCount},
        {Reader::extractionEvent, R"({"Completed":{}})", keyCount},
        {Reader::extractionEvent, R"({"progress":{"completedBytes":40}})", fails(Kind::keyNotFound)},
        {Reader::extractionEvent, R"({"progress":{"completedBytes":40.5,"totalBytes":100}})", fails(Kind::dataCorrupted)},
        {Reader::extractionEvent, R"({"starting":{}})", fails(Kind::keyNotFound)},
        {Reader::extractionEvent, R"({"entryStarted":{"path":null}})", fails(Kind::valueNotFound)},
        {Reader::extractionEvent, R"({"entryStarted":{"path":7}})", fails(Kind::typeMismatch)},
        {Reader::extractionEvent, R"(["completed"])", fails(Kind::typeMismatch)},
        {Reader::compressionEvent, R"({"starting":{"entryCount":12}})", CompressionProgress::starting()},
        {Reader::compressionEvent, R"({"progress":{"completedBytes":40,"totalBytes":100}})",
         CompressionProgress::progress(40, 100)},
        {Reader::compressionEvent, R"({"completed":{}})", CompressionProgress::completed()},
        {Reader::compressionEvent, R"({"entryStarted":{"path":"x"}})", keyCount},
        {Reader::compressionEvent, R"({"needsPassword":{}})", keyCount},
        {Reader::compressionEvent, R"({"starting":null})", fails(Kind::valueNotFound)},

        // Event records.
        {Reader::event, R"({"extraction":{"_0":{"progress":{"completedBytes":40,"totalBytes":100}}}})",
         EngineEventDTO(ExtractionProgress::progress(40, 100))},
        {Reader::event, R"({"compression":{"_0":{"completed":{}}}})", EngineEventDTO(CompressionProgress::completed())},
        {Reader::event, R"({"extraction":{"_0":{"completed":{}}},"other":1})", EngineEventDTO(ExtractionProgress::completed())},
        {Reader::event, R"({"extraction":{"_1":5,"_0":{"completed":{}}}})", EngineEventDTO(ExtractionProgress::completed())},
        {Reader::event, R"({"extraction":{"_0":{"completed":{}}},"compression":{"_0":{"completed":{}}}})", keyCount},
        {Reader::event, "{}", keyCount},
        {Reader::event, R"({"Extraction":{"_0":{"completed":{}}}})", keyCount},
        {Reader::event, R"({"extraction":{}})", fails(Kind::keyNotFound)},
        {Reader::event, R"({"extraction":{"_0":null}})", fails(Kind::valueNotFound)},
        {Reader::event, R"({"extraction":[]})", fails(Kind::typeMismatch)},
        {Reader::event, R"({"compression":{"_0":{"entryStarted":{"path":"x"}}}})", keyCount},
        {Reader::event, R"({"extraction":{"_0":{}}})", keyCount},
        {Reader::event, R"({"extraction":{"_0":{"completed":{}}},"other":)" + thousand + "}", fails(Kind::dataCorrupted)},

        // Error records.
        {Reader::error, R"({"kind":"wrongPassword"})", std::optional{ArchiveError::wrongPassword()}},
        {Reader::error, R"({"kind":"fileNotFound"})", std::optional{ArchiveError::fileNotFound("/")}},
        {Reader::error, R"({"kind":"fileNotFound","detail":"/a b/c"})", std::optional{ArchiveError::fileNotFound("/a b/c")}},
        {Reader::error, R"({"kind":"ioError"})", std::optional{ArchiveError::ioError("")}},
        {Reader::error, R"({"kind":"ioError","detail":null})", std::optional{ArchiveError::ioError("")}},
        {Reader::error, R"({"kind":"pathTraversalBlocked"})", std::optional{ArchiveError::pathTraversalBlocked("")}},
        {Reader::error, R"({"kind":"cancelled","detail":"x"})", std::optional{ArchiveError::cancelled()}},
        {Reader::error, R"({"kind":"unsupportedFormat","detail":"rar"})",
         std::optional{ArchiveError::unsupportedFormat(FormatType::rar)}},
        {Reader::error, R"({"kind":"unsupportedFormat"})", std::optional<ArchiveError>{}},
        {Reader::error, R"({"kind":"unsupportedFormat","detail":"RAR"})", std::optional<ArchiveError>{}},
        {Reader::error, R"({"kind":"bogus","detail":"x"})", std::optional<ArchiveError>{}},
        {Reader::error, R"({"kind":"WrongPassword"})", std::optional<ArchiveError>{}},
        {Reader::error, R"({"detail":"x"})", fails(Kind::keyNotFound)},
        {Reader::error, R"({"kind":null})", fails(Kind::valueNotFound)},
        {Reader::error, R"({"kind":"ioError","detail":5})", fails(Kind::typeMismatch)},
        {Reader::error, R"("wrongPassword")", fails(Kind::typeMismatch)},
        {Reader::error, "", fails(Kind::dataCorrupted)},
        {Reader::error, R"({"kind":"wrongPassword","other":)" + thousand + "}", fails(Kind::dataCorrupted)},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message and goes out of scope with it. Texts over 200
        // characters are cut to their first 40, or a failure with the 200000 brackets of deep
        // would print them all.
        SCOPED_TRACE(c.json.size() > 200 ? c.json.substr(0, 40) + "..." : c.json);
        Outcome got = read(c.reader, c.json);
        // The descriptions after << are built only when the expectation fails, so rows that match
        // never write their values back as JSON.
        EXPECT_TRUE(matches(got, c.expected)) << "got " << describe(got) << "\nexpected " << describe(c.expected);
    }
}

}  // namespace
}  // namespace kavo
