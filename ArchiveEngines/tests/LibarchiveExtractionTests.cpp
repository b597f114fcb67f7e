/*
 * Drives the extraction engine end to end with small archives built for the purpose, and compares
 * the outcome with what the archive should have produced. A test typically writes an archive into
 * a temporary folder, turns it into an ExtractionRequest with requestFor, hands that to
 * test::runExtraction, and then examines three things: the error, the recorded events as a text
 * trace, and the tree left on disk. Some fixtures come from the xz, gzip and 7zz command-line
 * tools, so these must be installed. The order inside a test matters, because several of them
 * reuse one destination and rely on what an earlier run left or removed there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <string>

#include "ArchiveFixtures.h"
#include "ExtractionHarness.h"

namespace kavo {
namespace {

using test::FixtureEntry;
using test::TempDir;
using test::treeListing;
namespace fs = std::filesystem;
using Mode = ExtractionRequest::OverwriteMode;

// The defaults describe the mildest run: existing files are kept, no password is given and junk
// entries are dropped. A test that expects a file to be replaced has to pass Mode::overwrite
// itself, otherwise the old content stays and the result looks like a failed extraction.
ExtractionRequest requestFor(const fs::path& archive, const fs::path& destination, Mode mode = Mode::skip,
                             std::optional<std::string> password = std::nullopt, bool skipJunk = true) {
    ExtractionRequest request;
    request.sourceURL = archive;
    request.destinationURL = destination;
    request.password = std::move(password);
    request.overwriteMode = mode;
    request.skipJunkFiles = skipJunk;
    return request;
}

// The attribute must match in length as well as in content: the expected text has 19 bytes, and
// the 64-byte buffer leaves room for a longer value to show itself through n. A missing attribute
// makes getxattr return -1, which fails the first comparison, so the buffer is not looked at.
bool isQuarantined(const fs::path& file) {
    char value[64] = {};
    ssize_t n = ::getxattr(file.c_str(), "user.com.apple.quarantine", value, sizeof value);
    return n == 19 && std::string(value, 19) == "0000;00000000;kavo;";
}

std::string zeros(std::size_t size) { return std::string(size, '\0'); }

// The expected tree is derived from the fixture's own description of its contents, so a new format
// sample is covered without touching this test. The ASSERT on the error ends the whole test at the
// first sample that fails; the trace then tells which one it was.
TEST(LibarchiveExtraction, ExtractsEveryReadableFormat) {
    TempDir dir;
    for (const auto& sample : test::formatSamples()) {
        SCOPED_TRACE(sample.name);
        const fs::path archive = dir / sample.name;
        const fs::path destination = dir / (sample.name + ".out");
        sample.make(archive);
        auto outcome = test::runExtraction(requestFor(archive, destination));
        ASSERT_FALSE(outcome.error) << outcome.trace() << " " << test::describe(outcome.error);

        std::vector<std::string> expected;
        for (const auto& entry : sample.contents) {
            const fs::path item = destination / entry.path;
            switch (entry.type) {
            case FixtureEntry::Type::file:
                expected.push_back(entry.path);
                EXPECT_TRUE(test::readFile(item) == entry.data) << entry.path;
                EXPECT_TRUE(isQuarantined(item)) << entry.path;
                break;
            case FixtureEntry::Type::directory: expected.push_back(entry.path + "/"); break;
            case FixtureEntry::Type::symlink:
                expected.push_back(entry.path);
                EXPECT_EQ(fs::read_symlink(item), entry.data);
                break;
            case FixtureEntry::Type::hardlink: break;
            }
            // Archives need not carry entries for their folders, but the extraction makes them, so
            // the folder that holds the entry is expected too: "d/a.txt" adds "d/". This adds just
            // the nearest folder; for "a/b/c.txt" it gives "a/b/", and "a/" has to come from
            // another entry of the sample.
            if (auto slash = entry.path.rfind('/'); slash != std::string::npos) {
                expected.push_back(entry.path.substr(0, slash + 1));
            }
        }
        // Two files in one folder, or a folder entry plus a file inside it, add the same folder
        // more than once. std::unique removes neighbouring duplicates only, so the sort must come
        // first; it also gives the order in which the listing is compared.
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(treeListing(destination), expected);
    }
}

// The same entries go through three containers: a plain tar, whose trace must match to the letter,
// and a gzip and an xz version, where the moment of `starting` and the early totals may vary. The
// traces show that folders and symbolic links are neither counted nor announced: the "ordinary"
// case has four entries but starts with 2, and its total is 5 + 3 = 8 bytes.
TEST(LibarchiveExtraction, EventsFollowTheEntries) {
    TempDir dir;
    struct Case { const char* name; std::vector<FixtureEntry> entries; std::string trace; };
    // Two full MiB and 100 bytes more give 2097252 bytes, so there are two progress events on the
    // way, at 1048576 and 2097152, and a last one after completion for the remaining 100.
    const std::string big = std::string(2 * 1048576 + 100, 'b');
    const Case cases[] = {
        {"ordinary",
         {test::folder("d"), test::file("d/a.txt", "12345"), test::symlink("l", "d/a.txt"), test::file("b.txt", "678")},
         "starting(2) started(d/a.txt) completed(d/a.txt) progress(5/8) started(b.txt) completed(b.txt) "
         "progress(8/8) done"},
        {"folders-and-links", {test::folder("d"), test::folder("d/e"), test::symlink("l", "d")}, "starting(0) done"},
        {"empty-file", {test::file("empty", "")}, "starting(1) started(empty) completed(empty) progress(0/0) done"},
        // A long entry reports every MiB on the way, so that it never looks stalled.
        {"long-entry", {test::file("big", big)},
         "starting(1) started(big) progress(1048576/2097252) progress(2097152/2097252) completed(big) "
         "progress(2097252/2097252) done"},
    };
    // The pre-scan of a compressed stream runs beside the extraction: `starting` comes when
    // it ends, and until then progress carries an estimated total.
    auto withoutTheScan = [](std::string trace) {
        // Removes what depends on timing: "starting(2) " disappears, and "progress(5/8)" becomes
        // "progress(5)". What is left, the order of the entries and the completed byte counts, has
        // to be the same for compressed and plain archives. The expected trace goes through the
        // same reduction before it is compared.
        trace = std::regex_replace(trace, std::regex("starting\\([0-9]+\\) "), "");
        return std::regex_replace(trace, std::regex("progress\\(([0-9]+)/[0-9]+\\)"), "progress($1)");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path plain = dir / (std::string(c.name) + ".tar");
        test::writeArchive(plain, test::archiveFormat("pax"), c.entries);
        auto outcome = test::runExtraction(requestFor(plain, dir / c.name));
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(outcome.trace(), c.trace);

        // Counted from the fixture and not read from the plain run, so the figures announced for
        // the compressed archives are checked against an independent source.
        std::int64_t files = 0, total = 0;
        for (const auto& entry : c.entries) {
            if (entry.type != FixtureEntry::Type::file) continue;
            ++files;
            total += static_cast<std::int64_t>(entry.data.size());
        }
        // gzip through libarchive; xz of many blocks (as a threaded xz writes) through the
        // engine's own decoder, on several threads.
        const fs::path gz = dir / (std::string(c.name) + ".tar.gz");
        test::writeArchive(gz, test::archiveFormat("pax", "", {"gzip"}), c.entries);
        const fs::path xz = dir / (std::string(c.name) + ".tar.xz");
        // The block size decides how much there is to decode in parallel: the long entry's tar is
        // a little over 2 MiB and gives nine blocks of up to 256 KiB, while the small archives fit
        // into one. The plain tar must already be on disk, since xz reads it from there.
        ASSERT_EQ(test::run("xz -c -1 -T4 --block-size=256KiB " + test::shellQuoted(plain) + " > " +
                            test::shellQuoted(xz)),
                  0);
        for (const fs::path& compressed : {gz, xz}) {
            SCOPED_TRACE(compressed.filename().native());
            outcome = test::runExtraction(requestFor(compressed, dir / (compressed.filename().native() + ".out")));
            EXPECT_FALSE(outcome.error);
            EXPECT_EQ(withoutTheScan(outcome.trace()), withoutTheScan(c.trace));
            int startings = 0;
            // Walks through the events in order, because what a progress event may say depends on
            // whether `starting` has come. Before it the total is 0 or an estimate, which must not
            // be below the completed bytes; from then on it must be the exact sum. `starting` has
            // to come exactly once, also when the pre-scan ends late.
            for (const auto& event : outcome.events) {
                if (auto* starting = event.as<ExtractionProgress::Starting>()) {
                    ++startings;
                    EXPECT_EQ(starting->entryCount, files);
                } else if (auto* progress = event.as<ExtractionProgress::Progress>()) {
                    if (startings > 0) EXPECT_EQ(progress->totalBytes, total);
                    else EXPECT_TRUE(progress->totalBytes == 0 || progress->totalBytes >= progress->completedBytes);
                }
            }
            EXPECT_EQ(startings, 1);
            EXPECT_TRUE(outcome.events.back().is<ExtractionProgress::Completed>());
        }
    }
}

// Entries that would lead outside are dropped or redirected inside, and the run still succeeds:
// the first case refuses four paths and yet writes "ok.txt". An engine that reported an error for
// such an archive would fail here, just as one that wrote outside would.
TEST(LibarchiveExtraction, HostileArchivesWriteNothingOutside) {
    struct Case {
        const char* name;
        std::vector<FixtureEntry> entries;
        std::function<void(const fs::path& destination)> prepare;  // an existing destination's contents
        Mode mode;
        std::vector<std::string> expected;  // the destination afterwards
    };
    // The inner lambda copies both strings, because it is stored in the case table and runs long
    // after linkTo has returned. The target is resolved from the link's own folder, so
    // "../outside" in the destination means the sandbox's "outside" folder, next to "dest".
    auto linkTo = [](std::string name, std::string target) {
        return [name, target](const fs::path& destination) {
            fs::create_directories(destination);
            fs::create_symlink(target, destination / name);
        };
    };
    // Read as text, "l0/.." cancels out and seems to stay in the destination. The file system
    // follows "l0" first, which is the destination itself, and ".." then leads to its parent. A
    // check that merely simplifies the path would let "a" through.
    const std::vector<FixtureEntry> chain = {test::symlink("l0", "."), test::symlink("a", "l0/..")};
    auto plus = [](std::vector<FixtureEntry> entries, std::vector<FixtureEntry> more) {
        entries.insert(entries.end(), more.begin(), more.end());
        return entries;
    };
    // In the expected lists a folder ends with a slash and a link does not, so "a/" next to "l0"
    // says that "a" became a real folder while "l0" stayed a link. A null prepare means that the
    // destination does not exist before the run. The three cases with an existing dangling
    // "victim.txt" differ in mode only: a link to nothing still occupies its name, hence "victim
    // 2.txt" when renaming, and in none of the modes may its target be created.
    const Case cases[] = {
        {"traversal",
         {test::file("../../evil.txt", "x"), test::file("/abs/path.txt", "x"), test::file("..\\x.txt", "x"),
          test::file("a\\..\\..\\y.txt", "x"), test::file("ok.txt", "fine")},
         nullptr, Mode::overwrite, {"ok.txt"}},
        // "a" would lead to the destination's parent through "l0": it is not made, so what
        // the archive puts below "a" lands in a folder of that name inside.
        {"link-chain", plus(chain, {test::file("a/pwned.txt", "x"), test::folder("a/dir"), test::file("a/d/e.txt", "x")}),
         nullptr, Mode::overwrite, {"a/", "a/d/", "a/d/e.txt", "a/dir/", "a/pwned.txt", "l0"}},
        {"link-chain-in-a-folder",
         {test::folder("d"), test::symlink("d/l0", "."), test::symlink("d/a", "l0/../../x"), test::file("d/a/f", "x")},
         nullptr, Mode::overwrite, {"d/", "d/a/", "d/a/f", "d/l0"}},
        // "m" does not exist when "a" is made: a link made there later could turn "a" outside.
        {"link-through-a-link-made-later", {test::symlink("a", "m/.."), test::symlink("m", ".")}, nullptr,
         Mode::overwrite, {"m"}},
        {"link-through-an-existing-link", {test::symlink("a", "l0/.."), test::file("a/pwned.txt", "x")},
         linkTo("l0", "."), Mode::overwrite, {"a/", "a/pwned.txt", "l0"}},
        {"absolute-link-then-file", {test::symlink("evil", "/tmp"), test::file("evil/file.txt", "in")}, nullptr,
         Mode::overwrite, {"evil/", "evil/file.txt"}},
        {"escaping-link-target", {test::symlink("up", "../outside"), test::symlink("deep", "a/../../x")}, nullptr,
         Mode::overwrite, {}},
        {"existing-link-to-outside", {test::file("out/file.txt", "x"), test::file("out/sub/x.txt", "x")},
         linkTo("out", "../outside"), Mode::overwrite, {"out"}},
        {"existing-dangling-link-overwritten", {test::file("victim.txt", "mine")},
         linkTo("victim.txt", "../outside/created.txt"), Mode::overwrite, {"victim.txt"}},
        {"existing-dangling-link-skipped", {test::file("victim.txt", "mine")},
         linkTo("victim.txt", "../outside/created.txt"), Mode::skip, {"victim.txt"}},
        {"existing-dangling-link-renamed", {test::file("victim.txt", "mine")},
         linkTo("victim.txt", "../outside/created.txt"), Mode::rename, {"victim 2.txt", "victim.txt"}},
        {"dangling-link-from-archive", plus(chain, {test::symlink("f", "a/outside/created.txt"), test::file("f", "x")}),
         nullptr, Mode::overwrite, {"f", "l0"}},
        {"hard-links-to-outside",
         {test::hardlink("pw", "/etc/passwd"), test::hardlink("pw2", "../../../../../etc/passwd"),
          test::hardlink("pw3", "outside/victim.txt")},
         nullptr, Mode::overwrite, {}},
        {"file-named-like-a-folder", {test::file("Documents", "not a folder")},
         [](const fs::path& destination) { test::writeFile(destination / "Documents/keep.txt", "keep"); },
         Mode::overwrite, {"Documents/", "Documents/keep.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sandbox;
        test::writeFile(sandbox / "outside/victim.txt", "untouched");
        const fs::path destination = sandbox / "dest";
        const fs::path archive = sandbox / "hostile.tar";
        test::writeArchive(archive, test::archiveFormat("pax"), c.entries);
        if (c.prepare) c.prepare(destination);
        // Taken after the archive and the existing contents are in place, so that the archive
        // itself counts as already there. The destination is passed separately since it is meant
        // to change; everything compared afterwards lies beside it.
        const auto before = test::snapshot(sandbox.path(), destination);

        auto outcome = test::runExtraction(requestFor(archive, destination, c.mode));
        EXPECT_FALSE(outcome.error) << outcome.trace();
        EXPECT_EQ(test::snapshot(sandbox.path(), destination), before);
        EXPECT_FALSE(fs::exists(sandbox / "outside/created.txt"));
        EXPECT_FALSE(fs::exists("/abs/path.txt"));
        EXPECT_EQ(treeListing(destination), c.expected) << outcome.trace();
    }
}

// Uses the default skip mode and adds two checks to the hostile cases: the events, and a link that
// goes through another link but ends inside. The file below the refused link is still announced as
// "a/pwned.txt" and counted, which gives 1 of 3 bytes and then 3 of 3.
TEST(LibarchiveExtraction, ChainedLinksNeverLeadOutside) {
    TempDir dir;
    test::writeArchive(dir / "chain.tar", test::archiveFormat("pax"),
                       {test::symlink("l0", "."), test::symlink("a", "l0/.."), test::file("a/pwned.txt", "x"),
                        test::file("ok.txt", "ok"), test::symlink("inside", "l0/ok.txt")});
    auto outcome = test::runExtraction(requestFor(dir / "chain.tar", dir / "out"));
    EXPECT_EQ(outcome.trace(),
              "starting(2) started(a/pwned.txt) completed(a/pwned.txt) progress(1/3) started(ok.txt) "
              "completed(ok.txt) progress(3/3) done");
    // This is where the file would have landed if "a" had been made as a link and followed: the
    // parent of "out" is `dir`.
    EXPECT_FALSE(fs::exists(dir / "pwned.txt"));
    EXPECT_FALSE(fs::is_symlink(dir / "out/a"));
    // A link that stays inside keeps working.
    EXPECT_EQ(test::readFile(dir / "out/inside"), "ok");
}

// The announced 4 includes the three hard links, also the two that are then skipped without an
// event. The total is 5 because a hard link brings no bytes of its own, but writing the copy adds
// its 5 bytes to the completed count, so the last progress reads 10/5. Code that shows a
// percentage has to cope with a value above the total.
TEST(LibarchiveExtraction, HardLinkBecomesACopyOfItsTarget) {
    TempDir dir;
    test::writeArchive(dir / "links.tar", test::archiveFormat("pax"),
                       {test::file("orig.txt", "hello"), test::hardlink("copy.txt", "orig.txt"),
                        test::hardlink("./sub/../copy2.txt", "orig.txt"),  // refused path: skipped
                        test::hardlink("later.txt", "missing.txt")});
    auto outcome = test::runExtraction(requestFor(dir / "links.tar", dir / "out"));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.trace(),
              "starting(4) started(orig.txt) completed(orig.txt) progress(5/5) started(copy.txt) "
              "completed(copy.txt) progress(10/5) done");
    EXPECT_EQ(test::readFile(dir / "out/copy.txt"), "hello");
    struct stat info;
    ASSERT_EQ(::stat((dir / "out/copy.txt").c_str(), &info), 0);
    // A link count of 1 proves that the copy has its own data, so changing one file later leaves
    // the other alone. A real hard link would share content and attributes with the original, and
    // the quarantine check below would then say nothing about the copy.
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_TRUE(isQuarantined(dir / "out/copy.txt"));
    EXPECT_EQ(treeListing(dir / "out"), (std::vector<std::string>{"copy.txt", "orig.txt"}));
}

// The archive holds "a.txt" twice, so each mode meets a file of the user's and then one that the
// run may have written itself. Renaming gives "a 2.txt" and then "a 3.txt", with the number before
// the last extension ("data.tar 2.gz") or at the end if there is none. Skipping leaves a lone
// `started` per entry, without `completed` or progress. Overwriting lets the last entry win, and
// its bytes count both times: four entries of 3 bytes make 12.
TEST(LibarchiveExtraction, OverwriteModes) {
    struct Case { Mode mode; std::map<std::string, std::string> after; std::string trace; };
    const Case cases[] = {
        {Mode::rename,
         {{"a.txt", "old"}, {"a 2.txt", "one"}, {"a 3.txt", "two"}, {"data.tar.gz", "old"}, {"data.tar 2.gz", "new"},
          {"README", "old"}, {"README 2", "doc"}},
         "starting(4) started(a.txt) completed(a.txt) progress(3/12) started(a.txt) completed(a.txt) progress(6/12) "
         "started(data.tar.gz) completed(data.tar.gz) progress(9/12) started(README) completed(README) "
         "progress(12/12) done"},
        {Mode::skip,
         {{"a.txt", "old"}, {"data.tar.gz", "old"}, {"README", "old"}},
         "starting(4) started(a.txt) started(a.txt) started(data.tar.gz) started(README) done"},
        {Mode::overwrite,
         {{"a.txt", "two"}, {"data.tar.gz", "new"}, {"README", "doc"}},
         "starting(4) started(a.txt) completed(a.txt) progress(3/12) started(a.txt) completed(a.txt) progress(6/12) "
         "started(data.tar.gz) completed(data.tar.gz) progress(9/12) started(README) completed(README) "
         "progress(12/12) done"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path destination = dir / "out";
        // All three names exist beforehand, so no entry finds its place free at first.
        for (const char* name : {"a.txt", "data.tar.gz", "README"}) test::writeFile(destination / name, "old");
        test::writeArchive(dir / "a.zip", test::archiveFormat("zip"),
                           {test::file("a.txt", "one"), test::file("a.txt", "two"), test::file("data.tar.gz", "new"),
                            test::file("README", "doc")});
        auto outcome = test::runExtraction(requestFor(dir / "a.zip", destination, c.mode));
        ASSERT_FALSE(outcome.error);
        EXPECT_EQ(outcome.trace(), c.trace);
        std::map<std::string, std::string> after;
        for (const auto& name : treeListing(destination)) after[name] = test::readFile(destination / name);
        EXPECT_EQ(after, c.after);
    }
}

// In a folder the run made itself, a place is known to be free without asking the file system;
// whatever the run already put there, by whatever path, still meets the overwrite rule.
struct OwnFolderCase {
    // Also becomes the last part of the test's name, so it must be unique within the suite and
    // consist of letters, digits and underscores.
    const char* name;
    Mode mode;
    std::vector<FixtureEntry> entries;
    // Regular files only. Folders and links that the run made are left out, so an empty map means
    // that no file was written, not that the destination is empty.
    std::map<std::string, std::string> files;  // afterwards: file -> content
};

// GoogleTest finds this by argument-dependent lookup, which is why it stands in the same namespace
// as the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const OwnFolderCase& c, std::ostream* out) { *out << c.name; }

class WhatTheRunPutInItsOwnFolders : public ::testing::TestWithParam<OwnFolderCase> {};

// The destination must not exist beforehand, because it is the run's own making of the folder that
// lets the engine take a place as free without looking. Each case then puts something there and
// comes back to the same place, directly or through a link.
TEST_P(WhatTheRunPutInItsOwnFolders, MeetsTheOverwriteRule) {
    const OwnFolderCase& c = GetParam();
    TempDir dir;
    test::writeArchive(dir / "a.zip", test::archiveFormat("zip"), c.entries);
    const fs::path destination = dir / "out";  // made by the run
    auto outcome = test::runExtraction(requestFor(dir / "a.zip", destination, c.mode));
    ASSERT_FALSE(outcome.error) << test::describe(outcome.error);
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(destination)) {
        // is_regular_file follows links, so without the second test a link to a file would count
        // as a file. The iterator does not enter linked folders by default either; a file reached
        // as both "d/f" and "l/f" therefore appears once, under its real path.
        if (item.is_regular_file() && !item.is_symlink()) {
            files[fs::relative(item.path(), destination).native()] = test::readFile(item.path());
        }
    }
    EXPECT_EQ(files, c.files);
}

// The cases come in groups. The same path twice must follow the mode: "one" stays, "two" replaces
// it, or "d/f 2" appears. A folder made on the way to "d/e/f" is not replaced by a file called
// "d/e" or "d", even when overwriting. With "l" pointing to "d", "l/f" and "d/f" are one place,
// whichever comes first. Last, a link to the absent "g" still occupies "x/l", so a file of that
// name is skipped or becomes "x/l 2".
INSTANTIATE_TEST_SUITE_P(
    LibarchiveExtraction, WhatTheRunPutInItsOwnFolders,
    ::testing::Values(
        OwnFolderCase{"SameFileTwiceSkipped", Mode::skip,
                      {test::file("d/f", "one"), test::file("d/f", "two")}, {{"d/f", "one"}}},
        OwnFolderCase{"SameFileTwiceOverwritten", Mode::overwrite,
                      {test::file("d/f", "one"), test::file("d/f", "two")}, {{"d/f", "two"}}},
        OwnFolderCase{"SameFileTwiceRenamed", Mode::rename,
                      {test::file("d/f", "one"), test::file("d/f", "two")}, {{"d/f", "one"}, {"d/f 2", "two"}}},
        OwnFolderCase{"FileWhereAFolderWasMadeOnTheWay", Mode::overwrite,
                      {test::file("d/e/f", "one"), test::file("d/e", "two"), test::file("d", "three")},
                      {{"d/e/f", "one"}}},
        OwnFolderCase{"ThroughALinkAfterItsFolder", Mode::skip,
                      {test::file("d/f", "one"), test::symlink("l", "d"), test::file("l/f", "two")}, {{"d/f", "one"}}},
        OwnFolderCase{"ThroughItsFolderAfterALink", Mode::overwrite,
                      {test::folder("d"), test::symlink("l", "d"), test::file("l/f", "one"), test::file("d/f", "two")},
                      {{"d/f", "two"}}},
        OwnFolderCase{"FileWhereALinkWasMadeSkipped", Mode::skip,
                      {test::folder("x"), test::symlink("x/l", "g"), test::file("x/l", "over the link")}, {}},
        OwnFolderCase{"FileWhereALinkWasMadeRenamed", Mode::rename,
                      {test::folder("x"), test::symlink("x/l", "g"), test::file("x/l", "over the link")},
                      {{"x/l 2", "over the link"}}}),
    [](const ::testing::TestParamInfo<OwnFolderCase>& info) { return std::string(info.param.name); });

// Two of the five files survive the filter. The "__MACOSX" folder at the top is junk, but one
// inside "docs" is kept, while ".DS_Store" is dropped inside a folder as well. Dropped entries
// leave no empty folders behind, so neither "d/" nor ".Trashes/" appears, and they are missing
// from the announced count.
TEST(LibarchiveExtraction, JunkIsSkippedOnRequest) {
    TempDir dir;
    test::writeArchive(dir / "junk.zip", test::archiveFormat("zip"),
                       {test::file("__MACOSX/._a.txt", "j"), test::file("a.txt", "a"), test::file("d/.DS_Store", "j"),
                        test::file("docs/__MACOSX/b.txt", "b"), test::file(".Trashes/501/x", "j")});
    auto skipped = test::runExtraction(requestFor(dir / "junk.zip", dir / "skip", Mode::skip, std::nullopt, true));
    EXPECT_EQ(skipped.events.front(), ExtractionProgress::starting(2));
    EXPECT_EQ(treeListing(dir / "skip"),
              (std::vector<std::string>{"a.txt", "docs/", "docs/__MACOSX/", "docs/__MACOSX/b.txt"}));
    auto kept = test::runExtraction(requestFor(dir / "junk.zip", dir / "keep", Mode::skip, std::nullopt, false));
    EXPECT_EQ(kept.events.front(), ExtractionProgress::starting(5));
    // Five files and six folders: "__MACOSX/", "d/", "docs/", "docs/__MACOSX/", ".Trashes/" and
    // ".Trashes/501/".
    EXPECT_EQ(treeListing(dir / "keep").size(), 11u);
}

// The headers store the names in GB18030, and the engine has to recognise this without being told.
// The names in the events and on disk must then be UTF-8. The content is not converted: two
// characters of three UTF-8 bytes each make the 6 bytes of progress.
TEST(LibarchiveExtraction, LegacyChineseNames) {
    TempDir dir;
    const std::vector<FixtureEntry> entries = {test::file("中文目录/报告.txt", "内容")};
    test::writeArchive(dir / "gb.zip", test::archiveFormat("zip", "zip:hdrcharset=GB18030"), entries);
    test::writeArchive(dir / "gb.tar", test::archiveFormat("ustar", "ustar:hdrcharset=GB18030"), entries);
    for (const char* name : {"gb.zip", "gb.tar"}) {
        auto outcome = test::runExtraction(requestFor(dir / name, dir / (std::string(name) + ".out")));
        EXPECT_EQ(outcome.trace(), "starting(1) started(中文目录/报告.txt) completed(中文目录/报告.txt) progress(6/6) done");
        EXPECT_EQ(test::readFile(dir / (std::string(name) + ".out") / "中文目录/报告.txt"), "内容") << name;
    }

    // Undecoded names keep their bytes on disk and are shown with replacement characters.
    std::vector<FixtureEntry> late;
    // Fills the first 24 names with plain ASCII, which gives no reason for legacy decoding. The
    // 25th then arrives after that choice has been made, and its bytes stay as they are.
    for (int i = 0; i < 24; ++i) late.push_back(test::folder("d" + std::to_string(i)));
    late.push_back(test::file("\xD6\xD0.txt", "x"));
    test::writeArchive(dir / "late.tar", test::archiveFormat("ustar"), late);
    auto outcome = test::runExtraction(requestFor(dir / "late.tar", dir / "late"));
    // Event 0 is `starting`, and the 24 folders cause no events, so the file comes at index 1. The
    // bytes D6 and D0 do not form valid UTF-8 together, and each is shown as one U+FFFD, written
    // here as EF BF BD.
    EXPECT_EQ(outcome.events.at(1), ExtractionProgress::entryStarted("\xEF\xBF\xBD\xEF\xBF\xBD.txt"));
    EXPECT_EQ(test::readFile(dir / "late/\xD6\xD0.txt"), "x");
}

TEST(LibarchiveExtraction, BombLimit) {
    TempDir dir;
    // 64 MiB of zeros is a few kilobytes of zstd: the archive's own size allows far less.
    test::writeArchive(dir / "bomb.tar.zst", test::archiveFormat("pax", "", {"zstd"}),
                       {test::file("small.txt", "s"), test::file("zeros.bin", zeros(64 << 20))});
    // Guards the premise of the test: at 1000 bytes of output per byte of archive, 20000 bytes
    // would allow 20,000,000, well below the 67,108,864 bytes of zeros. If the fixture grew
    // larger, the limit might no longer be reached.
    ASSERT_LT(fs::file_size(dir / "bomb.tar.zst"), 20000u);
    auto blocked = test::runExtraction(requestFor(dir / "bomb.tar.zst", dir / "new"), 1 << 20);
    EXPECT_EQ(blocked.errorKind(), ArchiveError::Kind::decompressionBombBlocked);
    EXPECT_FALSE(fs::exists(dir / "new"));

    // Into an existing folder: the file the partial one would have replaced keeps its content.
    test::writeFile(dir / "existing/zeros.bin", "old");
    test::writeFile(dir / "existing/keep.txt", "keep");
    blocked = test::runExtraction(requestFor(dir / "bomb.tar.zst", dir / "existing", Mode::overwrite), 1 << 20);
    EXPECT_EQ(blocked.errorKind(), ArchiveError::Kind::decompressionBombBlocked);
    EXPECT_EQ(treeListing(dir / "existing"), (std::vector<std::string>{"keep.txt", "zeros.bin"}));
    EXPECT_EQ(test::readFile(dir / "existing/zeros.bin"), "old");

    // Reaching the limit exactly is allowed.
    const std::int64_t content = 1 << 20;
    test::writeArchive(dir / "exact.tar.bz2", test::archiveFormat("pax", "", {"bzip2"}),
                       {test::file("zeros.bin", zeros(content))});
    // Keeps the archive's size out of the decision: a thousand times its size must stay below the
    // content, so that the limit passed to the run is what counts. The run with exactly 1048576
    // succeeds although the tar stream is longer than that, which shows that headers and padding
    // are not charged; one byte less is blocked.
    ASSERT_LT(std::int64_t(fs::file_size(dir / "exact.tar.bz2")) * 1000, content);
    auto exact = test::runExtraction(requestFor(dir / "exact.tar.bz2", dir / "exact"), content);
    EXPECT_FALSE(exact.error);
    auto over = test::runExtraction(requestFor(dir / "exact.tar.bz2", dir / "over"), content - 1);
    EXPECT_EQ(over.errorKind(), ArchiveError::Kind::decompressionBombBlocked);
}

// Goes through failures found at different moments: by the pre-scan before or beside the
// extraction, by the extraction itself, and before any event. "existing" is shared by several
// runs, so a file wrongly left by one would disturb the next.
TEST(LibarchiveExtraction, FailuresRollBackWhatTheRunWrote) {
    TempDir dir;
    test::writeArchive(dir / "whole.tar", test::archiveFormat("ustar"),
                       {test::file("new1.txt", "1"), test::file("sub/new2.txt", "2"),
                        test::file("newdir/deep/x.txt", "3"), test::file("last.txt", std::string(600, 'z'))});
    const std::string tar = test::readFile(dir / "whole.tar");
    // Each of the first three files takes a 512-byte header and one 512-byte data block, so the
    // fourth header begins at 6 * 512 = 3072. The cut at 3172 leaves 100 bytes of it, and three
    // complete files before the damage.
    test::writeFile(dir / "truncated.tar", tar.substr(0, 6 * 512 + 100));  // inside the fourth header

    // A new destination goes whole.
    auto outcome = test::runExtraction(requestFor(dir / "truncated.tar", dir / "new"));
    EXPECT_EQ(outcome.errorKind(), ArchiveError::Kind::corruptArchive);
    EXPECT_FALSE(fs::exists(dir / "new"));

    // In an existing folder only new items go; folders made on the way to a file's folder stay.
    test::writeFile(dir / "existing/keep.txt", "keep");
    test::writeFile(dir / "existing/sub/old.txt", "old");
    outcome = test::runExtraction(requestFor(dir / "truncated.tar", dir / "existing"));
    EXPECT_EQ(outcome.errorKind(), ArchiveError::Kind::corruptArchive);
    EXPECT_EQ(treeListing(dir / "existing"), (std::vector<std::string>{"keep.txt", "sub/", "sub/old.txt"}));

    // A compressed archive is pre-scanned beside the extraction: what the extraction wrote
    // before the damage was found goes.
    test::writeArchive(dir / "whole.tar.gz", test::archiveFormat("ustar", "", {"gzip"}),
                       {test::file("new1.txt", "1"), test::file("sub/new2.txt", "2"),
                        test::file("newdir/deep/x.txt", "3"), test::file("last.bin", test::noise(200000))});
    const std::string gz = test::readFile(dir / "whole.tar.gz");
    test::writeFile(dir / "truncated.tar.gz", gz.substr(0, gz.size() / 2));
    // The same for xz of many blocks, decoded on several threads: damage in a later block
    // than the first files' (a changed byte, found by the block's check) or a cut.
    ASSERT_EQ(test::run("gzip -dc " + test::shellQuoted(dir / "whole.tar.gz") + " | xz -c -1 -T4 --block-size=64KiB > " +
                        test::shellQuoted(dir / "whole.tar.xz")),
              0);
    std::string xz = test::readFile(dir / "whole.tar.xz");
    test::writeFile(dir / "truncated.tar.xz", xz.substr(0, xz.size() / 2));
    // XOR with a value other than zero is certain to change the byte, and the length stays the
    // same, so this damage can be noticed through a check but not through a missing end.
    xz[xz.size() / 2] = char(xz[xz.size() / 2] ^ 0x55);
    test::writeFile(dir / "changed.tar.xz", xz);
    for (const char* damaged : {"truncated.tar.gz", "truncated.tar.xz", "changed.tar.xz"}) {
        SCOPED_TRACE(damaged);
        // All three runs use the same folder, and an earlier one may leave "newdir" behind. The
        // files are therefore looked up by name instead of comparing the whole listing.
        outcome = test::runExtraction(requestFor(dir / damaged, dir / "existing"));
        EXPECT_EQ(outcome.errorKind(), ArchiveError::Kind::corruptArchive);
        for (const char* name : {"new1.txt", "sub/new2.txt", "newdir/deep/x.txt", "last.bin"}) {
            EXPECT_FALSE(fs::exists(dir / "existing" / name)) << name;
        }
        EXPECT_EQ(test::readFile(dir / "existing/keep.txt"), "keep");
    }

    // The same with a failure that only the extraction finds: an encrypted entry at the end.
    for (const char* name : {"new1.txt", "sub/new2.txt", "newdir/deep/x.txt", "z.txt"}) {
        test::writeFile(dir / "src" / name, name);
    }
    const std::string zip = test::shellQuoted(dir / "late-secret.zip");
    // Two calls are needed because -p applies to what a call adds: the first stores three readable
    // files, the second appends "z.txt" encrypted. The listing can be read without a password, so
    // the failure comes when three files have already been written.
    ASSERT_EQ(test::run("cd " + test::shellQuoted(dir / "src") + " && 7zz a -tzip " + zip +
                        " new1.txt sub/new2.txt newdir/deep/x.txt >/dev/null && 7zz a -tzip -pPW " + zip +
                        " z.txt >/dev/null"),
              0);
    outcome = test::runExtraction(requestFor(dir / "late-secret.zip", dir / "existing"));
    EXPECT_EQ(outcome.errorKind(), ArchiveError::Kind::passwordRequired);
    // "newdir/" stays, being a folder on the way, while "newdir/deep", which held the file
    // directly, is gone together with it. "sub/" was there before the run and keeps its old file.
    EXPECT_EQ(treeListing(dir / "existing"),
              (std::vector<std::string>{"keep.txt", "newdir/", "sub/", "sub/old.txt"}));
    fs::remove_all(dir / "src");

    // libarchive lists a Deflate64 zip but cannot decompress it: a damaged archive.
    test::writeFile(dir / "src/a.txt", "first");
    test::writeFile(dir / "src/b.txt", std::string(5000, 'b'));
    ASSERT_EQ(test::run("cd " + test::shellQuoted(dir / "src") + " && 7zz a -tzip -mm=Deflate64 ../d64.zip a.txt b.txt "
                        ">/dev/null"),
              0);
    EXPECT_EQ(LibarchiveEngine(1 << 20).list(dir / "d64.zip", std::nullopt).size(), 2u);
    outcome = test::runExtraction(requestFor(dir / "d64.zip", dir / "d64"));
    EXPECT_EQ(outcome.errorKind(), ArchiveError::Kind::corruptArchive);
    EXPECT_FALSE(fs::exists(dir / "d64"));

    // A valid gzip stream whose content is no archive. The failure comes before the first event
    // and before the destination is made, as it does for the missing file below.
    test::writeFiltered(dir / "words.gz", "gzip", "apple\nbanana\ncherry\n");
    outcome = test::runExtraction(requestFor(dir / "words.gz", dir / "words"));
    EXPECT_EQ(outcome.errorKind(), ArchiveError::Kind::corruptArchive);
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_FALSE(fs::exists(dir / "words"));

    outcome = test::runExtraction(requestFor(dir / "missing.zip", dir / "missing"));
    EXPECT_EQ(outcome.errorKind(), ArchiveError::Kind::fileNotFound);
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A tar.zst of `entries` and then `bigCount` entries of 8 GiB less 1 MiB of zeros each, made
// of repeated small zstd frames, so that the archive stays small and reading all of it takes
// a while.
void writeLongZeroTarZst(const fs::path& out, std::vector<FixtureEntry> entries, int bigCount) {
    // The size field holds 11 octal digits, at most 8589934591, so 8 GiB itself would not fit by
    // one byte. Taking off a whole MiB keeps the size a multiple of 1 MiB, which lets whole frames
    // fill it without padding: 8191 of them.
    const std::int64_t bigSize = (std::int64_t(8) << 30) - (1 << 20);
    const fs::path piece = out.parent_path() / "piece";
    for (int i = 0; i < bigCount; ++i) entries.push_back(test::file("big" + std::to_string(i), ""));
    test::writeArchive(piece, test::archiveFormat("ustar"), entries);
    std::string tar = test::readFile(piece);
    // Counts back from the end, where the tar must have exactly two 512-byte zero blocks, preceded
    // by one bare header per empty big entry. With 25 one-byte files and 3 big ones the tar has
    // 28160 bytes, and 28160 - 1024 - 1536 = 25600 is the first big header. Extra padding at the
    // end would shift this.
    const std::size_t firstBig = tar.size() - 1024 - 512 * static_cast<std::size_t>(bigCount);
    // Overwrites `piece`, so the tar must have been read into memory before the first call.
    auto compressed = [&](std::string_view bytes) {
        test::writeFiltered(piece, "zstd", bytes);
        return test::readFile(piece);
    };
    const std::string zeroFrame = compressed(zeros(1 << 20));
    std::string archive = compressed(std::string_view(tar).substr(0, firstBig));
    for (int i = 0; i < bigCount; ++i) {
        const std::size_t header = firstBig + 512 * static_cast<std::size_t>(i);
        char size[12];
        std::snprintf(size, sizeof size, "%011llo", static_cast<unsigned long long>(bigSize));
        tar.replace(header + 124, 11, size, 11);
        // The tar checksum is computed with its own eight bytes taken as spaces, so they are
        // blanked before the sum. It must also come after the new size is in place, or readers
        // would reject the header. The write below replaces seven bytes, six octal digits and a
        // zero byte, and leaves the eighth a space.
        tar.replace(header + 148, 8, "        ");
        unsigned sum = 0;
        // The bytes are added as unsigned values, as the format wants; a plain char may be signed
        // and would subtract for bytes above 127.
        for (std::size_t k = header; k < header + 512; ++k) sum += static_cast<unsigned char>(tar[k]);
        char checksum[8];
        std::snprintf(checksum, sizeof checksum, "%06o", sum);
        tar.replace(header + 148, 7, checksum, 7);
        archive += compressed(std::string_view(tar).substr(header, 512));
        for (std::int64_t k = 0; k < bigSize >> 20; ++k) archive += zeroFrame;
    }
    archive += zeroFrame;  // the end blocks
    test::writeFile(out, archive);
}

// The pre-scan of a compressed stream runs beside the extraction; when the extraction fails,
// the failure is reported at once, without waiting for the pre-scan to read the rest.
TEST(LibarchiveExtraction, AFailureStopsThePreScanAtOnce) {
    TempDir dir;
    const fs::path archive = dir / "long.tar.zst";
    // The names decide on legacy decoding from the first 24; the 25th cannot be written.
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 24; ++i) entries.push_back(test::file("f" + std::to_string(i), "x"));
    entries.push_back(test::file("blocker/f.txt", "x"));
    writeLongZeroTarZst(archive, entries, 3);
    using Clock = std::chrono::steady_clock;
    const auto listStart = Clock::now();
    // 24 small files, the blocked one and three big ones make 28. Listing has to read through
    // about 24 GiB of zeros, and the time it takes is the yardstick for the failing run, so the
    // comparison does not depend on how fast the machine is.
    ASSERT_EQ(LibarchiveEngine(1 << 20).list(archive, std::nullopt).size(), 28u);
    const auto wholeRead = Clock::now() - listStart;

    // A file stands where the folder of the 25th entry would go.
    test::writeFile(dir / "out/blocker", "a file");
    const auto start = Clock::now();
    auto outcome = test::runExtraction(requestFor(archive, dir / "out"));
    const auto failed = Clock::now() - start;
    EXPECT_TRUE(outcome.error);
    // The failing run must take less than a quarter of a full read. One that waited for the
    // pre-scan would need about as long as the listing did.
    EXPECT_LT(failed * 4, wholeRead) << "the failure waited for the pre-scan";
    // The 24 files written before the failure are rolled back, and the user's "blocker" is neither
    // replaced nor removed.
    EXPECT_EQ(treeListing(dir / "out"), (std::vector<std::string>{"blocker"}));
}

// The pre-scan of a compressed stream delays neither writing nor the events: the first entry
// is on its way while the pre-scan is still reading through a long one behind it.
TEST(LibarchiveExtraction, EventsDoNotWaitForThePreScan) {
    TempDir dir;
    const fs::path archive = dir / "long.tar.zst";
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 24; ++i) entries.push_back(test::file("f" + std::to_string(i), "x"));
    writeLongZeroTarZst(archive, entries, 1);
    // Returning true asks for cancellation, here at the very first event. That event must be
    // `started(f0)`: had the engine waited for the pre-scan, `starting` would have come first. The
    // limit of 1 TiB below keeps the 8 GiB entry from ending the run as a bomb.
    auto first = [](const ExtractionProgress&) { return true; };
    auto outcome = test::runExtraction(std::make_unique<LibarchiveEngine>(std::int64_t(1) << 40),
                                       requestFor(archive, dir / "out"), first);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.trace(), "started(f0)");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(LibarchiveExtraction, EncryptedZip) {
    TempDir dir;
    test::writeFile(dir / "src/a.txt", "plain\n");
    test::writeFile(dir / "src/b.txt", "secret\n");
    const fs::path zip = dir / "mixed.zip";
    // The readable file is added first and the encrypted one by a second call, so a run without a
    // password writes "a.txt" before it gets stuck. The trace shows it: 6 of 13 bytes are done
    // when `needsPassword` comes, and the finished file is still removed afterwards.
    ASSERT_EQ(test::run("cd " + test::shellQuoted(dir / "src") + " && 7zz a -tzip " + test::shellQuoted(zip) +
                        " a.txt >/dev/null && 7zz a -tzip -pPW -mem=AES256 " + test::shellQuoted(zip) +
                        " b.txt >/dev/null"),
              0);

    auto outcome = test::runExtraction(requestFor(zip, dir / "new"));
    EXPECT_EQ(outcome.errorKind(), ArchiveError::Kind::passwordRequired);
    EXPECT_EQ(outcome.trace(), "starting(2) started(a.txt) completed(a.txt) progress(6/13) needsPassword");
    EXPECT_FALSE(fs::exists(dir / "new"));

    test::writeFile(dir / "existing/keep.txt", "keep");
    outcome = test::runExtraction(requestFor(zip, dir / "existing"));
    EXPECT_EQ(outcome.errorKind(), ArchiveError::Kind::passwordRequired);
    EXPECT_EQ(treeListing(dir / "existing"), (std::vector<std::string>{"keep.txt"}));

    // A password that does not fit is reported differently from a missing one, so that a caller
    // can tell a first question from a repeated one. The cleaning up is the same in both cases.
    outcome = test::runExtraction(requestFor(zip, dir / "wrong", Mode::skip, "nope"));
    EXPECT_EQ(outcome.errorKind(), ArchiveError::Kind::wrongPassword);
    EXPECT_FALSE(fs::exists(dir / "wrong"));

    // A wrong password while replacing the user's file leaves that file as it was.
    test::writeFile(dir / "mine/b.txt", "the user's own");
    outcome = test::runExtraction(requestFor(zip, dir / "mine", Mode::overwrite, "nope"));
    EXPECT_EQ(outcome.errorKind(), ArchiveError::Kind::wrongPassword);
    EXPECT_EQ(treeListing(dir / "mine"), (std::vector<std::string>{"b.txt"}));
    EXPECT_EQ(test::readFile(dir / "mine/b.txt"), "the user's own");

    outcome = test::runExtraction(requestFor(zip, dir / "right", Mode::skip, "PW"));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(test::readFile(dir / "right/b.txt"), "secret\n");
}

TEST(LibarchiveExtraction, CancellingMidFileRemovesThePartialFile) {
    TempDir dir;
    // Zeros decompress far faster than they are written, so the events, held until the
    // pre-scan is through, arrive while the file is still being written.
    const std::size_t size = 128 << 20;
    test::writeArchive(dir / "big.tar.zst", test::archiveFormat("pax", "", {"zstd"}),
                       {test::file("big.bin", zeros(size)), test::file("after.txt", "a")});
    // Cancels at the first `started`, which belongs to "big.bin", so "after.txt" is not reached.
    // The limit of 4 GiB in both runs is far above the 128 MiB of content; with a small one the
    // bomb check could end the run before the cancellation does.
    auto midFile = [](const ExtractionProgress& event) { return event.is<ExtractionProgress::EntryStarted>(); };
    auto outcome = test::runExtraction(std::make_unique<LibarchiveEngine>(std::int64_t(1) << 32),
                                       requestFor(dir / "big.tar.zst", dir / "new"), midFile);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(fs::exists(dir / "new"));

    test::writeFile(dir / "existing/big.bin", "old");
    test::writeFile(dir / "existing/keep.txt", "keep");
    outcome = test::runExtraction(std::make_unique<LibarchiveEngine>(std::int64_t(1) << 32),
                                  requestFor(dir / "big.tar.zst", dir / "existing", Mode::overwrite), midFile);
    EXPECT_TRUE(outcome.cancelled);
    // The file the partial one would have replaced keeps its content.
    EXPECT_EQ(treeListing(dir / "existing"), (std::vector<std::string>{"big.bin", "keep.txt"}));
    EXPECT_EQ(test::readFile(dir / "existing/big.bin"), "old");
}

}  // namespace
}  // namespace kavo
