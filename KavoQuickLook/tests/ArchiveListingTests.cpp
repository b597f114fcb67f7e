// The listing with real archives made here; the time limit with a clock the tests drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <limits>

#include "ArchiveListing.h"
#include "PreviewFixtures.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using test::FixtureEntry;
using test::file;
using test::folder;

std::vector<std::string> names(const PreviewResult& result) {
    std::vector<std::string> out;
    for (const auto& entry : result.entries) out.push_back(entry.name);
    return out;
}

struct ListingCase {
    using Maker = std::function<fs::path(const fs::path& dir)>;
    ListingCase(std::string name, Maker make, std::vector<std::string> names, std::int64_t totalBytes,
                std::optional<std::string> failure = std::nullopt)
        : name(std::move(name)),
          make(std::move(make)),
          names(std::move(names)),
          totalBytes(totalBytes),
          failure(std::move(failure)) {}

    std::string name;
    Maker make;
    // What the listing must show; a failure leaves no entries.
    std::vector<std::string> names;
    std::int64_t totalBytes;
    std::optional<std::string> failure;
};

std::ostream& operator<<(std::ostream& out, const ListingCase& c) { return out << c.name; }

// 中文目录/说明.txt in GB18030, and the same name in UTF-8.
const std::string gbName = "\xD6\xD0\xCE\xC4\xC4\xBF\xC2\xBC/\xCB\xB5\xC3\xF7.txt";
const std::string chineseName = "中文目录/说明.txt";

std::vector<FixtureEntry> twelvePlainThen(std::string last) {
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 12; ++i) entries.push_back(file("plain" + std::to_string(i), "x"));
    entries.push_back(file(std::move(last), "x"));
    return entries;
}
std::vector<std::string> twelvePlainNamesThen(std::string last) {
    std::vector<std::string> out;
    for (int i = 0; i < 12; ++i) out.push_back("plain" + std::to_string(i));
    out.push_back(std::move(last));
    return out;
}

const std::vector<ListingCase> listingCases = {
    {"Utf8ChineseNames", [](auto& d) { return test::zipOf(d / "a.zip", {folder("中文目录/"), file(chineseName, "hello")}); },
     {"中文目录/", chineseName}, 5},
    {"Gb18030NamesDecoded",
     [](auto& d) {
         test::writeArchive(d / "gb.zip", test::archiveFormat("zip", "zip:hdrcharset=GB18030"), {file(chineseName, "hi")});
         return d / "gb.zip";
     },
     {chineseName}, 2},
    // Well-formed UTF-8 that looks like legacy bytes shown in code page 437 is read as GB18030.
    {"BoxDrawingNameReadAsLegacy", [](auto& d) { return test::zipOf(d / "box.zip", {file("\xC9\xCD\xBB.txt", "x")}); },
     {}, 1},
    // Only the first twelve names decide: a legacy name after them stays as its bytes.
    {"ThirteenthNameNotProbed",
     [](auto& d) {
         test::writeArchive(d / "late.zip", test::archiveFormat("zip", "zip:hdrcharset=GB18030"),
                            twelvePlainThen(chineseName));
         return d / "late.zip";
     },
     twelvePlainNamesThen(gbName), 13},
    // Bytes that are not UTF-8 behind the zip's UTF-8 flag: libarchive has no name for them.
    {"NameThatCannotBeRead", [](auto& d) { return test::zipOf(d / "bad.zip", {file("\xD6\xD0\xCE\xC4", "x")}); },
     {ListingTexts::unnamedEntry}, 1},
    {"FoldersOnly", [](auto& d) { return test::zipOf(d / "dirs.zip", {folder("a/"), folder("a/b/")}); }, {"a/", "a/b/"}, 0},
    {"EmptyZip", [](auto& d) { return test::zipOf(d / "empty.zip", {}); }, {}, 0},
    {"EmptyTar",
     [](auto& d) {
         test::writeArchive(d / "empty.tar", test::archiveFormat("ustar"), {});
         return d / "empty.tar";
     },
     {}, 0},
    {"EncryptedDataListsNames",
     [](auto& d) {
         test::writeArchive(d / "aes.zip", test::archiveFormat("zip", "zip:encryption=aes256", {}, "pw"),
                            {file("secret.txt", "1234")});
         return d / "aes.zip";
     },
     {"secret.txt"}, 4},
    {"LaterHeaderDamaged", [](auto& d) { return test::tarDamagedAfter(d / "bad.tar", 9); },
     {"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt", "f6.txt", "f7.txt", "f8.txt"}, 36},
    {"SparseSizesSaturate", [](auto& d) { return test::hugeSparseTar(d / "huge.tar"); }, {"huge1.bin", "huge2.bin"},
     std::numeric_limits<std::int64_t>::max()},
    {"Rar5EncryptedHeaders", test::encryptedRar5, {}, 0, ListingTexts::passwordNeeded},
    {"Rar4EncryptedHeaders",
     [](auto& d) {
         fs::copy_file(fs::path(KAVO_RAR4_FIXTURES) / "test_read_format_rar_encryption_header.rar", d / "old.rar");
         return d / "old.rar";
     },
     {}, 0, ListingTexts::passwordNeeded},
    {"SevenZipEncryptedHeaders", test::encrypted7z, {}, 0, ListingTexts::passwordNeeded},
    {"FirstHeaderDamagedShowsLibarchiveText", test::sevenZipDamagedHeader, {}, 0, "Malformed 7-Zip archive"},
    {"GzippedWordList", [](auto& d) { return test::gzippedText(d / "words.gz"); }, {}, 0, ListingTexts::openFailure},
    {"GzipOfNoise",
     [](auto& d) {
         test::writeFiltered(d / "noise.gz", "gzip", test::noise(5000));
         return d / "noise.gz";
     },
     {}, 0, ListingTexts::openFailure},
    {"MissingFile", [](auto& d) { return d / "missing.zip"; }, {}, 0, ListingTexts::openFailure},
    // A pipe is refused at once instead of waiting for its writer.
    {"Pipe",
     [](auto& d) {
         ::mkfifo((d / "pipe").c_str(), 0600);
         return d / "pipe";
     },
     {}, 0, ListingTexts::openFailure},
};

class ListingTest : public testing::TestWithParam<ListingCase> {};

TEST_P(ListingTest, ListsWhatTheArchiveHolds) {
    const ListingCase& c = GetParam();
    test::TempDir dir;
    const PreviewResult result = ArchiveListing::scan(c.make(dir.path()));
    EXPECT_EQ(result.failure, c.failure);
    if (c.name == "BoxDrawingNameReadAsLegacy") {
        // The three bytes of "╔" read as GB18030 are no longer that character.
        ASSERT_EQ(result.entries.size(), 1u);
        EXPECT_NE(result.entries[0].name, "\xC9\xCD\xBB.txt");
    } else {
        EXPECT_EQ(names(result), c.names);
    }
    EXPECT_EQ(result.seenCount, static_cast<std::int64_t>(result.entries.size()));
    EXPECT_EQ(result.totalBytes, c.totalBytes);
    EXPECT_FALSE(result.truncated);
    for (const auto& entry : result.entries) {
        if (entry.isDirectory) {
            EXPECT_EQ(entry.size, 0) << entry.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, ListingTest, testing::ValuesIn(listingCases),
                         [](const auto& info) { return info.param.name; });

TEST(ListingLimit, StopsAtTheEntryLimit) {
    test::TempDir dir;
    for (int count : {3999, 4000, 4001}) {
        const PreviewResult result = ArchiveListing::scan(test::manyFiles(dir / "many.zip", count));
        EXPECT_EQ(result.seenCount, std::min(count, 4000)) << count;
        EXPECT_EQ(result.truncated, count >= 4000) << count;
        EXPECT_FALSE(result.failure) << count;
    }
}

// The names come out as UTF-8 whatever the process's character type is.
TEST(ListingLocale, ReadsNamesInUtf8UnderTheCLocale) {
    test::TempDir dir;
    const fs::path archive = test::zipOf(dir / "a.zip", {file(chineseName, "x")});
    std::setlocale(LC_CTYPE, "C");
    const PreviewResult result = ArchiveListing::scan(archive);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    EXPECT_EQ(names(result), std::vector<std::string>{chineseName});
}

TEST(ListingSaturation, AddsUpToTheLargestValue) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(ArchiveListing::saturatingAdd(1, 2), 3);
    EXPECT_EQ(ArchiveListing::saturatingAdd(most - 1, 1), most);
    EXPECT_EQ(ArchiveListing::saturatingAdd(most - 1, 2), most);
    EXPECT_EQ(ArchiveListing::saturatingAdd(most, most), most);
}

// A clock that stands still for its first `calls` readings, then jumps by `jump`.
struct SteppingClock {
    int calls;
    std::chrono::steady_clock::duration jump;
    int read = 0;
    std::chrono::steady_clock::time_point operator()() {
        const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1));
        return ++read <= calls ? start : start + jump;
    }
};

struct TimeCase {
    std::string name;
    std::function<fs::path(const fs::path& dir)> make;
    SteppingClock clock;
    bool truncated;
    int listed;
};

std::ostream& operator<<(std::ostream& out, const TimeCase& c) { return out << c.name; }

using std::chrono::nanoseconds;
using std::chrono::seconds;

const std::vector<TimeCase> timeCases = {
    {"ExactlyTheLimitIsNotOver", [](auto& d) { return test::manyFiles(d / "m.zip", 40); }, {1, seconds(2)}, false, 40},
    // Skipping the first file's 8 MB reads 128 blocks: the limit ends the skip, before the
    // second header, instead of after it.
    {"PastTheLimitInsideALongRead", [](auto& d) { return test::bigFirstEntryTarGz(d / "big.tar.gz", 8 << 20); },
     {1000, seconds(3)}, true, 1},
    // A few KB of bzip2 that hold 400 MB of zeros: read in one block they would be
    // decompressed whole before the next read; small slices bring a read every few megabytes.
    {"PastTheLimitInsideAHighlyCompressedRead", [](auto& d) { return test::bzip2BombTar(d / "bomb.tar.bz2"); },
     {10, seconds(3)}, true, 1},
    {"PastTheLimitWhileOpening", [](auto& d) { return test::manyFiles(d / "m.zip", 4); }, {1, seconds(3)}, true, 0},
};

class ListingTime : public testing::TestWithParam<TimeCase> {};

TEST_P(ListingTime, StopsOnceTheTimeIsOver) {
    const TimeCase& c = GetParam();
    test::TempDir dir;
    SteppingClock clock = c.clock;
    const PreviewResult result = ArchiveListing::scan(c.make(dir.path()), {}, std::ref(clock));
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(result.truncated, c.truncated);
    EXPECT_EQ(result.seenCount, c.listed);
}

INSTANTIATE_TEST_SUITE_P(Clock, ListingTime, testing::ValuesIn(timeCases),
                         [](const auto& info) { return info.param.name; });

// Whichever reading of the clock comes first after the limit (between headers, inside a
// block read, inside a skip of a file's data), the list only gets shorter: never a failure,
// never a reading that goes on.
TEST(ListingTimeSweep, EveryMomentOfRunningOutShortensTheList) {
    test::TempDir dir;
    std::vector<FixtureEntry> files;
    for (int i = 0; i < 12; ++i) files.push_back(file("f" + std::to_string(i), test::noise(100'000)));
    test::writeArchive(dir / "t.tar", test::archiveFormat("ustar"), files);
    for (const fs::path& archive : {dir / "t.tar", test::zipOf(dir / "t.zip", files)}) {
        std::int64_t listed = 0;
        bool shorter = false;
        for (int calls = 1;; ++calls) {
            SteppingClock clock{calls, seconds(3)};
            const PreviewResult result = ArchiveListing::scan(archive, {}, std::ref(clock));
            ASSERT_FALSE(result.failure) << archive << " " << calls;
            ASSERT_GE(result.seenCount, listed) << archive << " " << calls;
            listed = result.seenCount;
            shorter = shorter || (listed > 0 && result.truncated);
            if (!result.truncated) break;
        }
        EXPECT_EQ(listed, 12) << archive;
        EXPECT_TRUE(shorter) << archive;
    }
}

TEST(ListingStop, AStoppedScanReadsNothingMore) {
    test::TempDir dir;
    std::stop_source stop;
    stop.request_stop();
    const PreviewResult result = ArchiveListing::scan(test::manyFiles(dir / "m.zip", 10), stop.get_token());
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.seenCount, 0);
    EXPECT_FALSE(result.failure);
}

}  // namespace
}  // namespace kavo
