/*
 * Compresses small trees with the libarchive engine, then reads the archives back to check sizes,
 * entry order, contents, encryption, refusals and cancelling. A test builds a request with
 * compression(), runCompression() drains the stream into an outcome, and listedPaths() and
 * extractedFiles() open the finished archive. The fixture's SetUp(), expectedFiles() and
 * expectedOrder describe one and the same tree, so they have to change together.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "ArchiveFixtures.h"
#include "ExtractionHarness.h"
#include "LibarchiveEngine.h"

namespace kavo {
namespace {

using test::TempDir;
using test::writeFile;
namespace fs = std::filesystem;

TEST(TreeSize, CountsFilesAndLinksToFilesButWalksNoLinkedFolder) {
    TempDir dir;
    const fs::path tree = dir / "tree";
    writeFile(tree / "a.txt", std::string(100, 'a'));
    writeFile(tree / ".hidden", std::string(10, 'h'));
    writeFile(tree / "sub/deeper/b.bin", std::string(1000, 'b'));
    writeFile(tree / "sub/.DS_Store", std::string(7, 'j'));
    writeFile(tree / "__MACOSX/._a.txt", std::string(3, 'm'));  // junk folder, ordinary name
    writeFile(dir / "outside/big", std::string(5000, 'o'));
    fs::create_symlink("a.txt", tree / "link-to-file");
    fs::create_symlink(dir / "outside", tree / "link-to-folder");
    fs::create_symlink("missing", tree / "dangling");

    // The last 100 is link-to-file, counted with the size of a.txt, which makes 1220. The 5000
    // bytes behind link-to-folder and the dangling link add nothing. With true, .DS_Store's 7
    // bytes drop out by name, but the 3 bytes inside __MACOSX stay, which makes 1213.
    EXPECT_EQ(LibarchiveEngine::treeSize(tree, false), 100 + 10 + 1000 + 7 + 3 + 100);
    EXPECT_EQ(LibarchiveEngine::treeSize(tree, true), 100 + 10 + 1000 + 3 + 100);
    EXPECT_EQ(LibarchiveEngine::treeSize(tree / "sub/deeper/b.bin", true), 1000);
    // A junk file given directly is sized like any file.
    EXPECT_EQ(LibarchiveEngine::treeSize(tree / "sub/.DS_Store", true), 7);
    // A link to a folder is passed over only inside a tree; given as the root itself, it is
    // followed.
    EXPECT_EQ(LibarchiveEngine::treeSize(tree / "link-to-folder", true), 5000);
    EXPECT_EQ(LibarchiveEngine::treeSize(dir / "nothing-here", true), 0);
    EXPECT_EQ(LibarchiveEngine::treeSize(tree / "dangling", true), 0);
}

}  // namespace
}  // namespace kavo

namespace kavo {
namespace {

struct CompressionOutcome {
    std::vector<CompressionProgress> events;
    std::exception_ptr error;
    bool cancelled = false;

    std::optional<ArchiveError::Kind> errorKind() const { return test::errorKindOf(error); }
    // Searches from the back, since a completed event may follow the last progress. The pointer
    // leads into events, so it holds only while the outcome lives unchanged; it is null when no
    // progress was sent.
    const CompressionProgress::Progress* lastProgress() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (auto* p = it->as<CompressionProgress::Progress>()) return p;
        }
        return nullptr;
    }
};

CompressionOutcome runCompression(const CompressionRequest& request, bool cancelAtFirstProgress = false) {
    CompressionOutcome outcome;
    auto engine = std::make_unique<LibarchiveEngine>(std::int64_t(1) << 32);
    CompressionStream stream = engine->compress(request);
    try {
        while (auto event = stream.next()) {
            outcome.events.push_back(*event);
            if (cancelAtFirstProgress && event->is<CompressionProgress::Progress>()) {
                // The loop goes on after the cancel until next() ends the stream, so an event sent
                // after it would still be recorded and seen by the test.
                stream.cancel();
                outcome.cancelled = true;
            }
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    // Callers look at the disk as soon as this returns, so the worker's last changes there must be
    // done by then.
    engine.reset();  // waits for the worker
    return outcome;
}

CompressionRequest compression(std::vector<fs::path> sources, fs::path destination, FormatType format,
                               CompressionRequest::CompressionFilter filter = CompressionRequest::CompressionFilter::none,
                               int level = 6, std::optional<std::string> password = std::nullopt) {
    CompressionRequest request;
    request.sourceURLs = std::move(sources);
    request.destinationURL = std::move(destination);
    request.format = format;
    request.filter = filter;
    request.compressionLevel = level;
    request.password = std::move(password);
    return request;
}

std::vector<std::string> listedPaths(const fs::path& archive, std::optional<std::string> password = std::nullopt) {
    std::vector<std::string> paths;
    // list() returns its vector by value and the loop keeps that alive, so the temporary engine
    // need not outlast the call.
    for (const auto& entry : LibarchiveEngine(1 << 20).list(archive, password)) {
        std::string path = entry.path;
        // Gives a folder exactly one closing "/", whether or not the listed path has it, so that
        // zip and tar can be held against the same expected list.
        if (entry.isDirectory && path.back() != '/') path += "/";
        paths.push_back(path);
    }
    return paths;
}

// The text of each file extracted from `archive`, by its path.
std::map<std::string, std::string> extractedFiles(const fs::path& archive, const fs::path& into,
                                                  std::optional<std::string> password = std::nullopt) {
    ExtractionRequest request;
    request.sourceURL = archive;
    request.destinationURL = into;
    request.password = std::move(password);
    auto engine = std::make_unique<LibarchiveEngine>(std::int64_t(1) << 32);
    ExtractionStream stream = engine->extract(request);
    // The events are of no interest, but the stream must be drained for the extraction to finish.
    // An error leaves as an exception and fails the test.
    while (stream.next()) {
    }
    engine.reset();
    std::map<std::string, std::string> files;
    for (const auto& path : test::treeListing(into)) {
        // Folders end in "/" in the listing and are left out, so an empty folder does not show in
        // the result.
        if (path.back() != '/') files[path] = test::readFile(into / path);
    }
    return files;
}

// The same size gives the same text on every call, so expectedFiles() can build the contents of
// a.txt anew. Each piece ends in the length so far modulo 97: the first pieces get 0, 45, 91 and
// 40. The last piece is cut to fit.
std::string text(std::size_t size) {
    std::string out;
    while (out.size() < size) out += "the quick brown fox jumps over the lazy dog " + std::to_string(out.size() % 97);
    out.resize(size);
    return out;
}

// Each test runs on a new fixture object with its own folder, so links or junk added by one test
// do not reach the next.
class LibarchiveCompression : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(photos / "a.txt", text(200000));
        writeFile(photos / "B.txt", "upper case sorts first");
        writeFile(photos / ".hidden", "h");
        // The explicit length 4 keeps the leading NUL, at which a plain literal would end as an
        // empty string.
        writeFile(photos / "sub/x.bin", std::string("\x00\x01\x02\xff", 4));
        writeFile(photos / "sub/empty", "");
    }
    const std::map<std::string, std::string> expectedFiles() const {
        return {{"Photos/.hidden", "h"},
                {"Photos/B.txt", "upper case sorts first"},
                {"Photos/a.txt", text(200000)},
                {"Photos/sub/empty", ""},
                {"Photos/sub/x.bin", std::string("\x00\x01\x02\xff", 4)}};
    }
    // A folder comes before its contents, and names in a folder sort by byte value: "." is 46, "B"
    // 66, "a" 97 and "s" 115.
    const std::vector<std::string> expectedOrder = {"Photos/",       "Photos/.hidden",   "Photos/B.txt", "Photos/a.txt",
                                                    "Photos/sub/",   "Photos/sub/empty", "Photos/sub/x.bin"};
    TempDir dir;
    // Built from dir, so it must be declared after it.
    const fs::path photos = dir / "Photos";
};

TEST_F(LibarchiveCompression, ZipAtLevelsOneAndNine) {
    std::map<int, std::uintmax_t> sizes;
    for (int level : {1, 9}) {
        const fs::path zip = dir / ("level" + std::to_string(level) + ".zip");
        auto outcome = runCompression(compression({photos}, zip, FormatType::zip, {}, level));
        ASSERT_FALSE(outcome.error);
        EXPECT_TRUE(outcome.events.front().is<CompressionProgress::Starting>());
        EXPECT_TRUE(outcome.events.back().is<CompressionProgress::Completed>());
        ASSERT_TRUE(outcome.lastProgress());
        // This tree holds no junk, so the completed and the total bytes both end at the full size:
        // 200000 + 22 + 1 + 4 = 200027.
        EXPECT_EQ(outcome.lastProgress()->completedBytes, LibarchiveEngine::treeSize(photos, true));
        EXPECT_EQ(outcome.lastProgress()->totalBytes, LibarchiveEngine::treeSize(photos, true));
        EXPECT_EQ(listedPaths(zip), expectedOrder);
        EXPECT_EQ(extractedFiles(zip, dir / ("out" + std::to_string(level))), expectedFiles());
        sizes[level] = fs::file_size(zip);
    }
    // Holds only because a.txt is long and repetitive; the other files are too small to set the
    // two levels apart.
    EXPECT_LT(sizes[9], sizes[1]);
}

TEST_F(LibarchiveCompression, ZipWithAPasswordIsAes256) {
    const fs::path zip = dir / "secret.zip";
    auto outcome = runCompression(compression({photos}, zip, FormatType::zip, {}, 6, "s3cret pw"));
    ASSERT_FALSE(outcome.error);
    for (const auto& entry : LibarchiveEngine(1 << 20).list(zip, std::nullopt)) {
        // Listing needs no password, as zip encrypts the contents and not the names. Folders and
        // the empty file have nothing to encrypt and are expected to be unmarked.
        EXPECT_EQ(entry.isEncrypted, !entry.isDirectory && entry.size > 0) << entry.path;
    }
    EXPECT_EQ(extractedFiles(zip, dir / "out", "s3cret pw"), expectedFiles());
    EXPECT_EQ(test::run("7zz t -p's3cret pw' " + test::shellQuoted(zip) + " >/dev/null"), 0);
    EXPECT_NE(test::run("7zz t -pwrong " + test::shellQuoted(zip) + " >/dev/null 2>&1"), 0);
    // A pipeline's exit status is that of its last command, so 0 means that grep found the method.
    EXPECT_EQ(test::run("7zz l -slt " + test::shellQuoted(zip) + " | grep -q 'Method = AES-256'"), 0);
}

TEST_F(LibarchiveCompression, TarWithEveryFilter) {
    using Filter = CompressionRequest::CompressionFilter;
    for (Filter filter : {Filter::none, Filter::gzip, Filter::bzip2, Filter::xz, Filter::zstd}) {
        const std::string name = std::string("photos.tar.") + std::string(rawValue(filter));
        // A password is ignored for tar: the archive is written unencrypted.
        auto outcome = runCompression(compression({photos}, dir / name, FormatType::tar, filter, 6, "ignored"));
        ASSERT_FALSE(outcome.error) << name;
        EXPECT_EQ(listedPaths(dir / name), expectedOrder) << name;
        EXPECT_EQ(extractedFiles(dir / name, dir / (name + ".out")), expectedFiles()) << name;
    }
}

TEST_F(LibarchiveCompression, SourcesInOrderJunkAndEmptyFiles) {
    writeFile(photos / ".DS_Store", "junk");
    writeFile(photos / "__MACOSX/._a.txt", "resource fork");
    writeFile(dir / "loose/.DS_Store", "given directly");
    writeFile(dir / "loose/empty.txt", "");
    const fs::path zip = dir / "mixed.zip";
    // Sources keep the order given here, and each is stored under its own last name, so
    // loose/empty.txt becomes empty.txt. The .DS_Store inside Photos is left out, while the one
    // named directly is written.
    auto outcome = runCompression(compression({dir / "loose/empty.txt", photos, dir / "loose/.DS_Store"}, zip,
                                              FormatType::zip));
    ASSERT_FALSE(outcome.error);
    std::vector<std::string> expected = {"empty.txt"};
    expected.insert(expected.end(), expectedOrder.begin(), expectedOrder.end());
    expected.push_back(".DS_Store");
    EXPECT_EQ(listedPaths(zip), expected);
    // The junk folder's files are in the total but not written; the empty files send no progress.
    const std::int64_t written = 200000 + 22 + 1 + 4 + 14;
    EXPECT_EQ(outcome.lastProgress()->completedBytes, written);
    // The 14 above is the text "given directly", which brings the written bytes to 200041. The 13
    // is "resource fork" in the __MACOSX folder, so the total is 200054 and progress ends short of
    // it.
    EXPECT_EQ(outcome.lastProgress()->totalBytes, written + 13);
    // starting, a.txt in four chunks, one each for .hidden, B.txt, x.bin and .DS_Store, completed
    EXPECT_EQ(outcome.events.size(), 1 + 4 + 4 + 1u);
}

TEST_F(LibarchiveCompression, FollowsLinksButNeverRoundALoop) {
    // Relative targets start from the link's own folder, so self and sub/back both lead to Photos,
    // which contains them.
    fs::create_symlink(".", photos / "self");
    fs::create_symlink("..", photos / "sub/back");
    fs::create_symlink("B.txt", photos / "linked.txt");
    for (FormatType format : {FormatType::zip, FormatType::tar}) {
        const fs::path archive = dir / (format == FormatType::zip ? "loop.zip" : "loop.tar");
        auto outcome = runCompression(compression({photos}, archive, format));
        ASSERT_FALSE(outcome.error);
        // Each looping link is written once as a folder with nothing below it, while linked.txt
        // goes in as an ordinary file.
        EXPECT_EQ(listedPaths(archive),
                  (std::vector<std::string>{"Photos/", "Photos/.hidden", "Photos/B.txt", "Photos/a.txt",
                                            "Photos/linked.txt", "Photos/self/", "Photos/sub/", "Photos/sub/back/",
                                            "Photos/sub/empty", "Photos/sub/x.bin"}));
    }
}

TEST_F(LibarchiveCompression, NamesThatAreNotUtf8AreWrittenAsText) {
    // The byte FF occurs in no valid UTF-8 text, so this name cannot be stored as it is; EF BF BD
    // below is U+FFFD, the replacement character.
    writeFile(photos / "bad\xFF.txt", "odd name");
    for (FormatType format : {FormatType::zip, FormatType::tar}) {
        const fs::path archive = dir / (format == FormatType::zip ? "names.zip" : "names.tar");
        auto outcome = runCompression(compression({photos}, archive, format));
        ASSERT_FALSE(outcome.error);
        const std::string bytes = test::readFile(archive);
        // Looks at the archive's raw bytes first, because a reader could replace the bad byte
        // itself and hide what was written.
        EXPECT_NE(bytes.find("Photos/bad\xEF\xBF\xBD.txt"), std::string::npos);
        EXPECT_EQ(bytes.find("bad\xFF.txt"), std::string::npos);
        auto listed = listedPaths(archive);
        EXPECT_NE(std::find(listed.begin(), listed.end(), "Photos/bad\xEF\xBF\xBD.txt"), listed.end());
    }
}

TEST_F(LibarchiveCompression, Failures) {
    // A run without an error gives an empty optional, which equals no kind, so an unexpected
    // success fails the checks too.
    auto kindOf = [](const CompressionRequest& request) { return runCompression(request).errorKind(); };
    EXPECT_EQ(kindOf(compression({photos}, dir / "a.7z", FormatType::sevenZ)), ArchiveError::Kind::unsupportedFormat);
    // A bare zstd file is refused, although zstd as a filter over tar is written.
    EXPECT_EQ(kindOf(compression({photos}, dir / "a.zst", FormatType::zstd)), ArchiveError::Kind::unsupportedFormat);
    EXPECT_EQ(kindOf(compression({dir / "missing"}, dir / "a.zip", FormatType::zip)), ArchiveError::Kind::fileNotFound);
    // The destination's parent folders are not created for the caller; their absence is an error.
    EXPECT_EQ(kindOf(compression({photos}, dir / "no/such/folder/a.zip", FormatType::zip)),
              ArchiveError::Kind::ioError);
}

TEST_F(LibarchiveCompression, CancellingLeavesNoPartialArchiveAndKeepsTheOldFile) {
    // 16 MiB at level 9 leaves work to do at the first progress event. With a small file the run
    // could complete before the cancel takes hold.
    writeFile(photos / "large.txt", text(16 << 20));
    const fs::path zip = dir / "partial.zip";
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "over an existing file" : "new");
        if (existed) writeFile(zip, "the user's old archive");
        auto outcome = runCompression(compression({photos}, zip, FormatType::zip, {}, 9), true);
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_FALSE(outcome.events.back().is<CompressionProgress::Completed>());
        EXPECT_EQ(fs::exists(zip), existed);
        if (existed) {
            EXPECT_EQ(test::readFile(zip), "the user's old archive");
        }
        // The folder may hold the tree below Photos, Photos itself (the 1) and, in the second
        // round, the old archive. That is 7 + 1 = 8 items, then 9, so a temporary file left
        // anywhere in it would show.
        EXPECT_EQ(test::treeListing(dir.path()).size(), test::treeListing(photos).size() + 1 + existed);
    }
}

}  // namespace
}  // namespace kavo
