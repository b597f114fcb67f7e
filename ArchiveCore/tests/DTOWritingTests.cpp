/*
 * Pins down the exact JSON bytes that the DTO encoders produce, and checks that requests survive
 * being decoded again. Small helpers build sample values and turn encoded bytes into strings,
 * which a table of cases then compares with literal JSON. The remaining tests cover what a table
 * of strings cannot: inputs that must throw EncodingError, equality between DTOs and their model
 * values, and encode-then-decode round trips. Text that is not UTF-8 is handled in two ways:
 * listings, events and errors replace the bad bytes, while requests refuse to encode.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "XPC/EngineDTO.h"

namespace kavo {
namespace {

// Copies byte for byte with no decoding, so a comparison on the result is a comparison of the raw
// UTF-8 output.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Keeps the seconds as a double, without a cast to whole units. The tests rely on this for
// fractions such as 90.5 and for NaN and infinity, which must reach the encoder unchanged.
Timestamp at(double seconds) { return Timestamp(std::chrono::duration<double>(seconds)); }

// Fixes the size at 120 and every flag at false, so those values recur in the expected listings.
// Leaving out the date gives nullopt, which is written by dropping the "modified" key.
ArchiveEntry entry(std::string path, std::optional<Timestamp> date = std::nullopt) {
    return ArchiveEntry{std::move(path), 120, false, false, false, date};
}

// Wraps the event in EngineEventDTO first, which is why the expected strings carry an outer
// "extraction" or "compression" object holding "_0". The "bare events" case bypasses this helper
// and shows the same payload without the wrapper.
std::string event(const ExtractionProgress& e) { return text(encodeRecord(EngineEventDTO(e))); }
std::string event(const CompressionProgress& e) { return text(encodeRecord(EngineEventDTO(e))); }
std::string error(const ArchiveError& e) { return text(ArchiveErrorDTO::encode(e)); }

// The writer is stored as a function rather than a finished string, so encoding runs inside the
// loop, under the trace that names the case.
struct WriterCase {
    const char* name;
    std::function<std::string()> write;
    std::string expected;
};

TEST(DTOWriting, EveryRecordAndEventIsWrittenExactly) {
    // Neither 0xFF nor 0xFE can occur in UTF-8, and each is replaced on its own, so the expected
    // text has two replacement characters between "bad" and "name". The hex escape ends at "n"
    // because that is not a hex digit; a following letter from a to f would be absorbed into it.
    const std::string invalid = "bad\xFF\xFEname";  // not UTF-8
    // The comparison is on exact text, so key order, the lack of whitespace and number formatting
    // are all part of the contract. Lambdas that capture by reference use the string above, which
    // must therefore outlive this table.
    const std::vector<WriterCase> cases = {
        // Listings.
        {"listing with a dated entry", [] { return text(encodeListing({entry("docs/a.txt", at(90.5))})); },
         R"([{"path":"docs/a.txt","size":120,"isDirectory":false,"isEncrypted":false,"isSymlink":false,"modified":90.5}])"},
        {"entry without a date omits modified", [] { return text(encodeListing({entry("a")})); },
         R"([{"path":"a","size":120,"isDirectory":false,"isEncrypted":false,"isSymlink":false}])"},
        {"empty listing", [] { return text(encodeListing({})); }, "[]"},
        {"flags, large size, integral and exponent dates",
         [] {
             // Covers the edges of number output. A whole-number date keeps a decimal point (0
             // becomes 0.0), while 1e21 switches to exponent form as 1e+21. The largest 64-bit
             // size must keep all its digits, which a detour through double would lose, and a size
             // of -1 is written as it is.
             return text(encodeListing({
                 ArchiveEntry{"d/", 0, true, false, false, at(0)},
                 ArchiveEntry{"big", std::numeric_limits<std::int64_t>::max(), false, true, true, at(1700000000)},
                 ArchiveEntry{"e", -1, false, false, false, at(1e21)},
                 ArchiveEntry{"f", 1, false, false, false, at(-0.25)},
             }));
         },
         R"([{"path":"d/","size":0,"isDirectory":true,"isEncrypted":false,"isSymlink":false,"modified":0.0},)"
         R"({"path":"big","size":9223372036854775807,"isDirectory":false,"isEncrypted":true,"isSymlink":true,"modified":1700000000.0},)"
         R"({"path":"e","size":-1,"isDirectory":false,"isEncrypted":false,"isSymlink":false,"modified":1e+21},)"
         R"({"path":"f","size":1,"isDirectory":false,"isEncrypted":false,"isSymlink":false,"modified":-0.25}])"},
        {"non-ASCII raw, quotes and controls escaped, slash kept",
         [] { return text(encodeListing({entry("文档/\"q\"\\\n\t\x01.txt")})); },
         "[{\"path\":\"文档/\\\"q\\\"\\\\\\n\\t\\u0001.txt\",\"size\":120,\"isDirectory\":false,\"isEncrypted\":false,"
         "\"isSymlink\":false}]"},
        {"listing replaces invalid bytes", [&] { return text(encodeListing({entry(invalid)})); },
         R"([{"path":"bad��name","size":120,"isDirectory":false,"isEncrypted":false,"isSymlink":false}])"},

        // Extraction requests.
        {"extraction request",
         [] {
             // With no password the key is left out entirely instead of being written as null.
             return text(encodeRecord(ExtractionRequestDTO(
                 {"/tmp/a.zip", "/tmp/a", std::nullopt, ExtractionRequest::OverwriteMode::rename, true})));
         },
         R"({"source":"/tmp/a.zip","destination":"/tmp/a","overwrite":"rename","skipJunk":true})"},
        {"extraction request with password",
         [] {
             return text(encodeRecord(ExtractionRequestDTO(
                 {"/归档/a b.rar", "/tmp/out", "p@ss 密码", ExtractionRequest::OverwriteMode::skip, false})));
         },
         R"({"source":"/归档/a b.rar","destination":"/tmp/out","password":"p@ss 密码","overwrite":"skip","skipJunk":false})"},
        {"extraction request with empty password and overwrite",
         [] {
             // An empty password is not the same as an absent one: it is written as "", so the
             // reader can tell the two apart.
             return text(encodeRecord(
                 ExtractionRequestDTO({"a", "b", "", ExtractionRequest::OverwriteMode::overwrite, true})));
         },
         R"({"source":"a","destination":"b","password":"","overwrite":"overwrite","skipJunk":true})"},

        // Compression requests.
        {"compression request",
         [] {
             // Format and filter are written as names under "formatRaw" and "filterRaw", while the
             // level stays a plain number.
             return text(encodeRecord(CompressionRequestDTO({{"/tmp/x", "/tmp/y.txt"}, "/tmp/Archive.zip",
                                                             FormatType::zip, CompressionRequest::CompressionFilter::none,
                                                             6, std::nullopt, true})));
         },
         R"({"sources":["/tmp/x","/tmp/y.txt"],"destination":"/tmp/Archive.zip","formatRaw":"zip","filterRaw":"none","level":6,"skipJunk":true})"},
        {"compression request with password, format and filter names",
         [] {
             // An empty source list becomes [] and a level of -3 passes through, so the encoder
             // does no range or emptiness checks on these fields.
             return text(encodeRecord(CompressionRequestDTO({{}, "/tmp/A.7z", FormatType::sevenZ,
                                                             CompressionRequest::CompressionFilter::zstd, -3, "s",
                                                             false})));
         },
         R"({"sources":[],"destination":"/tmp/A.7z","formatRaw":"sevenZ","filterRaw":"zstd","level":-3,"password":"s","skipJunk":false})"},

        // Events: every case of both kinds.
        {"starting", [] { return event(ExtractionProgress::starting(12)); },
         R"({"extraction":{"_0":{"starting":{"entryCount":12}}}})"},
        {"entryStarted", [] { return event(ExtractionProgress::entryStarted("docs/a.txt")); },
         R"({"extraction":{"_0":{"entryStarted":{"path":"docs/a.txt"}}}})"},
        {"progress", [] { return event(ExtractionProgress::progress(40, 100)); },
         R"({"extraction":{"_0":{"progress":{"completedBytes":40,"totalBytes":100}}}})"},
        {"entryCompleted", [] { return event(ExtractionProgress::entryCompleted("a/b.txt")); },
         R"({"extraction":{"_0":{"entryCompleted":{"path":"a/b.txt"}}}})"},
        {"needsPassword", [] { return event(ExtractionProgress::needsPassword()); },
         R"({"extraction":{"_0":{"needsPassword":{}}}})"},
        {"completed", [] { return event(ExtractionProgress::completed()); },
         R"({"extraction":{"_0":{"completed":{}}}})"},
        {"compression starting", [] { return event(CompressionProgress::starting()); },
         R"({"compression":{"_0":{"starting":{}}}})"},
        {"compression progress", [] { return event(CompressionProgress::progress(40, 100)); },
         R"({"compression":{"_0":{"progress":{"completedBytes":40,"totalBytes":100}}}})"},
        {"compression completed", [] { return event(CompressionProgress::completed()); },
         R"({"compression":{"_0":{"completed":{}}}})"},
        {"event paths replace invalid bytes",
         [&] { return event(ExtractionProgress::entryStarted(invalid)) + event(ExtractionProgress::entryCompleted(invalid)); },
         R"({"extraction":{"_0":{"entryStarted":{"path":"bad��name"}}}})"
         R"({"extraction":{"_0":{"entryCompleted":{"path":"bad��name"}}}})"},
        {"bare events", [] { return dumpJSON(toJSON(ExtractionProgress::needsPassword())) + dumpJSON(toJSON(CompressionProgress::progress(0, 0))); },
         R"({"needsPassword":{}}{"progress":{"completedBytes":0,"totalBytes":0}})"},

        // Error records: all fourteen cases.
        {"unsupportedFormat", [] { return error(ArchiveError::unsupportedFormat(FormatType::arj)); },
         R"({"kind":"unsupportedFormat","detail":"arj"})"},
        {"unsupportedFormat sevenZ", [] { return error(ArchiveError::unsupportedFormat(FormatType::sevenZ)); },
         R"({"kind":"unsupportedFormat","detail":"sevenZ"})"},
        {"fileNotFound", [] { return error(ArchiveError::fileNotFound("/tmp/无.zip")); },
         R"({"kind":"fileNotFound","detail":"/tmp/无.zip"})"},
        {"pathTraversalBlocked", [] { return error(ArchiveError::pathTraversalBlocked("../x")); },
         R"({"kind":"pathTraversalBlocked","detail":"../x"})"},
        {"unsupportedEntry", [] { return error(ArchiveError::unsupportedEntry("dev/null")); },
         R"({"kind":"unsupportedEntry","detail":"dev/null"})"},
        {"ioError", [] { return error(ArchiveError::ioError("")); }, R"({"kind":"ioError","detail":""})"},
        {"internalError", [] { return error(ArchiveError::internalError("registry 未配置（缺 7zz 路径）")); },
         R"({"kind":"internalError","detail":"registry 未配置（缺 7zz 路径）"})"},
        {"passwordRequired", [] { return error(ArchiveError::passwordRequired()); }, R"({"kind":"passwordRequired"})"},
        {"wrongPassword", [] { return error(ArchiveError::wrongPassword()); }, R"({"kind":"wrongPassword"})"},
        {"passwordRetryLimitExceeded", [] { return error(ArchiveError::passwordRetryLimitExceeded()); },
         R"({"kind":"passwordRetryLimitExceeded"})"},
        {"corruptArchive", [] { return error(ArchiveError::corruptArchive()); }, R"({"kind":"corruptArchive"})"},
        {"truncatedArchive", [] { return error(ArchiveError::truncatedArchive()); }, R"({"kind":"truncatedArchive"})"},
        {"diskFull", [] { return error(ArchiveError::diskFull()); }, R"({"kind":"diskFull"})"},
        {"decompressionBombBlocked", [] { return error(ArchiveError::decompressionBombBlocked()); },
         R"({"kind":"decompressionBombBlocked"})"},
        {"cancelled", [] { return error(ArchiveError::cancelled()); }, R"({"kind":"cancelled"})"},
        {"error details replace invalid bytes",
         [&] { return error(ArchiveError::ioError(invalid)) + error(ArchiveError::fileNotFound(invalid)); },
         R"({"kind":"ioError","detail":"bad��name"}{"kind":"fileNotFound","detail":"bad��name"})"},
    };
    for (const auto& c : cases) {
        // Adds the case name to any failure reported in this iteration. Since EXPECT_EQ does not
        // stop the loop, one run can list several broken cases.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.write(), c.expected);
    }
}

// A replaced byte in a request would name a different file or form a different password, so
// encoding must throw rather than substitute as listings do.
TEST(DTOWriting, RequestsWithTextThatIsNotUtf8FailInsteadOfChangingIt) {
    // 0xC3 opens a two-byte sequence and needs a continuation byte from 0x80 to 0xBF, but "(" is
    // 0x28, so the sequence is malformed.
    const std::string invalid = "/tmp/\xC3(";
    using Mode = ExtractionRequest::OverwriteMode;
    using Filter = CompressionRequest::CompressionFilter;
    // Each statement spoils a single field and keeps the others valid, so a missing throw points
    // straight at the unchecked field.
    EXPECT_THROW(encodeRecord(ExtractionRequestDTO({invalid, "/d", std::nullopt, Mode::skip, true})), EncodingError);
    EXPECT_THROW(encodeRecord(ExtractionRequestDTO({"/s", invalid, std::nullopt, Mode::skip, true})), EncodingError);
    EXPECT_THROW(encodeRecord(ExtractionRequestDTO({"/s", "/d", "\xFF", Mode::skip, true})), EncodingError);
    // The bad path comes second in the list, so checking only the first source would not pass.
    EXPECT_THROW(encodeRecord(CompressionRequestDTO({{"/ok", invalid}, "/d.zip", FormatType::zip, Filter::none, 6,
                                                     std::nullopt, true})),
                 EncodingError);
    EXPECT_THROW(encodeRecord(CompressionRequestDTO({{"/ok"}, invalid, FormatType::zip, Filter::none, 6,
                                                     std::nullopt, true})),
                 EncodingError);
    // These bytes follow the three-byte pattern and would decode to U+D800, but UTF-8 forbids
    // surrogates, so a check of the bit pattern alone is not enough.
    EXPECT_THROW(encodeRecord(CompressionRequestDTO({{"/ok"}, "/d.zip", FormatType::zip, Filter::none, 6,
                                                     "\xED\xA0\x80", true})),  // a UTF-16 surrogate
                 EncodingError);
    // The refusal never echoes the password.
    try {
        // The readable part comes before the bad byte, so a message quoting the text up to the
        // error would contain it.
        encodeRecord(ExtractionRequestDTO({"/s", "/d", "secret\xFF", Mode::skip, true}));
        // Reached only when encoding did not throw, which would otherwise let the test pass
        // without checking the message.
        FAIL();
    } catch (const EncodingError& e) {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
}

TEST(DTOWriting, NonFiniteDatesFailTheListing) {
    // JSON has no way to write NaN or infinity as a number.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        // The first entry is valid, yet the whole call must throw; no partial listing is returned.
        EXPECT_THROW(encodeListing({entry("ok"), entry("x", at(bad))}), EncodingError);
    }
}

TEST(DTOWriting, RecordsMirrorTheirModelValues) {
    ArchiveEntry dated{"p", 5, true, true, false, at(1234.5)};
    EntryDTO dto(dated);
    EXPECT_EQ(dto.modified, 1234.5);
    // Converting back must give an equal entry, flags and date included.
    EXPECT_EQ(dto.entry(), dated);
    EXPECT_EQ(EntryDTO(entry("q")).modified, std::nullopt);

    EngineEventDTO extraction(ExtractionProgress::entryStarted("a"));
    EXPECT_EQ(extraction.extraction(), ExtractionProgress::entryStarted("a"));
    // Asking for the other kind of event yields nullopt, so a caller can probe both accessors to
    // find out which one is held.
    EXPECT_EQ(extraction.compression(), std::nullopt);
    EngineEventDTO compression(CompressionProgress::starting());
    EXPECT_EQ(compression.compression(), CompressionProgress::starting());
    EXPECT_EQ(compression.extraction(), std::nullopt);
    // Both events are called "completed" and have no payload, so only their kind can make them
    // unequal.
    EXPECT_NE(EngineEventDTO(ExtractionProgress::completed()), EngineEventDTO(CompressionProgress::completed()));
}

TEST(DTOWriting, RequestsRoundTripThroughBytes) {
    using Mode = ExtractionRequest::OverwriteMode;
    using Filter = CompressionRequest::CompressionFilter;
    for (Mode mode : {Mode::skip, Mode::overwrite, Mode::rename}) {
        // Absent, empty and non-ASCII passwords must each come back as they went in; merging the
        // first two would break the equality below.
        for (auto password : {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"密"}}) {
            for (bool junk : {true, false}) {
                ExtractionRequest request{"/src/a.zip", "/dst/文件夹", password, mode, junk};
                // Runs the full path: model to DTO, DTO to bytes, bytes to DTO, and back to a
                // model.
                auto back = decodeRecord<ExtractionRequestDTO>(encodeRecord(ExtractionRequestDTO(request))).request();
                EXPECT_EQ(back, request);
            }
        }
    }
    for (FormatType format : allFormatTypes) {
        // Pairs every listed format with each of these filters, so a name that is written one way
        // and read another shows up as a mismatch or a failed decode.
        for (Filter filter : {Filter::none, Filter::gzip, Filter::bzip2, Filter::xz, Filter::zstd}) {
            // The sources are deliberately out of alphabetical order, so sorting them along the
            // way would fail the comparison.
            CompressionRequest request{{"/b", "/a", "/c d"}, "/out.x", format, filter, 9, "pw", false};
            auto back = decodeRecord<CompressionRequestDTO>(encodeRecord(CompressionRequestDTO(request))).request();
            EXPECT_EQ(back, request);
        }
    }
}

}  // namespace
}  // namespace kavo
