/*
 * Checks which engine the registry picks for a format or for a file's content, and that the
 * engines it hands out work. Inert engines serve where only the choice matters, so those tests
 * just compare pointers; the later tests use a registry with its own engines on real files. An
 * extraction reports its failure through its stream, so drain() pulls the stream to its end before
 * a result is judged.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ArchiveFixtures.h"
#include "EngineRegistry.h"
#include "Models/ArchiveError.h"

namespace kavo {
namespace {

using namespace kavo::test;

// Stands in for an engine where only the routing is looked at.
class InertEngine final : public ArchiveEngine {
public:
    // The set is empty, yet the routing tests expect an engine for each format, so they hold only
    // while the choice does not rest on what an engine says it supports.
    std::set<FormatType> supportedFormats() const override { return {}; }
    std::vector<ArchiveEntry> list(const fs::path&, const std::optional<std::string>&, std::stop_token) override {
        return {};
    }
    ExtractionStream extract(const ExtractionRequest&) override {
        return ExtractionStream::make([](const ExtractionStream::Continuation& c) { c.finish(); });
    }
    CompressionStream compress(const CompressionRequest&) override {
        return CompressionStream::make([](const CompressionStream::Continuation& c) { c.finish(); });
    }
};

struct InertRegistry {
    std::shared_ptr<ArchiveEngine> libarchive = std::make_shared<InertEngine>();
    std::shared_ptr<ArchiveEngine> sevenZip = std::make_shared<InertEngine>();
    std::shared_ptr<ArchiveEngine> rar = std::make_shared<InertEngine>();
    // Members are initialised in the order of their declaration, so the registry must stay below
    // the three engines it is built from.
    EngineRegistry registry{libarchive, sevenZip, rar};
};

ExtractionRequest extraction(const fs::path& source, const fs::path& destination) {
    ExtractionRequest request;
    request.sourceURL = source;
    request.destinationURL = destination;
    return request;
}

// Returns the ArchiveError that ended the stream, or nothing when it ran to its end. Another type
// of exception passes through and fails the test.
std::optional<ArchiveError> drain(ExtractionStream stream) {
    try {
        while (stream.next()) {}
    } catch (const ArchiveError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(EngineRegistry, RoutesFormatsByTheFixedTables) {
    InertRegistry r;
    for (FormatType format : allFormatTypes) {
        SCOPED_TRACE(std::string(rawValue(format)));
        auto reader = format == FormatType::sevenZ ? r.sevenZip : format == FormatType::rar ? r.rar : r.libarchive;
        EXPECT_EQ(r.registry.engine(format), reader);
        // Reading and writing part ways for gzip, bzip2 and xz: libarchive reads them, sevenZip
        // writes them. Asked to write rar, the registry is expected to answer with libarchive.
        bool sevenZipWrites = format == FormatType::sevenZ || format == FormatType::gzip ||
                              format == FormatType::bzip2 || format == FormatType::xz;
        EXPECT_EQ(r.registry.engineForWriting(format), sevenZipWrites ? r.sevenZip : r.libarchive);
    }
}

// Content decides, never the name.
TEST(EngineRegistry, ReadingFollowsTheContent) {
    TempDir tmp;
    InertRegistry r;
    // The explicit length 8 keeps the signature's last byte, a NUL, at which a plain literal would
    // end.
    writeFile(tmp / "data.zip", std::string("Rar!\x1a\x07\x01\x00", 8) + std::string(64, '\0'));
    writeFile(tmp / "photos.rar", std::string("7z\xbc\xaf\x27\x1c", 6) + std::string(64, '\0'));
    writeFile(tmp / "notes.7z", "just some text");
    EXPECT_EQ(r.registry.engineForReading(tmp / "data.zip"), r.rar);
    EXPECT_EQ(r.registry.engineForReading(tmp / "photos.rar"), r.sevenZip);
    EXPECT_EQ(r.registry.engineForReading(tmp / "notes.7z"), r.libarchive);
    try {
        // The error has to come from choosing the engine, before any list or extract call.
        r.registry.engineForReading(tmp / "missing.rar");
        ADD_FAILURE() << "a missing file has no engine";
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e, ArchiveError::fileNotFound(tmp / "missing.rar"));
    }
}

TEST(EngineRegistry, RealEnginesReadWriteAndRefuse) {
    TempDir tmp;
    EngineRegistry registry(std::nullopt);
    writeArchive(tmp / "photos.rar", archiveFormat("zip"), {file("a.txt", "hello")});
    auto reader = registry.engineForReading(tmp / "photos.rar");
    ASSERT_EQ(reader, registry.libarchive());
    EXPECT_EQ(drain(reader->extract(extraction(tmp / "photos.rar", tmp / "out"))), std::nullopt);
    EXPECT_EQ(readFile(tmp / "out/a.txt"), "hello");

    writeFile(tmp / "notes.txt", "not an archive at all");
    try {
        // Choosing an engine for plain text succeeds; the refusal comes only from list().
        registry.engineForReading(tmp / "notes.txt")->list(tmp / "notes.txt", std::nullopt);
        ADD_FAILURE() << "text is no archive";
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e.kind(), ArchiveError::Kind::corruptArchive);
    }

    CompressionRequest zstd;
    zstd.sourceURLs = {tmp / "notes.txt"};
    zstd.destinationURL = tmp / "notes.zst";
    zstd.format = FormatType::zstd;
    // This call stands outside the try block: the refusal is expected from the stream's next(),
    // not from compress() itself.
    auto stream = registry.engineForWriting(FormatType::zstd)->compress(zstd);
    try {
        while (stream.next()) {}
        ADD_FAILURE() << "zstd is written only as a tar filter";
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e, ArchiveError::unsupportedFormat(FormatType::zstd));
    }
}

// The service replaces its registry on every configuration; an operation that got its
// engine before that goes on with it.
TEST(EngineRegistry, EnginesOutliveTheirRegistry) {
    TempDir tmp;
    writeArchive(tmp / "a.zip", archiveFormat("zip"), {file("a.txt", "hello")});
    auto registry = std::make_unique<EngineRegistry>(std::nullopt);
    std::shared_ptr<ArchiveEngine> engine = registry->engineForReading(tmp / "a.zip");
    // The assignment destroys the first registry, so from here on the test's shared pointer has to
    // keep the engine usable.
    registry = std::make_unique<EngineRegistry>(std::nullopt);
    EXPECT_EQ(drain(engine->extract(extraction(tmp / "a.zip", tmp / "out"))), std::nullopt);
    EXPECT_EQ(readFile(tmp / "out/a.txt"), "hello");
}

}  // namespace
}  // namespace kavo
