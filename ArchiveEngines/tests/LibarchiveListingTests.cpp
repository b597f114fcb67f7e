/*
 * Writes small archives into a temporary folder, lists them with the libarchive engine and
 * compares the entries, or the kind of error, with what went in. Tests that expect a refusal go
 * through listingError, which turns the exception into a value. The last two tests ask for a stop,
 * one before a listing begins and one between two headers read straight from an ArchiveReader.
 */
#include <archive.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <fstream>
#include <stop_token>
#include <string>

#include "ArchiveFixtures.h"
#include "LibarchiveEngine.h"
#include "LibarchiveSupport.h"
#include "Support/Cancellation.h"

namespace kavo {
namespace {

using test::FixtureEntry;
using test::TempDir;
namespace fs = std::filesystem;

// A listed folder's path may end in a slash, which the fixtures' paths lack, so it is dropped
// before the two are compared. An empty path stays empty.
std::string withoutTrailingSlash(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

ArchiveError::Kind listingError(const fs::path& archive, std::optional<std::string> password = std::nullopt) {
    LibarchiveEngine engine(1 << 20);
    try {
        engine.list(archive, password);
    } catch (const ArchiveError& error) {
        return error.kind();
    }
    // Reached only when no exception came. internalError is a kind that no caller here expects, so
    // the caller's comparison fails as well.
    ADD_FAILURE() << "listing succeeded: " << archive;
    return ArchiveError::Kind::internalError;
}

TEST(LibarchiveListing, ListsEveryReadableFormat) {
    TempDir dir;
    LibarchiveEngine engine(1 << 20);
    for (const auto& sample : test::formatSamples()) {
        SCOPED_TRACE(sample.name);
        const fs::path archive = dir / sample.name;
        sample.make(archive);
        std::vector<ArchiveEntry> listed = engine.list(archive, std::nullopt);

        std::vector<std::string> got, expected;
        for (const auto& e : listed) {
            if (e.path == ".") continue;  // the root folder of an ISO 9660 image
            // ISO 9660 keeps folder sizes; only the files' sizes are compared.
            std::int64_t size = e.isDirectory || e.isSymlink ? 0 : e.size;
            // One line of text per entry lets two plain lists be compared: a folder "docs/"
            // becomes "docs dir 0", and a file a.txt of 5 bytes becomes "a.txt 5".
            got.push_back(withoutTrailingSlash(e.path) + (e.isDirectory ? " dir" : "") + (e.isSymlink ? " link" : "") +
                          " " + std::to_string(size));
            EXPECT_FALSE(e.isEncrypted);
        }
        for (const auto& e : sample.contents) {
            bool isDir = e.type == FixtureEntry::Type::directory, isLink = e.type == FixtureEntry::Type::symlink;
            expected.push_back(e.path + (isDir ? " dir" : "") + (isLink ? " link" : "") + " " +
                               std::to_string(isDir || isLink ? 0 : e.data.size()));
        }
        // The order of the entries is not under test, so both lists are sorted. Duplicates survive
        // the sort, so an entry listed twice still fails.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
}

TEST(LibarchiveListing, DatesSizesAndEncryptedFlags) {
    TempDir dir;
    LibarchiveEngine engine(1 << 20);

    FixtureEntry undated = test::file("undated.txt", "abc");
    // A time of 0 has to come back as no date at all, not as the first day of 1970.
    undated.mtime = 0;
    test::writeArchive(dir / "dates.tar", test::archiveFormat("pax"), {test::file("dated.txt", "12345"), undated});
    auto listed = engine.list(dir / "dates.tar", std::nullopt);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, "dated.txt");
    EXPECT_EQ(listed[0].size, 5);
    ASSERT_TRUE(listed[0].modifiedDate);
    EXPECT_EQ(listed[0].modifiedDate->time_since_epoch().count(), 1700000000.0);
    EXPECT_FALSE(listed[1].modifiedDate);

    // Headers of an encrypted zip are readable without the password.
    test::writeArchive(dir / "secret.zip",
                       test::archiveFormat("zip", "zip:encryption=aes256", {}, "pw"),
                       {test::file("a.txt", "secret"), test::file("b.txt", "more")});
    listed = engine.list(dir / "secret.zip", std::nullopt);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[0].isEncrypted && listed[1].isEncrypted);

    for (const char* format : {"zip", "pax"}) {
        // Both formats take turns under one name without an extension, so the name gives the
        // engine no hint of the format.
        test::writeArchive(dir / "empty", test::archiveFormat(format), {});
        EXPECT_TRUE(engine.list(dir / "empty", std::nullopt).empty()) << format;
    }
}

TEST(LibarchiveListing, LegacyChineseNamesAreDecoded) {
    TempDir dir;
    LibarchiveEngine engine(1 << 20);
    const std::vector<FixtureEntry> entries = {test::folder("中文目录"), test::file("中文目录/报告.txt", "内容")};
    struct Case { const char* name; test::FixtureFormat format; };
    const Case cases[] = {
        {"gb.zip", test::archiveFormat("zip", "zip:hdrcharset=GB18030")},
        {"gb.tar", test::archiveFormat("ustar", "ustar:hdrcharset=GB18030")},
    };
    for (const auto& c : cases) {
        const fs::path archive = dir / c.name;
        test::writeArchive(archive, c.format, entries);
        EXPECT_TRUE(LibarchiveEngine::needsLegacyDecoding(archive, std::nullopt)) << c.name;
        auto listed = engine.list(archive, std::nullopt);
        ASSERT_EQ(listed.size(), 2u) << c.name;
        EXPECT_EQ(withoutTrailingSlash(listed[0].path), "中文目录") << c.name;
        EXPECT_EQ(listed[1].path, "中文目录/报告.txt") << c.name;
    }

    // Past the probe limit nothing is decoded: the raw bytes show as replacement characters.
    std::vector<FixtureEntry> late;
    // These 24 ASCII names use up the probe, so the GB18030 bytes in the 25th name are not looked
    // at. D6 and D0 together are one character there; undecoded, each byte turns into its own
    // U+FFFD, written below as EF BF BD.
    for (int i = 0; i < 24; ++i) late.push_back(test::file("n" + std::to_string(i), ""));
    late.push_back(test::file("\xD6\xD0.txt", ""));
    test::writeArchive(dir / "late.tar", test::archiveFormat("ustar"), late);
    auto listed = engine.list(dir / "late.tar", std::nullopt);
    ASSERT_EQ(listed.size(), 25u);
    EXPECT_EQ(listed.back().path, "\xEF\xBF\xBD\xEF\xBF\xBD.txt");
}

TEST(LibarchiveListing, WhatIsNoReadableArchiveFails) {
    TempDir dir;
    test::writeFiltered(dir / "bare.gz", "gzip", "just some text, no archive inside\n");
    test::writeFiltered(dir / "words.gz", "gzip", "apple\nbanana\ncherry\n");
    test::writeFile(dir / "words.txt", "apple\nbanana\ncherry\n");
    test::writeFiltered(dir / "bare.xz", "xz", "plain\n");
    test::writeFile(dir / "random.bin", std::string(4096, '\x01'));

    std::string tar;
    test::writeArchive(dir / "whole.tar", test::archiveFormat("ustar"),
                       {test::file("a.txt", std::string(600, 'a')), test::file("b.txt", std::string(600, 'b')),
                        test::file("c.txt", std::string(600, 'c'))});
    // Each entry takes a header of 512 bytes and 600 bytes of data padded to 1024, so two entries
    // fill 3072 bytes. The cut at 3172 leaves 100 bytes of the third header, and the listing must
    // fail rather than return the first two entries.
    tar = test::readFile(dir / "whole.tar");
    // Cut inside the third header: the first two are readable.
    test::writeFile(dir / "truncated.tar", tar.substr(0, 2 * 512 + 2 * 1024 + 100));

    for (const char* name : {"bare.gz", "words.gz", "words.txt", "bare.xz", "random.bin", "truncated.tar"}) {
        EXPECT_EQ(listingError(dir / name), ArchiveError::Kind::corruptArchive) << name;
    }
    EXPECT_EQ(listingError(dir / "missing.zip"), ArchiveError::Kind::fileNotFound);
}

TEST(LibarchiveListing, StopsWhenAsked) {
    TempDir dir;
    test::writeArchive(dir / "a.zip", test::archiveFormat("zip"), {test::file("a.txt", "a")});
    LibarchiveEngine engine(1 << 20);
    std::stop_source stop;
    // The stop is requested before the listing starts, so the outcome does not hang on timing.
    stop.request_stop();
    EXPECT_THROW(engine.list(dir / "a.zip", std::nullopt, stop.get_token()), CancellationError);
}

// A stop ends the pass over a long entry at the next read: skipping an entry of a compressed
// stream decompresses all of it, and one of a plain file is a seek, which a stop must not turn
// into a loop. A watchdog turns a hang into a failure.
TEST(LibarchiveListing, AStopEndsThePassOverALongEntry) {
    struct Case {
        const char* name;
        std::vector<std::string> filters;
    };
    const Case cases[] = {{"decompressed.tar.gz", {"gzip"}}, {"skipped.tar", {}}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeArchive(dir / c.name, test::archiveFormat("ustar", {}, c.filters),
                           {test::file("big.bin", test::noise(4 << 20)), test::file("after.txt", "after")});
        std::stop_source stop;
        ArchiveReader reader = LibarchiveEngine::openReader(dir / c.name, std::nullopt, false, stop.get_token());
        struct archive_entry* entry = nullptr;
        // The first header is read before the stop, so the stop falls while the 4 MiB of big.bin
        // still lie between the reader and the next header.
        ASSERT_EQ(readHeader(reader.get(), &entry), ARCHIVE_OK);
        stop.request_stop();
        // The read needs a thread of its own, or the wait below could not time out. It uses reader
        // and entry by reference, so both must outlive it.
        auto next = std::async(std::launch::async, [&] { return readHeader(reader.get(), &entry); });
        if (next.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the pass over the entry did not end";
            // _Exit does not flush the C streams, so without this the failure message could be
            // lost. A plain return would hang, since the future's destructor waits for the thread.
            std::fflush(nullptr);
            std::_Exit(EXIT_FAILURE);  // the reader's thread cannot be joined
        }
        // Without the stop, this is "after.txt".
        EXPECT_EQ(next.get(), ARCHIVE_FATAL);
    }
}

}  // namespace
}  // namespace kavo
