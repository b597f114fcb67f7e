/*
 * Pins down the helpers around an extraction: turning an entry's path into a place below the
 * destination or refusing it, telling junk, marking files, choosing a name when the target exists,
 * rolling back, and cancelling. The path tests are tables over plain strings, while the marking,
 * overwrite and rollback tests work in a temporary folder. A cleanup object has to be made before
 * the destination is written to, because what rollback may remove depends on whether the root
 * existed by then.
 */
#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "CancelFlag.h"
#include "ExtractionCleanup.h"
#include "ExtractionGuard.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kavo-guard-XXXXXX").native();
        // mkdtemp fills in the X's inside the buffer it is given and returns a pointer to it, so
        // the pattern has to be a writable string and path_ takes a copy.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        // The overload with an error code reports a failed removal without throwing; an exception
        // leaving a destructor would end the program.
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Creates no parent folders, so callers make those first.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(ExtractionGuard, SafeDestinationTable) {
    const fs::path root = "/dest/root";
    struct Case { std::string entry; std::optional<fs::path> expected; };
    // A backslash separates like a slash, and empty or "." parts drop out: "./a//b/./c" gives
    // a/b/c. A ".." part refuses the entry even where it would stay inside, as in "a/../b", but
    // "..foo" is an ordinary name. An entry with no part left, such as "./", is refused too, as it
    // would name the root itself.
    const Case cases[] = {
        {"a/b/c.txt", root / "a/b/c.txt"},
        {"./a//b/./c", root / "a/b/c"},
        {"a\\b.txt", root / "a/b.txt"},
        {"...", root / "..."},
        {"a..b", root / "a..b"},
        {"..foo/x", root / "..foo/x"},
        {"C:", root / "C:"},
        {"a/../b", std::nullopt},
        {"../x", std::nullopt},
        {"..\\x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {"/etc/hosts", std::nullopt},
        {"\\etc\\hosts", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {".", std::nullopt},
        {"./", std::nullopt},
        {"//", std::nullopt},
        {"a/..", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractionGuard::safeDestination(c.entry, root), c.expected) << "entry: " << c.entry;
    }
}

TEST(ExtractionGuard, JunkTable) {
    struct Case { const char* path; bool junk; };
    // The place matters: __MACOSX and .Trashes count as the first part but not further down, while
    // .DS_Store counts at the end of a deeper path, with or without a slash after it. Names must
    // match whole and in case.
    const Case cases[] = {
        {"__MACOSX", true},          {"__MACOSX/._a.txt", true},  {"__MACOSXfoo", false},
        {"x/__MACOSX/y", false},     {"a/b/.DS_Store", true},     {".DS_Store", true},
        {"a/.DS_Store/", true},      {".ds_store", false},        {".Trashes", true},
        {".Trashes/501/x", true},    {".Spotlight-V100", true},   {".Spotlight-V100/Store", true},
        {"docs/.Trashes", false},    {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isJunkPath(c.path), c.junk) << c.path;
}

TEST(ExtractionGuard, QuarantineMarksFilesAndIgnoresWhatItCannotMark) {
    TempDir dir;
    const fs::path file = dir.path() / "f.txt";
    touch(file);
    ExtractionGuard::quarantine(file);
    char value[64] = {};
    ssize_t n = ::getxattr(file.c_str(), ExtractionGuard::quarantineAttribute, value, sizeof value);
    // Some file systems hold no user attributes, and quarantine() gives no sign of that, so the
    // read decides. The skip also leaves out the link checks below.
    if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) GTEST_SKIP() << "no user attributes here";
    ASSERT_EQ(n, 19);
    // getxattr returns the length and adds no NUL, so the string is built from the 19 bytes
    // counted above.
    EXPECT_EQ(std::string(value, 19), "0000;00000000;kavo;");

    // A link to a file outside must not get its target marked; a missing path is no failure.
    const fs::path outside = dir.path() / "outside.txt";
    touch(outside);
    fs::create_symlink(outside, dir.path() / "link");
    ExtractionGuard::quarantine(dir.path() / "link");
    EXPECT_LT(::getxattr(outside.c_str(), ExtractionGuard::quarantineAttribute, value, sizeof value), 0);
    ExtractionGuard::quarantine(dir.path() / "missing");
}

TEST(ExtractionGuard, ResolveOverwriteModes) {
    using Mode = ExtractionRequest::OverwriteMode;
    TempDir dir;
    const fs::path fresh = dir.path() / "fresh.txt";
    for (Mode mode : {Mode::skip, Mode::overwrite, Mode::rename}) EXPECT_EQ(resolveOverwrite(fresh, mode), fresh);

    const fs::path report = dir.path() / "report.pdf";
    touch(report);
    EXPECT_EQ(resolveOverwrite(report, Mode::skip), std::nullopt);
    EXPECT_EQ(resolveOverwrite(report, Mode::overwrite), report);
    // The number goes before the extension, starts at 2 and rises to the first free name.
    EXPECT_EQ(resolveOverwrite(report, Mode::rename), dir.path() / "report 2.pdf");
    touch(dir.path() / "report 2.pdf");
    EXPECT_EQ(resolveOverwrite(report, Mode::rename), dir.path() / "report 3.pdf");

    // A dangling link counts as something that exists.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "README");
    // A check that followed the link would find nothing and hand back the taken name. Without an
    // extension the number goes at the end.
    EXPECT_EQ(resolveOverwrite(dir.path() / "README", Mode::rename), dir.path() / "README 2");
    touch(dir.path() / "data.tar.gz");
    // Only the last extension is split off, so the number lands between ".tar" and ".gz".
    EXPECT_EQ(resolveOverwrite(dir.path() / "data.tar.gz", Mode::rename), dir.path() / "data.tar 2.gz");
}

TEST(ExtractionCleanup, RollbackOfANewDestinationRemovesItWhole) {
    TempDir dir;
    const fs::path root = dir.path() / "out";
    // Made while the root is still absent; that is why rollback may later take the whole folder,
    // even a file nobody recorded.
    ExtractionCleanup cleanup(root);
    EXPECT_FALSE(cleanup.rootExisted);
    fs::create_directories(root / "a/b");
    touch(root / "a/b/unrecorded.txt");
    cleanup.rollback();
    EXPECT_FALSE(fs::exists(root));

    ExtractionCleanup nothingWritten(dir.path() / "never-made");
    nothingWritten.rollback();  // no failure when the folder was never created
}

TEST(ExtractionCleanup, RollbackInsideAnExistingFolderRemovesOnlyWhatItRecorded) {
    TempDir dir;
    const fs::path root = dir.path();
    touch(root / "before.txt");
    ExtractionCleanup cleanup(root);
    ASSERT_TRUE(cleanup.rootExisted);

    fs::create_directories(root / "kept");
    touch(root / "kept/preexisting.txt");
    fs::create_directories(root / "outer/inner");
    touch(root / "new.txt");
    fs::create_symlink("new.txt", root / "link");
    // The last path was never created: a recorded file that is already gone must not stop the
    // rollback.
    for (const fs::path& file : {root / "new.txt", root / "link", root / "gone-already.txt"}) {
        cleanup.ownedFiles.add(file.native());
    }
    // outer can go only after outer/inner, so the deeper folder has to be removed first. kept is
    // recorded as well but holds a file that is not, so it must survive.
    cleanup.createdDirs = {root / "outer", root / "kept", root / "outer/inner"};
    cleanup.rollback();

    EXPECT_TRUE(fs::exists(root / "before.txt"));
    EXPECT_TRUE(fs::exists(root / "kept/preexisting.txt"));
    EXPECT_FALSE(fs::exists(root / "outer"));
    EXPECT_FALSE(fs::exists(root / "new.txt"));
    // exists() would follow the link to new.txt, which is gone, and answer false even if the link
    // were left behind.
    EXPECT_FALSE(fs::is_symlink(root / "link"));
}

TEST(CancelFlag, SetOnceAndVisibleThroughItsToken) {
    CancelFlag flag;
    // The token is taken before the cancel and must still see it; the second cancel() changes
    // nothing.
    auto token = flag.token();
    EXPECT_FALSE(flag.isCancelled());
    flag.cancel();
    flag.cancel();
    EXPECT_TRUE(flag.isCancelled());
    EXPECT_TRUE(token.stop_requested());
}

}  // namespace
}  // namespace kavo
