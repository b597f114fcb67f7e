// The 7-Zip engine's commands and its reading of the program's output, without running it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <climits>
#include <string>
#include <vector>

#include "ArchiveFixtures.h"
#include "SevenZipCommand.h"
#include "SevenZipEngine.h"
#include "SevenZipFailure.h"
#include "SevenZipListing.h"
#include "SevenZipProgress.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Sets TZ for the scope.
class TimeZone {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may stop being valid once the environment changes. The tzset call makes the C library take
    // up the new zone.
    explicit TimeZone(const char* zone) {
        if (const char* old = ::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was absent is removed again instead of being set to an empty string, which
    // the C library would treat as a zone setting of its own. Later tests then see the environment
    // they started with.
    ~TimeZone() {
        if (previous_) ::setenv("TZ", previous_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from TZ being set to an empty string.
    std::optional<std::string> previous_;
};

// Builds the expected instant from calendar fields read as UTC, so the result does not depend on
// whichever TimeZone is in force. It holds whole seconds, which is why the expected dates carry no
// fraction.
Timestamp utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    // The C struct counts years from 1900 and months from 0, so December 2026 is stored as tm_year
    // 126 and tm_mon 11.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // timegm ignores TZ, whereas mktime would apply the zone the test has just set and shift the
    // expected value along with the parsed one.
    return Timestamp(std::chrono::duration<double>(static_cast<double>(::timegm(&fields))));
}

// Builds an expected entry for comparison with the parser's result. The defaults describe a plain,
// unencrypted file without a date, so a row spells out just what departs from that.
ArchiveEntry entry(std::string path, std::int64_t size, bool directory = false, bool symlink = false,
                   std::optional<Timestamp> date = std::nullopt, bool encrypted = false) {
    ArchiveEntry e;
    e.path = std::move(path);
    e.size = size;
    e.isDirectory = directory;
    e.isSymlink = symlink;
    e.isEncrypted = encrypted;
    e.modifiedDate = date;
    return e;
}

// `7zz l -slt` of a 7z holding a folder, two files in one solid block and a link, with four
// bytes appended (the warning stays inside the archive's own block; the exit status was 0).
constexpr const char* verbatimListing = R"(
7-Zip (z) 26.02 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-06-25
 64-bit locale=C.UTF-8 Threads:15 OPEN_MAX:20000

Scanning the drive for archives:
1 file, 226 bytes (1 KiB)

Listing archive: vt.7z

--
Path = vt.7z
Type = 7z
WARNINGS:
There are data after the end of archive
Physical Size = 222
Tail Size = 4
Headers Size = 195
Method = LZMA2:12
Solid = +
Blocks = 1

----------
Path = docs
Size = 0
Packed Size = 0
Modified = 2026-12-18 22:29:02.7820168
Attributes = D drwxr-xr-x
CRC = 
Encrypted = -
Method = 
Block = 

Path = docs/a.txt
Size = 6
Packed Size = 27
Modified = 2026-12-18 22:29:02.7745176
Attributes = A -rw-r--r--
CRC = 363A3020
Encrypted = -
Method = LZMA2:12
Block = 0

Path = docs/b.txt
Size = 12
Packed Size = 
Modified = 2026-12-18 22:29:02.7745176
Attributes = A -rw-r--r--
CRC = E472FF82
Encrypted = -
Method = LZMA2:12
Block = 0

Path = docs/link
Size = 5
Packed Size = 
Modified = 2026-12-18 22:29:02.7820168
Attributes = A lrwxrwxrwx
CRC = C1EBF7BA
Encrypted = -
Method = LZMA2:12
Block = 0


Warnings: 1
)";

// The archive's own block also has a Path line, but it stands before the dashes and must not
// become an entry. The closing warning count must not add one either. The folder is recognised by
// the D attribute and the link by the l that opens its mode string, and the fraction .7820168 is
// dropped from the dates.
TEST(SevenZipListing, ReadsTheProgramsOwnOutput) {
    TimeZone zone("UTC0");
    // The zone is UTC here, so the printed 22:29:02 is expected back unshifted.
    const Timestamp when = utc(2026, 12, 18, 22, 29, 2);
    EXPECT_EQ(SevenZipListing::parse(verbatimListing),
              (std::vector<ArchiveEntry>{entry("docs", 0, true, false, when), entry("docs/a.txt", 6, false, false, when),
                                         entry("docs/b.txt", 12, false, false, when),
                                         entry("docs/link", 5, false, true, when)}));
}

// Packs many small blocks into one listing, so that a value leaking from one block into the next
// would show up as a wrong neighbour.
TEST(SevenZipListing, BlockRules) {
    TimeZone zone("UTC0");
    // A blank line ends a block, and so does a line of blanks and tabs. A second Path line does
    // too: signed-size and encrypted have no blank line between them, yet come out as two entries.
    // The tabs and spaces around Encrypted and its + show that keys and values are trimmed. The
    // repeated dashes and the line without an equals sign are passed over.
    const std::string text =
        "Path = before-the-body.7z\nType = 7z\n\n"
        "----------\n"
        "Path = no-date\nSize = 12\nAttributes = A_ -rw-r--r--\n\n"
        "Path = folder-flag\nFolder = +\nAttributes = A_ -rw-r--r--\n\n"
        "Path = folder-attributes\nAttributes = D_ drwxr-xr-x\n\n"
        "Path = link\nAttributes = A_ lrwxr-xr-x\nSize = 4\n\n"
        "Path = empty-size\nSize = \n\n"
        "Path = bad-size\nSize = 12kB\n\n"
        "Path = signed-size\nSize = +42\n"
        "Path = encrypted\n\tEncrypted\t= +   \nModified = 2024-03-01 10:20:30.1234567\n"
        " \t \n"
        "----------\n"
        "a line without the sign\n"
        "Size = 99\n\n"  // no Path: carried into the next block
        "Path = carried\n"
        "Path = \n";
    // Sizes must be whole numbers in full: 12kB gives 0 and not 12, while +42 gives 42. The
    // encrypted entry has size 0, so the 42 before it was not carried over. The 99 is carried
    // because its block had no Path to complete an entry, and the closing empty Path adds no entry
    // after "carried".
    EXPECT_EQ(SevenZipListing::parse(text),
              (std::vector<ArchiveEntry>{
                  entry("no-date", 12), entry("folder-flag", 0, true), entry("folder-attributes", 0, true),
                  entry("link", 4, false, true), entry("empty-size", 0), entry("bad-size", 0),
                  entry("signed-size", 42), entry("encrypted", 0, false, false, utc(2024, 3, 1, 10, 20, 30), true),
                  entry("carried", 99)}));
    // Empty output and output that never reaches the dashes both give an empty list, not an error.
    EXPECT_TRUE(SevenZipListing::parse("").empty());
    EXPECT_TRUE(SevenZipListing::parse("Path = only-before-the-body\n").empty());
}

// The program prints local times without an offset, so parseDate has to interpret them through TZ,
// including whether summer time applied on that date.
TEST(SevenZipListing, DatesAreLocalTimeWithDaylightSaving) {
    {
        // In this notation the sign is reversed: CET-1 lies one hour ahead of UTC. Summer time
        // runs from the last Sunday of March to the last Sunday of October.
        TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        // July is two hours ahead, so 12:00 becomes 10:00 UTC, and the half second is dropped.
        EXPECT_EQ(SevenZipListing::parseDate("2024-07-01 12:00:00.5000000"), utc(2024, 7, 1, 10, 0, 0));
        // January is one hour ahead, so the same clock time becomes 11:00 UTC. A fixed offset
        // could not satisfy both this and the July case.
        EXPECT_EQ(SevenZipListing::parseDate("2024-01-15 12:00:00"), utc(2024, 1, 15, 11, 0, 0));
    }
    {
        // A zone eight hours ahead without summer time: 10:20:30 becomes 02:20:30 UTC.
        TimeZone zone("CST-8");
        EXPECT_EQ(SevenZipListing::parseDate("2024-03-01 10:20:30.1234567"), utc(2024, 3, 1, 2, 20, 30));
    }
    // The whole text has to match. A date without a time and a valid date followed by extra words
    // are both refused instead of being read in part.
    for (const char* junk : {"", "yesterday", "2024-03-01", "2024-03-01 10:20:30 extra", "...."}) {
        EXPECT_EQ(SevenZipListing::parseDate(junk), std::nullopt) << junk;
    }
}

// Both readers are run on every segment, since a segment may hold a percentage without a count but
// never, in these rows, a count without a percentage.
TEST(SevenZipProgress, PercentagesAndProductsThatDoNotOverflow) {
    // Rows that leave out the third value expect no item count.
    struct Case {
        std::string segment;
        std::optional<std::int64_t> percent;
        std::optional<std::int64_t> items = std::nullopt;
    };
    // The number before the first percent sign is what counts, so "7 % 3 - 50%.txt" gives 7 and
    // not 50. The item count needs a blank after the sign and plain digits, which rules out "4%3"
    // and "4% -3". A percentage too large for 64 bits gives nothing, but an oversized count leaves
    // the percentage before it usable.
    for (const Case& c : std::vector<Case>{{"  7% 3 - a.txt", 7, 3},
                                           {"100%", 100},
                                           {" \t12%", 12},
                                           {"+5% x", 5},
                                           {" 91% 1000", 91, 1000},
                                           {"100% 1759 - dir104/note 7.txt", 100, 1759},
                                           {"100% 17", 100, 17},  // a count cut short by a read
                                           {"  4%3", 4},
                                           {"  4% -3", 4},
                                           {"  0M Scan ../", std::nullopt},
                                           {"", std::nullopt},
                                           {"%", std::nullopt},
                                           {"abc% 3", std::nullopt},
                                           {"7 % 3 - 50%.txt", 7, 3},
                                           {"99999999999999999999%", std::nullopt},
                                           {"  1% 99999999999999999999", 1}}) {
        EXPECT_EQ(SevenZipProgress::percentPrefix(c.segment), c.percent) << c.segment;
        EXPECT_EQ(SevenZipProgress::itemsDone(c.segment), c.items) << c.segment;
    }
    // Plain case: 7 percent of 1000 bytes is 70.
    EXPECT_EQ(SevenZipProgress::completedBytes(1000, 7), 70);
    EXPECT_EQ(SevenZipProgress::completedBytes(0, 50), 0);
    EXPECT_EQ(SevenZipProgress::completedBytes(INT64_MAX, 100), INT64_MAX);
    // Multiplying the total by 50 before dividing by 100 would overflow 64 bits, so the result
    // must be reached another way. It still has to equal half the maximum, rounded down.
    EXPECT_EQ(SevenZipProgress::completedBytes(INT64_MAX, 50), INT64_MAX / 2);
    // A percentage above 100 must not push the result past the largest 64-bit value.
    EXPECT_EQ(SevenZipProgress::completedBytes(INT64_MAX, 1000), INT64_MAX);
}

// Each row is mapped once without and once with a password, because the same message can mean
// different things: a checksum failure is damage when no password was given, but points to a wrong
// password when one was.
TEST(SevenZipFailure, OnlyTheProgramsOwnPhrasesCount) {
    struct Case {
        const char* what;
        int status;
        std::string stderrText;  // as 26.02 prints it
        std::string archive;
        ArchiveError withoutPassword;
        ArchiveError withPassword;
    };
    // Kept in a variable because the fallback error repeats the whole of standard error after the
    // exit status, so the same text is needed as input and as expectation.
    const std::string incorrect = "\n\nCommand Line Error:\nToo long switch:\n-badswitch\n";
    // Archive and entry names appear inside the messages, so a search for phrases across the whole
    // text would go wrong. An archive called "Wrong password? h.7z" that is damaged must stay
    // corrupt, even with a password. When several error lines are present, the reported path or
    // detail comes from the first: "d/a" and not "d/l0", "./a.txt" and not "./r.bin".
    const std::vector<Case> cases = {
        {"listing, encrypted headers", 2, "\nERROR: eh.7z : Cannot open encrypted archive. Wrong password?\n\n\n",
         "eh.7z", ArchiveError::passwordRequired(), ArchiveError::wrongPassword()},
        {"extraction, encrypted headers", 2, "ERROR: /in/eh.7z\nCannot open encrypted archive. Wrong password?\n\n",
         "/in/eh.7z", ArchiveError::passwordRequired(), ArchiveError::wrongPassword()},
        {"an older program", 2, "ERROR: a.7z : Can not open encrypted archive. Wrong password?\n", "a.7z",
         ArchiveError::passwordRequired(), ArchiveError::wrongPassword()},
        {"encrypted data",
         2,
         "ERROR: Data Error in encrypted file. Wrong password? : a.txt\n"
         "ERROR: Data Error in encrypted file. Wrong password? : sub/b.bin\n",
         "/in/e.7z", ArchiveError::passwordRequired(), ArchiveError::wrongPassword()},
        {"checksum", 2, "ERROR: CRC Failed : r.bin\n", "/in/crc.7z", ArchiveError::corruptArchive(),
         ArchiveError::wrongPassword()},
        {"damaged data", 2, "ERROR: Data Error : r.bin\nERROR: Data Error : s.txt\n", "/in/data.7z",
         ArchiveError::corruptArchive(), ArchiveError::wrongPassword()},
        {"a damaged archive whose name holds password", 2,
         "\nERROR: /in/passwords backup.7z : /in/passwords backup.7z\nOpen ERROR: Cannot open the file as [7z] "
         "archive\n\n\nERRORS:\nUnexpected end of archive\n\n",
         "/in/passwords backup.7z", ArchiveError::corruptArchive(), ArchiveError::corruptArchive()},
        {"an archive named after the phrases", 2,
         "ERROR: /in/Wrong password? Data Error.7z\n/in/Wrong password? Data Error.7z\nOpen ERROR: Cannot open the "
         "file as [7z] archive\n",
         "/in/Wrong password? Data Error.7z", ArchiveError::corruptArchive(), ArchiveError::corruptArchive()},
        {"a listing of a damaged archive named after a password phrase", 2,
         "\nERROR: /in/Wrong password? h.7z : /in/Wrong password? h.7z\nOpen ERROR: Cannot open the file as [7z] "
         "archive\n\n\nERRORS:\nUnexpected end of archive\n\n",
         "/in/Wrong password? h.7z", ArchiveError::corruptArchive(), ArchiveError::corruptArchive()},
        {"a listing of a damaged archive named after a data phrase", 2,
         "\nERROR: data error h.7z : data error h.7z\nOpen ERROR: Cannot open the file as [7z] archive\n\n\n"
         "ERRORS:\nUnexpected end of archive\n\n",
         "data error h.7z", ArchiveError::corruptArchive(), ArchiveError::corruptArchive()},
        {"an entry named after a phrase", 2, "ERROR: CRC Failed : Wrong password?.txt\n", "/in/crc.7z",
         ArchiveError::corruptArchive(), ArchiveError::wrongPassword()},
        // An exit status of 2 alone says nothing about the archive.
        {"the phrase outside an error line", 2, "Enter password (will not be echoed):\nWarning: wrong password?\n",
         "a.7z", ArchiveError::internalError("7zz exit 2: Enter password (will not be echoed):\nWarning: wrong password?\n"),
         ArchiveError::internalError("7zz exit 2: Enter password (will not be echoed):\nWarning: wrong password?\n")},
        {"not an archive", 2, "ERROR: /in/n.7z\n/in/n.7z\nOpen ERROR: Cannot open the file as [7z] archive\n\n\n"
         "ERRORS:\nIs not archive\n", "/in/n.7z", ArchiveError::corruptArchive(), ArchiveError::corruptArchive()},
        {"a full disk", 2, "\n\nSystem ERROR:\nerrno=28 : No space left on device\n", "/in/big.7z",
         ArchiveError::diskFull(), ArchiveError::diskFull()},
        {"a quota", 2, "\n\nSystem ERROR:\nerrno=122 : Disk quota exceeded\n", "/in/big.7z",
         ArchiveError::diskFull(), ArchiveError::diskFull()},
        {"a folder it may not write", 2,
         "ERROR: Cannot open output file : errno=13 : Permission denied : ./a.txt\n"
         "ERROR: Cannot open output file : errno=13 : Permission denied : ./r.bin\n",
         "/in/t.7z", ArchiveError::ioError("Cannot open output file : errno=13 : Permission denied : ./a.txt"),
         ArchiveError::ioError("Cannot open output file : errno=13 : Permission denied : ./a.txt")},
        {"an archive it may not read", 2,
         "ERROR: /in/t.7z\nCannot open the file as archive\n\nerrno=13 : Permission denied\n", "/in/t.7z",
         ArchiveError::ioError("无法读取: /in/t.7z: Permission denied"),
         ArchiveError::ioError("无法读取: /in/t.7z: Permission denied")},
        {"a link leading outside", 2,
         "ERROR: Dangerous link path was ignored : d/a : l0/../../x\nERROR: Dangerous link path was ignored : d/l0 : .\n",
         "/in/chain.7z", ArchiveError::pathTraversalBlocked("d/a"), ArchiveError::pathTraversalBlocked("d/a")},
        {"a command-line error", 7, incorrect, "a.7z", ArchiveError::internalError("7zz exit 7: " + incorrect),
         ArchiveError::internalError("7zz exit 7: " + incorrect)},
        {"a break", 255, "\n\nBreak signaled\n", "a.7z", ArchiveError::internalError("7zz exit 255: \n\nBreak signaled\n"),
         ArchiveError::internalError("7zz exit 255: \n\nBreak signaled\n")},
    };
    for (const Case& c : cases) {
        // The second field is false because these runs ended by exiting, so status is an exit code
        // and not a signal number.
        RunResult result{c.status, false, "", c.stderrText};
        EXPECT_EQ(SevenZipFailure::map(result, false, c.archive), c.withoutPassword) << c.what;
        EXPECT_EQ(SevenZipFailure::map(result, true, c.archive), c.withPassword) << c.what;
    }

    // The detail keeps the first 200 characters, not bytes.
    std::string long_;
    // This character takes three bytes in UTF-8, so 300 of them make 900 bytes.
    for (int i = 0; i < 300; ++i) long_ += "错";
    ArchiveError cut = SevenZipFailure::map({1, false, "", long_}, false, "a.7z");
    // 200 characters are 600 bytes here. A cut after 200 bytes would fall inside the 67th
    // character, since 66 of them end at byte 198, and leave invalid UTF-8.
    EXPECT_EQ(cut.text(), "7zz exit 1: " + long_.substr(0, 600));
    // With the signal flag set the same number is worded as a signal, and empty standard error
    // simply leaves nothing after the colon.
    EXPECT_EQ(SevenZipFailure::map({9, true, "", ""}, false, "a.7z"), ArchiveError::internalError("7zz signal 9: "));
}

// A password normally goes to the child as one line of input and stays out of the argument list.
// Without a password, -p- is passed instead and there is no input.
TEST(SevenZipCommands, PasswordsTravelOnStandardInput) {
    using Mode = ExtractionRequest::OverwriteMode;
    // An absent input and an input of a single line feed are different outcomes: the first means
    // no password is sent, the second sends an empty one.
    struct Case {
        SevenZipCommand command;
        Strings arguments;
        std::optional<std::string> input;
    };
    // A password that itself contains a line feed cannot be sent as one line, so it is the case
    // that goes into the -p argument.
    const std::string lineFeed = "line\nfeed";
    // The archive names are chosen to be misread: "-x.7z" looks like a switch and "x*.7z" like a
    // pattern. The "--" ends the switches and -spd turns wildcard matching off, so both must come
    // before the name. The overwrite modes map to -aos for skip, -aoa for overwrite and -aou for
    // rename.
    const std::vector<Case> cases = {
        {SevenZipCommand::list("-x.7z", std::nullopt), {"l", "-slt", "-p-", "-spd", "--", "-x.7z"}, std::nullopt},
        {SevenZipCommand::list("a.7z", "se cret"), {"l", "-slt", "-spd", "--", "a.7z"}, "se cret\n"},
        {SevenZipCommand::list("a.7z", ""), {"l", "-slt", "-spd", "--", "a.7z"}, "\n"},
        {SevenZipCommand::list("a.7z", lineFeed), {"l", "-slt", "-pline\nfeed", "-spd", "--", "a.7z"}, std::nullopt},
        {SevenZipCommand::extract("/a/x*.7z", Mode::skip, std::nullopt),
         {"x", "-y", "-bso0", "-bsp1", "-aos", "-p-", "-spd", "--", "/a/x*.7z"},
         std::nullopt},
        {SevenZipCommand::extract("/a.7z", Mode::overwrite, "pw"),
         {"x", "-y", "-bso0", "-bsp1", "-aoa", "-spd", "--", "/a.7z"},
         "pw\n"},
        {SevenZipCommand::extract("/a.7z", Mode::rename, lineFeed),
         {"x", "-y", "-bso0", "-bsp1", "-aou", "-pline\nfeed", "-spd", "--", "/a.7z"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.command.arguments, c.arguments);
        EXPECT_EQ(c.command.input, c.input);
    }
}

// One request object is reused and altered step by step, so each check depends on the fields set
// before it.
TEST(SevenZipCommands, CompressionArguments) {
    CompressionRequest request;
    request.format = FormatType::sevenZ;
    request.compressionLevel = 9;
    request.password = "pw";
    // These names would otherwise be taken as a switch, a list file and a wildcard; they have to
    // arrive unchanged after the "--".
    const Strings names = {"-sdel", "@x", "k*"};
    SevenZipCommand sevenZ = SevenZipCommand::compress(request, "/out/a.7z", names);
    // The bare -p makes the program ask for the password, which the input line then answers. For
    // 7z, -mhe=on also encrypts the headers, and so the entry names.
    EXPECT_EQ(sevenZ.arguments, (Strings{"a", "-t7z", "-mx9", "-bso0", "-bsp1", "-mhe=on", "-p", "-sae", "-spd", "--",
                                         "/out/a.7z", "-sdel", "@x", "k*"}));
    EXPECT_EQ(sevenZ.input, "pw\n");

    // The line feed moves the password into the argument itself, in the place of the bare -p.
    request.password = "line\nfeed";
    EXPECT_EQ(SevenZipCommand::compress(request, "/out/a.7z", {"x"}).arguments,
              (Strings{"a", "-t7z", "-mx9", "-bso0", "-bsp1", "-mhe=on", "-pline\nfeed", "-sae", "-spd", "--", "/out/a.7z", "x"}));

    // gzip is never encrypted; filter and junk flag change nothing.
    request.format = FormatType::gzip;
    request.compressionLevel = 1;
    request.password = "pw";
    request.filter = CompressionRequest::CompressionFilter::xz;
    request.skipJunkFiles = true;
    // The request still holds a password, yet neither -p nor -mhe=on appears and no input is sent.
    SevenZipCommand gzip = SevenZipCommand::compress(request, "/out/a.gz", {"x"});
    EXPECT_EQ(gzip.arguments, (Strings{"a", "-tgzip", "-mx1", "-bso0", "-bsp1", "-sae", "-spd", "--", "/out/a.gz", "x"}));
    EXPECT_EQ(gzip.input, std::nullopt);
    request.skipJunkFiles = false;
    request.filter = CompressionRequest::CompressionFilter::none;
    // Both fields are back at their plain values and the arguments must equal the earlier ones,
    // which shows neither had any effect.
    EXPECT_EQ(SevenZipCommand::compress(request, "/out/a.gz", {"x"}).arguments, gzip.arguments);
}

// The base becomes the folder the names are relative to, so the two functions are checked as a
// pair: base and name together must lead back to the source.
TEST(SevenZipCommands, CommonParentAndRelativeNames) {
    struct Case {
        std::vector<fs::path> sources;
        fs::path base;
        Strings names;
    };
    // The base lies above every source, even when one source contains another: "/a/b" with
    // "/a/b/c" gives "/a", so the outer folder keeps the name "b" and does not become ".". A
    // trailing slash does not change the result, and "/a/./b/../c" is reduced to "/a/c" before
    // comparing.
    const std::vector<Case> cases = {
        {{"/a/b/x.txt", "/a/b/y"}, "/a/b", {"x.txt", "y"}},
        {{"/a/b/dir"}, "/a/b", {"dir"}},
        {{"/a/b/dir/"}, "/a/b", {"dir"}},
        {{"/a/b", "/a/b/c"}, "/a", {"b", "b/c"}},
        {{"/x", "/y"}, "/", {"x", "y"}},
        {{"/a/./b/../c/-sdel", "/a/c/@x"}, "/a/c", {"-sdel", "@x"}},
    };
    for (const Case& c : cases) {
        const fs::path base = SevenZipEngine::commonParent(c.sources);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(SevenZipEngine::relativeNames(c.sources, base), c.names);
    }
    // Without sources there is no common parent, and the temporary folder stands in for it.
    EXPECT_EQ(SevenZipEngine::commonParent({}), fs::temp_directory_path());
}

// The order is the path from the environment, then the source tree's Vendor/bin, then the
// installation's bin. A candidate that does not qualify is passed over and the search goes on.
TEST(SevenZipEngineLocation, FirstExecutableOfTheThreePlaces) {
    test::TempDir dir;
    auto program = [&](const fs::path& path, fs::perms perms) {
        test::writeFile(path, "#!/bin/sh\n");
        fs::permissions(path, perms);
        return path;
    };
    const fs::perms executable = fs::perms::owner_all;
    const fs::path fromEnvironment = program(dir / "env/7zz", executable);
    // Exists and can be read but has no execute bit, so being present is not enough to be chosen.
    const fs::path notExecutable = program(dir / "plain/7zz", fs::perms::owner_read);
    const fs::path sourceTree = dir / "src";
    program(sourceTree / "Vendor/bin/7zz", executable);
    const fs::path installed = dir / "lib/kavo";
    program(installed / "bin/7zz", executable);
    fs::create_directories(dir / "empty");

    using E = SevenZipEngine;
    EXPECT_EQ(E::locateBinary(fromEnvironment.c_str(), sourceTree, installed), fromEnvironment);
    EXPECT_EQ(E::locateBinary(notExecutable.c_str(), sourceTree, installed), sourceTree / "Vendor/bin/7zz");
    // A folder usually carries execute bits too, so this checks that a candidate must also be a
    // file.
    EXPECT_EQ(E::locateBinary((dir / "env").c_str(), sourceTree, installed), sourceTree / "Vendor/bin/7zz");
    EXPECT_EQ(E::locateBinary(nullptr, dir / "empty", installed), installed / "bin/7zz");
    // An empty variable counts as no choice, and with no program in any of the places the result
    // is empty.
    EXPECT_EQ(E::locateBinary("", dir / "empty", dir / "empty"), std::nullopt);

    // The installation's bin/7zz is a link to the system's program.
    fs::create_directories(dir / "linked/bin");
    fs::create_symlink(fromEnvironment, dir / "linked/bin/7zz");
    // The link's own path is returned, not the path it points to.
    EXPECT_EQ(E::locateBinary(nullptr, dir / "empty", dir / "linked"), dir / "linked/bin/7zz");

    ::setenv("KAVO_7ZZ_PATH", fromEnvironment.c_str(), 1);
    // The engine is created after the variable is set and must pick it up without being given a
    // path.
    EXPECT_EQ(SevenZipEngine().resolvedBinaryURL(), fromEnvironment);
    ::unsetenv("KAVO_7ZZ_PATH");
    // A path handed to the constructor is returned as it is, although this test creates no program
    // there.
    EXPECT_EQ(SevenZipEngine(fs::path("/given/7zz")).resolvedBinaryURL(), fs::path("/given/7zz"));
}

}  // namespace
}  // namespace kavo
