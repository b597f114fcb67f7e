/*
 * Packs files with rar, or takes ready RAR4 archives, runs them through RarEngine and checks the
 * events, the error and what is left on disk. Most tests go through the helpers request, extract
 * and list, which turn exceptions into error kinds that can be compared. Tests that cancel at an
 * exact point, or need several library handles, call extractBlocking with a session whose onEvent
 * sees each event during the run. The final two tests call the time conversion and the library
 * callback directly. The working folder and the umask belong to the whole process, so a test that
 * changes them has to put them back.
 */
#include <gtest/gtest.h>

#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveFixtures.h"
#include "ExtractionGuard.h"
#include "Models/ArchiveError.h"
#include "RarEngine.h"
#include "RarFixtures.h"
#include "Support/Cancellation.h"

namespace kavo {
namespace {

using namespace kavo::test;
using Kind = ArchiveError::Kind;
using Mode = ExtractionRequest::OverwriteMode;

// Is a thread of this process waiting in a read of an empty pipe (the kernel's wait channel)?
bool someThreadReadsAPipe() {
    // With an error code, a folder that cannot be opened gives an empty walk and the answer false,
    // not an exception.
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream wchan(task.path() / "wchan");
        std::string where;
        // A thread may end between the walk and this read; its file then yields no line and it is
        // passed over. Matching part of the name also accepts a longer kernel function name that
        // contains pipe_read.
        if (std::getline(wchan, where) && where.find("pipe_read") != std::string::npos) return true;
    }
    return false;
}

// Polls a condition, a few milliseconds apart, until it holds or the time is up.
template <class Condition>
bool waitUntil(Condition holds, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it is tried at least once, even with a limit of
    // zero.
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// How a listing or an extraction ended: nothing for success, else the error's kind.
std::optional<Kind> kindOf(std::exception_ptr error) {
    if (!error) return std::nullopt;
    try {
        // Rethrowing is how the type of a stored exception is found again. The handlers are tried
        // in order, so the general one has to stay last or it could take the specific errors.
        std::rethrow_exception(error);
    } catch (const ArchiveError& e) {
        return e.kind();
    } catch (const CancellationError&) {
        // A cancellation is an exception type of its own. Mapping it to a kind lets tables hold it
        // beside the other outcomes.
        return Kind::cancelled;
    } catch (const std::exception& e) {
        // An error of another type fails the test here, with its text, even if the caller would
        // have accepted internalError.
        ADD_FAILURE() << "unexpected error: " << e.what();
        return Kind::internalError;
    }
}

// What a whole run gave: the events in the order they came, and how it ended. A failed run keeps
// the events that arrived before its error.
struct Extraction {
    std::vector<ExtractionProgress> events;
    std::optional<Kind> error;

    // Copies out the events of one type and keeps their order, so a test can compare, say, the
    // completed files with the archive's order.
    template <class Case> std::vector<Case> all() const {
        std::vector<Case> found;
        for (const auto& e : events) {
            if (auto c = e.as<Case>()) found.push_back(*c);
        }
        return found;
    }
    std::vector<std::string> completedPaths() const {
        std::vector<std::string> paths;
        for (const auto& c : all<ExtractionProgress::EntryCompleted>()) paths.push_back(c.path);
        return paths;
    }
};

ExtractionRequest request(const fs::path& source, const fs::path& destination,
                          std::optional<std::string> password = std::nullopt, Mode mode = Mode::skip) {
    // Junk skipping is switched on for every run made here, and NothingLandsOutsideTheDestination
    // relies on that: it shows that the __MACOSX file is extracted all the same.
    return {.sourceURL = source, .destinationURL = destination, .password = std::move(password),
            .overwriteMode = mode, .skipJunkFiles = true};
}

Extraction extract(RarEngine& engine, const ExtractionRequest& req) {
    Extraction result;
    // This call stands outside the try block, so an error must arrive through the stream. One
    // thrown by extract itself would end the test instead of becoming a kind.
    auto stream = engine.extract(req);
    try {
        while (auto event = stream.next()) result.events.push_back(*event);
    } catch (...) {
        result.error = kindOf(std::current_exception());
    }
    return result;
}

std::pair<std::vector<ArchiveEntry>, std::optional<Kind>> list(RarEngine& engine, const fs::path& archive,
                                                                std::optional<std::string> password = {}) {
    try {
        // The entries and the error exclude each other: success gives no error, and a failure
        // gives an empty list.
        return {engine.list(archive, password), std::nullopt};
    } catch (...) {
        return {{}, kindOf(std::current_exception())};
    }
}

mode_t permissions(const fs::path& path) {
    // lstat looks at the name itself, so a link would show its own mode and not its target's. The
    // struct starts zeroed, so a failed call returns 0 besides the recorded failure.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // The mask keeps setuid, setgid and sticky along with the nine permission bits; with 0777, a
    // setuid bit left on a file would go unseen.
    return info.st_mode & 07777;
}

// A file whose data comes in several of the library's blocks (about 1 MiB each).
std::string bigContents() {
    std::string data(3 * 1024 * 1024 + 123, '\0');
    // The fixed start value gives the same bytes on every call, so tests can call this again, or
    // cut off a part, and still know the contents.
    std::uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        // Unsigned overflow wraps by definition, which this generator uses. The top byte is taken
        // because the low bits of such a generator repeat after a few steps.
        c = static_cast<char>(x >> 24);
    }
    return data;
}

// GoogleTest makes a new object for each test, so no test sees another's files or engine. Nothing
// here creates the folder out, which lets tests check whether a run made it and removed it again.
class RarEngineTest : public ::testing::Test {
protected:
    // Declared first because src and out are built from it; it is also destroyed last, after the
    // engine.
    TempDir tmp;
    RarEngine engine;
    fs::path src = tmp / "src";
    fs::path out = tmp / "out";

    // Archives the files under src (names relative to it) into tmp/<name> with `options`.
    fs::path make(const std::string& name, std::vector<std::string> options, std::vector<std::string> files) {
        // The command comes first, then the switches, the archive and the files. rar runs inside
        // src, so entries are stored under relative names. With a volume switch the files on disk
        // are named differently from the path returned.
        std::vector<std::string> args{"a"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back((tmp / name).native());
        args.insert(args.end(), files.begin(), files.end());
        rar(src, args);
        return tmp / name;
    }
};

TEST_F(RarEngineTest, ListsRar5AndRar4Entries) {
    writeFile(src / "a.txt", "hello");
    writeFile(src / "docs/中文.txt", "你好");
    fs::create_symlink("a.txt", src / "link");
    writeFile(src / "bad\xff\xfename.txt", "x");
    // The -ol switch stores a symbolic link as a link; without it, rar would pack the contents of
    // a.txt under the name link.
    fs::path archive = make("five.rar", {"-ol"}, {"a.txt", "docs", "link", "bad\xff\xfename.txt"});

    auto [entries, error] = list(engine, archive);
    ASSERT_EQ(error, std::nullopt);
    std::map<std::string, ArchiveEntry> byPath;
    for (const auto& e : entries) byPath[e.path] = e;
    // Counted before the lookups below, because operator[] adds an empty entry for a path that is
    // not there.
    ASSERT_EQ(byPath.size(), 5u);
    EXPECT_EQ(byPath["a.txt"].size, 5);
    EXPECT_FALSE(byPath["a.txt"].isDirectory);
    EXPECT_TRUE(byPath["docs"].isDirectory);
    // The size counts bytes, not characters: two Chinese characters take 3 bytes each in UTF-8.
    EXPECT_EQ(byPath["docs/中文.txt"].size, 6);
    EXPECT_TRUE(byPath["link"].isSymlink);
    // Bytes that are not UTF-8 are shown as replacement characters.
    EXPECT_EQ(byPath.count("bad\uFFFD\uFFFDname.txt"), 1u);
    ASSERT_TRUE(byPath["a.txt"].modifiedDate);
    // Listed dates carry no seconds, so the count divides by 60 without a remainder although the
    // file was written at an arbitrary moment.
    EXPECT_EQ(static_cast<std::int64_t>(byPath["a.txt"].modifiedDate->time_since_epoch().count()) % 60, 0);

    auto [rar4, rar4Error] = list(engine, rar4Fixture("test_read_format_rar_unicode.rar"));
    ASSERT_EQ(rar4Error, std::nullopt);
    ASSERT_EQ(rar4.size(), 6u);
    EXPECT_EQ(rar4[1].path, "表だよ/漢字長いファイル名long-filename-in-漢字.txt");
    EXPECT_EQ(rar4[1].size, 5);
    EXPECT_TRUE(rar4[2].isDirectory);
}

// Every encryption kind against every kind of password, for listing and for extraction.
TEST_F(RarEngineTest, PasswordTable) {
    // With -p only the data is encrypted, so the names can be listed with any password or none.
    // With -hp the headers are encrypted too, so the listing itself depends on the password.
    writeFile(src / "secret.txt", "top secret");
    struct Archive {
        const char* what;
        fs::path path;
        std::string password;
        bool headersEncrypted;
    };
    const Archive archives[] = {
        {"RAR5 -p", make("p.rar", {"-p1234"}, {"secret.txt"}), "1234", false},
        {"RAR5 -hp", make("hp.rar", {"-hp1234"}, {"secret.txt"}), "1234", true},
        {"RAR4 -p", rar4Fixture("test_read_format_rar_encryption_data.rar"), "12345678", false},
        {"RAR4 -hp", rar4Fixture("test_read_format_rar_encryption_header.rar"), "12345678", true},
    };
    for (const auto& archive : archives) {
        struct Try {
            const char* what;
            std::optional<std::string> password;
            std::optional<Kind> listed;     // nothing: the listing succeeds
            std::optional<Kind> extracted;  // nothing: the extraction succeeds
        };
        // These two are the listing errors for a missing and a wrong password. Where the headers
        // are readable both are empty, so even a wrong password must list without an error.
        const std::optional<Kind> hidden = archive.headersEncrypted ? std::optional(Kind::passwordRequired) : std::nullopt;
        const std::optional<Kind> wrongHidden = archive.headersEncrypted ? std::optional(Kind::wrongPassword) : std::nullopt;
        // An empty password has to fail like a missing one, with passwordRequired and not
        // wrongPassword.
        const Try tries[] = {
            {"no password", std::nullopt, hidden, Kind::passwordRequired},
            {"right password", archive.password, std::nullopt, std::nullopt},
            {"wrong password", "wrong", wrongHidden, Kind::wrongPassword},
            {"empty password", "", hidden, Kind::passwordRequired},
        };
        for (const auto& t : tries) {
            SCOPED_TRACE(std::string(archive.what) + ", " + t.what);
            auto [entries, listError] = list(engine, archive.path, t.password);
            EXPECT_EQ(listError, t.listed);
            if (!listError) {
                ASSERT_FALSE(entries.empty());
                EXPECT_TRUE(entries.front().isEncrypted);
            }

            fs::path dest = tmp / "dest";
            Extraction run = extract(engine, request(archive.path, dest, t.password));
            EXPECT_EQ(run.error, t.extracted);
            // Only an entry the engine can see as encrypted asks for a password.
            bool asked = !run.all<ExtractionProgress::NeedsPassword>().empty();
            // The event is expected only where no password was given at all. An empty one still
            // ends in passwordRequired, but without the event, because the optional holds a value.
            EXPECT_EQ(asked, !t.password && !archive.headersEncrypted);
            if (run.error) {
                EXPECT_FALSE(fs::exists(dest)) << "a failed run removes the destination it made";
            } else {
                EXPECT_FALSE(run.completedPaths().empty());
                // Only the right password gets here, and with it the listing succeeded too, so
                // entries is filled.
                for (const auto& e : entries) EXPECT_EQ(fs::file_size(dest / e.path), static_cast<std::uintmax_t>(e.size));
            }
            // Each try must start without the folder; otherwise the check that a failed run
            // removes what it made would see an earlier try's folder.
            fs::remove_all(dest);
        }
    }
}

TEST_F(RarEngineTest, ExtractsWithEventsPerDataBlockAndMarksFiles) {
    writeFile(src / "a.txt", "hello");
    const std::string big = bigContents();
    writeFile(src / "sub/big.bin", big);
    writeFile(src / "bad\xff.txt", "odd");
    const timespec modified{1500000000, 123456700};
    const timespec times[2] = {modified, modified};
    // The time is set before the archive is made, since the archive records it. The run must bring
    // it back to the last nanosecond digit given here.
    ASSERT_EQ(::utimensat(AT_FDCWD, (src / "a.txt").c_str(), times, 0), 0);
    fs::path archive = make("events.rar", {"-m1"}, {"a.txt", "sub", "bad\xff.txt"});

    Extraction run = extract(engine, request(archive, out));
    ASSERT_EQ(run.error, std::nullopt);
    EXPECT_EQ(readFile(out / "a.txt"), "hello");
    EXPECT_EQ(readFile(out / "sub/big.bin"), big);
    EXPECT_EQ(readFile(out / "bad\xff.txt"), "odd") << "the name reaches the disk as archived";
    struct stat written {};
    ASSERT_EQ(::stat((out / "a.txt").c_str(), &written), 0);
    EXPECT_EQ(written.st_mtim.tv_sec, modified.tv_sec);
    EXPECT_EQ(written.st_mtim.tv_nsec, modified.tv_nsec);

    ASSERT_FALSE(run.events.empty());
    // The total is not known when the run starts, so the first event carries 0. Nothing may follow
    // the completed event.
    EXPECT_EQ(run.events.front(), ExtractionProgress::starting(0));
    EXPECT_EQ(run.events.back(), ExtractionProgress::completed());
    // The folder sub has no events of its own; only the three files count. The odd name appears
    // with a replacement character in events, while the file on disk keeps the raw byte.
    std::vector<std::string> expected{"a.txt", "sub/big.bin", "bad\uFFFD.txt"};
    std::vector<std::string> started;
    for (const auto& s : run.all<ExtractionProgress::EntryStarted>()) started.push_back(s.path);
    // Only which files were reported matters here, so the lists are sorted; RarHandlesTest checks
    // the order.
    std::sort(started.begin(), started.end());
    auto completed = run.completedPaths();
    std::sort(completed.begin(), completed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(started, expected);
    EXPECT_EQ(completed, expected);

    // The big file reports progress block by block, not once at its end, and the byte counts
    // only grow.
    int progressInsideBig = 0;
    bool insideBig = false;
    std::int64_t lastCompleted = 0, lastTotal = 0;
    for (const auto& e : run.events) {
        // The flag is on from the big file's start to the next completion, and a true bool adds 1
        // below. Progress that belongs to the small files is therefore left out of the count.
        if (auto s = e.as<ExtractionProgress::EntryStarted>()) insideBig = s->path == "sub/big.bin";
        if (e.is<ExtractionProgress::EntryCompleted>()) insideBig = false;
        if (auto p = e.as<ExtractionProgress::Progress>()) {
            progressInsideBig += insideBig;
            EXPECT_GE(p->completedBytes, lastCompleted);
            EXPECT_GE(p->totalBytes, lastTotal);
            lastCompleted = p->completedBytes;
            lastTotal = p->totalBytes;
        }
    }
    // The big file is a little over 3 MiB and a block is about 1 MiB, so at least three reports
    // must come while it is being written.
    EXPECT_GE(progressInsideBig, 3);
    // The last report has to cover all the data: the big file, 5 bytes of "hello" and 3 of "odd".
    EXPECT_EQ(lastCompleted, static_cast<std::int64_t>(big.size() + 5 + 3));

    char value[64] = {};
    ssize_t n = ::getxattr((out / "a.txt").c_str(), ExtractionGuard::quarantineAttribute, value, sizeof value);
    // Some file systems hold no user attributes. This check comes last, so a skip loses none of
    // the checks above.
    if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) GTEST_SKIP() << "no user attributes here";
    // A failed read gives -1, which as a string length would turn into a huge number, so it is
    // replaced by 0 and the comparison fails in the normal way.
    EXPECT_EQ(std::string(value, n > 0 ? n : 0), "0000;00000000;kavo;");
}

TEST_F(RarEngineTest, DestinationBelowASymlinkKeepsTheSymlink) {
    writeFile(src / "a.txt", "hello");
    fs::path archive = make("a.rar", {}, {"a.txt"});
    fs::create_directories(tmp / "real");
    // Only the parent of the destination is reached through the link. The run has to write through
    // it into real/out and leave Downloads a link, not put a folder in its place.
    fs::create_directory_symlink("real", tmp / "Downloads");

    Extraction run = extract(engine, request(archive, tmp / "Downloads/out"));
    ASSERT_EQ(run.error, std::nullopt);
    EXPECT_TRUE(fs::is_symlink(tmp / "Downloads"));
    EXPECT_EQ(readFile(tmp / "real/out/a.txt"), "hello");
}

// Hard links (-oh) and file copies (-oi) point at other entries; they must resolve inside the
// destination, never against the process's working folder.
TEST_F(RarEngineTest, LinksAndCopiesResolveInsideTheDestination) {
    writeFile(src / "a.txt", "from the archive");
    fs::create_hard_link(src / "a.txt", src / "hard.txt");
    const std::string copyData = bigContents().substr(0, 300000);
    writeFile(src / "c1.bin", copyData);
    writeFile(src / "c2.bin", copyData);
    fs::path hardLinks = make("oh.rar", {"-oh"}, {"a.txt", "hard.txt"});
    fs::path copies = make("oi.rar", {"-oi"}, {"c1.bin", "c2.bin"});
    // A file stored as a reference to another is still an entry, so the listing shows both.
    auto listed = engine.list(copies, std::nullopt);
    ASSERT_EQ(listed.size(), 2u);

    // Files with the names the links point at wait in the working folder. If a target were looked
    // up there, hard.txt or c2.bin would contain BAIT.
    fs::path bait = tmp / "cwd";
    writeFile(bait / "a.txt", "BAIT");
    writeFile(bait / "c1.bin", "BAIT");
    fs::path before = fs::current_path();
    fs::current_path(bait);
    Extraction linked = extract(engine, request(hardLinks, out));
    Extraction copied = extract(engine, request(copies, out));
    // Put back before the assertions, because a failed ASSERT returns at once and would leave the
    // process inside a folder about to be deleted.
    fs::current_path(before);

    ASSERT_EQ(linked.error, std::nullopt);
    ASSERT_EQ(copied.error, std::nullopt);
    EXPECT_EQ(readFile(out / "hard.txt"), "from the archive");
    EXPECT_EQ(readFile(out / "c2.bin"), copyData);
    EXPECT_EQ(readFile(bait / "a.txt"), "BAIT");
}

// A hard link or a file copy takes its data from the file an earlier entry wrote; a file the
// user already had at that name must never serve, nor be touched.
TEST_F(RarEngineTest, LinksAndCopiesUseOnlyFilesThisRunWrote) {
    writeFile(src / "a.txt", "from the archive");
    fs::create_hard_link(src / "a.txt", src / "hard.txt");
    const std::string copyData = bigContents().substr(0, 300000);
    writeFile(src / "c1.bin", copyData);
    writeFile(src / "c2.bin", copyData);
    fs::path archive = make("links.rar", {"-oh", "-oi"}, {"a.txt", "hard.txt", "c1.bin", "c2.bin"});

    struct Case {
        Mode mode;
        const char* aFile;   // where the archive's a.txt lands, if anywhere
        const char* c1File;  // the same for c1.bin
        bool linksWritten;   // hard.txt and c2.bin
    };
    // With skip and rename, the names the links point at still belong to the user's files, so
    // hard.txt and c2.bin are left out although the run succeeds. Only overwrite makes a.txt and
    // c1.bin the archive's own, and then both links can be written.
    const Case cases[] = {
        {Mode::skip, nullptr, nullptr, false},
        {Mode::rename, "a 2.txt", "c1 2.bin", false},
        {Mode::overwrite, "a.txt", "c1.bin", true},
    };
    const mode_t savedUmask = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        fs::remove_all(out);
        writeFile(out / "a.txt", "the user's own");
        writeFile(out / "c1.bin", "the user's own");
        // Under the umask 022 a new file cannot get the mode 0666, so finding it afterwards shows
        // that the user's file was neither replaced nor given another mode.
        fs::permissions(out / "a.txt", static_cast<fs::perms>(0666));

        Extraction run = extract(engine, request(archive, out, std::nullopt, c.mode));
        ASSERT_EQ(run.error, std::nullopt);
        if (c.aFile) {
            EXPECT_EQ(readFile(out / c.aFile), "from the archive");
            EXPECT_EQ(readFile(out / c.c1File), copyData);
        }
        if (c.mode != Mode::overwrite) {
            EXPECT_EQ(readFile(out / "a.txt"), "the user's own");
            EXPECT_EQ(readFile(out / "c1.bin"), "the user's own");
            // A count of 2 would mean that hard.txt had been linked to the user's file.
            EXPECT_EQ(fs::hard_link_count(out / "a.txt"), 1u);
            EXPECT_EQ(permissions(out / "a.txt"), 0666u);
            char value[64];
            // A negative result means the attribute cannot be read: the user's file must not carry
            // the quarantine mark that extracted files get.
            EXPECT_LT(::getxattr((out / "a.txt").c_str(), ExtractionGuard::quarantineAttribute, value, sizeof value), 0);
        }
        if (c.linksWritten) {
            EXPECT_EQ(readFile(out / "hard.txt"), "from the archive");
            // Two names for one file show that hard.txt is a real link to a.txt, not a second
            // copy.
            EXPECT_EQ(fs::hard_link_count(out / "hard.txt"), 2u);
            EXPECT_EQ(readFile(out / "c2.bin"), copyData);
        } else {
            // symlink_status does not follow links, so even a link that points nowhere would count
            // as present.
            EXPECT_FALSE(fs::exists(fs::symlink_status(out / "hard.txt")));
            EXPECT_FALSE(fs::exists(fs::symlink_status(out / "c2.bin")));
        }
    }
    ::umask(savedUmask);

    // The link's target entry is refused ("../t.txt"): the link is left out and the run goes on.
    writeFile(src / "zz/t.txt", "escaped");
    // Both names share one file, so with -oh the later one is stored as a link to the earlier. The
    // rename below then turns zz/t.txt into ../t.txt, a path that leads out of the destination.
    fs::create_hard_link(src / "zz/t.txt", src / "h.txt");
    writeFile(src / "plain.txt", "fine");
    fs::path refused = make("refused.rar", {"-oh"}, {"zz/t.txt", "h.txt", "plain.txt"});
    renameRar5Entries(refused, "zz/", "../");
    fs::path dest = tmp / "dest";
    Extraction run = extract(engine, request(refused, dest));
    ASSERT_EQ(run.error, std::nullopt);
    EXPECT_EQ(treeListing(dest), std::vector<std::string>{"plain.txt"});

    // The library reads a target ".../t.txt" as "t.txt": the user's file there must not serve.
    writeFile(src / "zzz/t.txt", "from the archive");
    fs::create_hard_link(src / "zzz/t.txt", src / "hd.txt");
    fs::path dots = make("dots.rar", {"-oh"}, {"zzz/t.txt", "hd.txt"});
    renameRar5Entries(dots, "zzz/", ".../");
    fs::remove_all(dest);
    writeFile(dest / "t.txt", "the user's own");
    run = extract(engine, request(dots, dest));
    ASSERT_EQ(run.error, std::nullopt);
    // A folder named with three dots is an ordinary folder, so its file is extracted. hd.txt is
    // missing from the list, because its target would have been read as the user's t.txt.
    EXPECT_EQ(treeListing(dest), (std::vector<std::string>{".../", ".../t.txt", "t.txt"}));
    EXPECT_EQ(fs::hard_link_count(dest / "t.txt"), 1u);
}

TEST_F(RarEngineTest, NonAsciiDestinationAndNames) {
    // Two levels that do not exist yet, with a space and non-ASCII letters, so making the folders
    // is tested as well as writing the files.
    fs::path dest = tmp / "目录 ü" / "解压";
    Extraction run = extract(engine, request(rar4Fixture("test_read_format_rar_unicode.rar"), dest));
    ASSERT_EQ(run.error, std::nullopt);
    EXPECT_EQ(fs::file_size(dest / "表だよ/漢字長いファイル名long-filename-in-漢字.txt"), 5u);
    EXPECT_TRUE(fs::is_directory(dest / "表だよ/新しいフォルダ"));
    EXPECT_EQ(fs::file_size(dest / "abcdefghijklmnopqrsテスト.txt"), 16u);
}

TEST_F(RarEngineTest, ExtractsRar4LinksAndEmptyFolders) {
    fs::path archive = rar4Fixture("test_read_format_rar.rar");
    auto [entries, error] = list(engine, archive);
    ASSERT_EQ(error, std::nullopt);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_TRUE(entries[1].isSymlink);

    Extraction run = extract(engine, request(archive, out));
    ASSERT_EQ(run.error, std::nullopt);
    // The link is compared by its stored text, so this also shows that it was made as a link and
    // not as a copy.
    EXPECT_EQ(fs::read_symlink(out / "testlink"), "test.txt");
    EXPECT_EQ(fs::file_size(out / "testdir/test.txt"), 20u);
    EXPECT_TRUE(fs::is_directory(out / "testemptydir"));
}

TEST_F(RarEngineTest, MissingLastVolumeFailsAsDamaged) {
    writeFile(src / "data.bin", bigContents().substr(0, 400000));
    // -m0 stores the data without compression, so the 400000 bytes keep their size and volumes of
    // 150k give three parts.
    make("set.rar", {"-m0", "-v150k"}, {"data.bin"});
    ASSERT_TRUE(fs::exists(tmp / "set.part3.rar"));

    // The complete set has to work first; that ties the failure below to the removed volume.
    Extraction whole = extract(engine, request(tmp / "set.part1.rar", tmp / "whole"));
    ASSERT_EQ(whole.error, std::nullopt);
    EXPECT_EQ(fs::file_size(tmp / "whole/data.bin"), 400000u);

    fs::remove(tmp / "set.part3.rar");
    // The missing part is an error for the listing as well, even though the first volume opens.
    EXPECT_EQ(list(engine, tmp / "set.part1.rar").second, Kind::corruptArchive);
    Extraction broken = extract(engine, request(tmp / "set.part1.rar", out));
    EXPECT_EQ(broken.error, Kind::corruptArchive);
    EXPECT_FALSE(fs::exists(out));
}

// Cancels from inside the first data block of the big file: the worker sees it at once.
TEST_F(RarEngineTest, CancelMidFileLeavesNoPartialFile) {
    writeFile(src / "a.txt", "hello");
    writeFile(src / "big.bin", bigContents());
    fs::path archive = make("big.rar", {"-m1"}, {"a.txt", "big.bin"});

    // The run without a destination comes first, while out does not exist yet. The second pass
    // adds a file of the user's, and only then may the folder outlive the cancellation.
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing destination" : "new destination");
        if (existing) writeFile(out / "mine.txt", "keep me");
        RarEngine::RarSession session;
        bool inBig = false;
        // The callback runs inside extractBlocking, so the cancellation falls at a known point:
        // after big.bin has started and before its later blocks are written.
        session.onEvent = [&](const ExtractionProgress& e) {
            if (auto s = e.as<ExtractionProgress::EntryStarted>()) inBig = s->path == "big.bin";
            if (inBig && e.is<ExtractionProgress::Progress>()) session.cancel.cancel();
        };
        EXPECT_THROW(RarEngine::extractBlocking(request(archive, out), session), CancellationError);
        EXPECT_FALSE(fs::exists(out / "big.bin"));
        EXPECT_EQ(fs::exists(out), existing);
        if (existing) {
            EXPECT_EQ(readFile(out / "mine.txt"), "keep me");
        }
    }
}

// Replacing a file: until the new one is complete the old one stays, and nothing else is left.
TEST_F(RarEngineTest, CancelledOverwriteKeepsTheOldFile) {
    writeFile(src / "a.txt", "hello");
    writeFile(src / "big.bin", bigContents());
    fs::path archive = make("big.rar", {"-m1"}, {"a.txt", "big.bin"});
    writeFile(out / "a.txt", "old");
    writeFile(out / "big.bin", "old");

    RarEngine::RarSession session;
    bool inBig = false;
    session.onEvent = [&](const ExtractionProgress& e) {
        if (auto s = e.as<ExtractionProgress::EntryStarted>()) inBig = s->path == "big.bin";
        if (inBig && e.is<ExtractionProgress::Progress>()) session.cancel.cancel();
    };
    EXPECT_THROW(RarEngine::extractBlocking(request(archive, out, std::nullopt, Mode::overwrite), session),
                 CancellationError);
    EXPECT_EQ(readFile(out / "big.bin"), "old");
    // a.txt went to the writing threads before the cancel, which drops what they have not
    // written yet: it is the old file or the new one, whole either way.
    EXPECT_TRUE(readFile(out / "a.txt") == "hello" || readFile(out / "a.txt") == "old") << readFile(out / "a.txt");
    // The exact listing also shows that no temporary file stays behind from the replacement that
    // was broken off.
    EXPECT_EQ(treeListing(out), (std::vector<std::string>{"a.txt", "big.bin"}));
}

// Extractions queue one after another. The first reads a FIFO, so it stays in the library's
// open until the test writes; the second is cancelled while it waits its turn.
TEST_F(RarEngineTest, CancellingAQueuedExtractionStopsIt) {
    writeFile(src / "a.txt", "hello");
    fs::path archive = make("a.rar", {}, {"a.txt"});
    fs::path fifo = tmp / "fifo.rar";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Held open for reading and writing, the pipe lets every open of it return at once (the engine
    // and the library open it one after the other), and the first run's reads wait until it is
    // closed. The engine's readability check takes the one byte; the library then waits for more.
    int pipe = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    ASSERT_EQ(::write(pipe, "R", 1), 1);
    // Held by pointer so that the test can destroy the engine at a chosen moment, before it looks
    // at the folders.
    auto queued = std::make_unique<RarEngine>();
    auto first = queued->extract(request(fifo, tmp / "first"));
    auto second = queued->extract(request(archive, out));
    second.cancel();
    // Nothing to undo: its work ends now, not when the first run has ended.
    auto secondEnded = std::async(std::launch::async, [&second] { second.waitUntilWorkEnded(); });
    // Measured while the first run is still held up by the pipe. The answer is only stored:
    // leaving the test before the pipe is closed would leave the first run waiting for good.
    const bool endedAtOnce = secondEnded.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Closing has to wait until the library is reading. If the only writing end closed earlier, a
    // later open of the FIFO for reading would wait for a writer that does not come.
    EXPECT_TRUE(waitUntil([] { return someThreadReadsAPipe(); }, std::chrono::seconds(30)));
    ::close(pipe);  // the first run reads the end of the archive
    // The single byte in the pipe is no archive, so the stream must end in an error once the read
    // sees the end.
    EXPECT_THROW(while (first.next()) {}, ArchiveError);
    EXPECT_TRUE(endedAtOnce);
    queued.reset();  // waits for the queue to run out

    EXPECT_FALSE(fs::exists(out)) << "the cancelled run removed the folder it made";
    EXPECT_FALSE(fs::exists(tmp / "first"));
}

TEST_F(RarEngineTest, NothingLandsOutsideTheDestination) {
    writeFile(src / "ok.txt", "fine");
    writeFile(src / "zz/evil.txt", "escaped");
    writeFile(src / "qq/slash.txt", "backslash");
    writeFile(src / "__MACOSX/junk.txt", "junk");
    fs::create_directories(src / "deep/er");
    fs::create_symlink("../../outside.txt", src / "up");
    fs::create_symlink("/etc/passwd", src / "abs");
    // Seen from deep/er this leads to deep/ok.txt, which does not exist but lies inside the
    // destination. A link is judged by where it leads, not by whether its target is there.
    fs::create_symlink("../ok.txt", src / "deep/er/upone");
    fs::create_symlink("ok.txt", src / "fine");
    fs::path archive = make("unsafe.rar", {"-ol"},
                            {"ok.txt", "zz/evil.txt", "qq/slash.txt", "__MACOSX/junk.txt", "up", "abs", "deep", "fine"});
    renameRar5Entries(archive, "zz/", "../");
    renameRar5Entries(archive, "qq/", "qq\\");

    // The destination lies two folders deep, so an escape through ../evil.txt would land in a/b,
    // within the temporary folder, where the test can look for it.
    fs::path dest = tmp / "a/b/dest";
    Extraction run = extract(engine, request(archive, dest));
    ASSERT_EQ(run.error, std::nullopt);
    EXPECT_EQ(readFile(dest / "ok.txt"), "fine");
    // The backslash in the archived name acts as a separator, so the file lands in a folder qq.
    EXPECT_EQ(readFile(dest / "qq/slash.txt"), "backslash");
    EXPECT_EQ(readFile(dest / "__MACOSX/junk.txt"), "junk") << "this engine never skips junk";
    EXPECT_EQ(fs::read_symlink(dest / "fine"), "ok.txt");
    EXPECT_EQ(fs::read_symlink(dest / "deep/er/upone"), "../ok.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "up")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "abs")));
    EXPECT_FALSE(fs::exists(tmp / "a/b/evil.txt"));
    // The entry is refused altogether; it must not be written under the name that remains without
    // the dots either.
    EXPECT_FALSE(fs::exists(dest / "evil.txt"));
    for (const auto& c : run.completedPaths()) EXPECT_TRUE(c != "up" && c != "abs" && c.find("evil") == std::string::npos) << c;
}

// Each link's target is checked as text by the library; through a link made just before, or
// one already in the destination, it could still lead outside.
TEST_F(RarEngineTest, LinkChainsNeverLeadOutside) {
    fs::create_directories(src);
    fs::create_symlink(".", src / "l0");
    // Read as text, l0/.. steps into l0 and back, so it stays in the destination. On disk l0 is
    // the destination itself, so the same path leads to its parent.
    fs::create_symlink("l0/..", src / "a");
    fs::create_symlink("ok.txt", src / "fine");
    writeFile(src / "ok.txt", "fine");
    fs::path archive = make("chain.rar", {"-ol"}, {"l0", "a", "ok.txt", "fine"});
    // Here the user already has l0 in the destination, and the second archive holds only the link
    // a. Checking a against the links of the same archive would not be enough.
    fs::create_directories(tmp / "pre");
    fs::create_symlink(".", tmp / "pre/l0");
    fs::path archiveB = make("through.rar", {"-ol"}, {"a", "ok.txt"});
    for (const auto& [name, source, destination] :
         {std::tuple{"chain", archive, out}, std::tuple{"existing-link", archiveB, tmp / "pre"}}) {
        SCOPED_TRACE(name);
        Extraction run = extract(engine, request(source, destination));
        ASSERT_EQ(run.error, std::nullopt);
        EXPECT_FALSE(fs::exists(fs::symlink_status(destination / "a")));
        EXPECT_EQ(readFile(destination / "ok.txt"), "fine");
    }
    EXPECT_EQ(fs::read_symlink(out / "fine"), "ok.txt");
    // A link to the destination itself is allowed; only the link that leads out through it is left
    // out.
    EXPECT_EQ(fs::read_symlink(out / "l0"), ".");
}

// A link the user keeps in an existing destination is no way out for any entry.
TEST_F(RarEngineTest, LinksAlreadyInTheDestinationLeadNothingOutside) {
    writeFile(src / "docs/report.txt", "from the archive");
    // Besides replacing report.txt, following the link would create a new folder in elsewhere, so
    // both kinds of damage are checked.
    writeFile(src / "docs/new/inner.txt", "from the archive");
    writeFile(src / "plain.txt", "from the archive");
    fs::path archive = make("docs.rar", {}, {"docs", "plain.txt"});
    fs::path elsewhere = tmp / "elsewhere";
    writeFile(elsewhere / "report.txt", "the user's own");
    fs::create_directories(out);
    fs::create_directory_symlink(elsewhere, out / "docs");

    // Overwrite is the mode in which following the link would cost the user's report.txt, so it is
    // the one tested.
    Extraction run = extract(engine, request(archive, out, std::nullopt, Mode::overwrite));
    ASSERT_EQ(run.error, std::nullopt);
    EXPECT_EQ(readFile(out / "plain.txt"), "from the archive");
    EXPECT_EQ(readFile(elsewhere / "report.txt"), "the user's own");
    EXPECT_FALSE(fs::exists(elsewhere / "new"));
    EXPECT_TRUE(fs::is_symlink(out / "docs"));
}

// The library replaces any link it meets below the destination with a folder; a link the user
// keeps there, even one that stays inside, must survive with what it points at.
TEST_F(RarEngineTest, LinksInsideTheDestinationAreLeftAlone) {
    writeFile(src / "current/new.txt", "from the archive");
    writeFile(src / "plain.txt", "from the archive");
    fs::path archive = make("current.rar", {}, {"current", "plain.txt"});

    for (Mode mode : {Mode::skip, Mode::overwrite, Mode::rename}) {
        SCOPED_TRACE(static_cast<int>(mode));
        fs::remove_all(out);
        writeFile(out / "v2/old.txt", "the user's own");
        fs::create_directory_symlink("v2", out / "current");

        Extraction run = extract(engine, request(archive, out, std::nullopt, mode));
        ASSERT_EQ(run.error, std::nullopt);
        EXPECT_EQ(readFile(out / "plain.txt"), "from the archive");
        // An ASSERT, because read_symlink throws when the path is not a link.
        ASSERT_TRUE(fs::is_symlink(out / "current"));
        EXPECT_EQ(fs::read_symlink(out / "current"), "v2");
        EXPECT_EQ(treeListing(out / "v2"), std::vector<std::string>{"old.txt"});
        // current/new.txt is left out without an error, and it must not be reported as completed.
        EXPECT_EQ(run.completedPaths(), std::vector<std::string>{"plain.txt"});
    }
}

TEST_F(RarEngineTest, OverwriteModes) {
    writeFile(src / "a.txt", "new");
    writeFile(src / "data.tar.gz", "new");
    fs::path archive = make("a.rar", {}, {"a.txt", "data.tar.gz"});
    struct Case { Mode mode; const char* aFile; const char* dataFile; };
    const Case cases[] = {
        {Mode::skip, nullptr, nullptr},
        {Mode::overwrite, "a.txt", "data.tar.gz"},
        {Mode::rename, "a 2.txt", "data.tar 2.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        fs::remove_all(out);
        writeFile(out / "a.txt", "old");
        writeFile(out / "data.tar.gz", "old");
        Extraction run = extract(engine, request(archive, out, std::nullopt, c.mode));
        ASSERT_EQ(run.error, std::nullopt);
        // Skipped files are announced as started too; only the completed events tell whether a
        // file was written.
        EXPECT_EQ(run.all<ExtractionProgress::EntryStarted>().size(), 2u);
        EXPECT_EQ(run.completedPaths().size(), c.aFile ? 2u : 0u);
        if (c.aFile) {
            EXPECT_EQ(readFile(out / c.aFile), "new");
            EXPECT_EQ(readFile(out / c.dataFile), "new");
        }
        if (c.mode != Mode::overwrite) {
            EXPECT_EQ(readFile(out / "a.txt"), "old");
        }
    }
}

TEST_F(RarEngineTest, SetuidAndSetgidAreClearedAndTheUmaskApplies) {
    writeFile(src / "suid", "#!/bin/sh\n");
    writeFile(src / "both", "#!/bin/sh\n");
    // Set after the file is written, so that the archive records the special bits.
    fs::permissions(src / "suid", static_cast<fs::perms>(04755));
    fs::permissions(src / "both", static_cast<fs::perms>(06777));
    fs::path archive = make("modes.rar", {}, {"suid", "both"});

    // The umask 027 takes write from the group and everything from others: 0755 and 0777 both
    // become 0750. The setuid and setgid bits are outside its reach, so the engine has to drop
    // them itself.
    mode_t saved = ::umask(027);
    Extraction run = extract(engine, request(archive, out));
    ::umask(saved);
    ASSERT_EQ(run.error, std::nullopt);
    EXPECT_EQ(permissions(out / "suid"), 0750u);
    EXPECT_EQ(permissions(out / "both"), 0750u);
}

TEST_F(RarEngineTest, ArchivesThatCannotBeRead) {
    writeFile(src / "a.txt", "hello");
    fs::path empty = make("empty.rar", {}, {"a.txt"});
    emptyRar5(empty);
    EXPECT_EQ(list(engine, empty).second, Kind::truncatedArchive);
    EXPECT_EQ(extract(engine, request(empty, out)).error, Kind::truncatedArchive);
    EXPECT_FALSE(fs::exists(out));

    writeFile(tmp / "text.rar", "this is not an archive");
    // The .rar extension does not help: plain text is reported as corrupt, while the emptied
    // archive above counts as truncated.
    EXPECT_EQ(list(engine, tmp / "text.rar").second, Kind::corruptArchive);
    EXPECT_EQ(extract(engine, request(tmp / "text.rar", out)).error, Kind::corruptArchive);

    Extraction missing = extract(engine, request(tmp / "missing.rar", out));
    EXPECT_EQ(missing.error, Kind::fileNotFound);
    // A missing file fails before the run announces itself, so not even the starting event comes.
    EXPECT_TRUE(missing.events.empty());
    EXPECT_FALSE(fs::exists(out));

    CompressionRequest compression;
    compression.sourceURLs = {src};
    compression.destinationURL = tmp / "x.rar";
    compression.format = FormatType::rar;
    // The call itself must return a stream; the refusal comes with the first next().
    auto compress = engine.compress(compression);
    try {
        (void)compress.next();
        ADD_FAILURE() << "compression must fail";
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e, ArchiveError::unsupportedFormat(FormatType::rar));
    }
}

// Extractions on several library handles: each decodes its share of the small files, and the
// run still reads as one, in archive order, whatever goes wrong in any share.
struct HandlesCase {
    // One way to pack and extract the same set of files, and how the run should end. For the two
    // numbers, -1 means that nothing is damaged or cancelled.
    const char* name;
    std::vector<std::string> options;     // for rar
    std::optional<std::string> password;  // for the extraction
    int damagedFile = -1;                 // which small file, in archive order, gets a bad byte
    int cancelAfter = -1;                 // cancel once this many files are completed
    std::optional<Kind> error;            // nothing: the run succeeds
};

// GoogleTest finds this by its name and argument types and then prints the case's name in a
// failure instead of its raw bytes.
void PrintTo(const HandlesCase& c, std::ostream* os) { *os << c.name; }

class RarHandlesTest : public RarEngineTest, public ::testing::WithParamInterface<HandlesCase> {};

constexpr unsigned testHandles = 3;

TEST_P(RarHandlesTest, OneRunInArchiveOrder) {
    const HandlesCase& c = GetParam();
    for (int i = 0; i < 24; ++i) {
        char name[32];
        // The files spread over three folders, eight in each: number 4 becomes d1/f04.txt. The
        // archive's order therefore differs from the order of the numbers.
        std::snprintf(name, sizeof name, "d%d/f%02d.txt", i % 3, i);
        std::string contents;
        while (contents.size() < 300) contents += std::string("contents of ") + name + "; ";
        writeFile(src / name, contents);
        // Each file its own time and mode, so that a file given another's shows.
        const timespec modified{1500000000 + i * 3600, 0};
        const timespec times[2] = {modified, modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, (src / name).c_str(), times, 0), 0);
        // Neither mode lets the group or others write, so a umask of 022 leaves both unchanged and
        // they can be compared exactly at the end.
        fs::permissions(src / name, i % 2 ? fs::perms(0640) : fs::perms(0604));
        if (i == 10) {
            writeFile(src / "d1/big.bin", bigContents());  // decoded as it is written
            ASSERT_EQ(::utimensat(AT_FDCWD, (src / "d1/big.bin").c_str(), times, 0), 0);
        }
    }
    fs::path archive = make("many.rar", c.options, {"d0", "d1", "d2"});
    // Without a password of its own the case lists with "pw", which opens encrypted headers and
    // does no harm elsewhere. The wrong password works here too, because -p leaves the headers
    // readable.
    auto [entries, listError] = list(engine, archive, c.password ? c.password : std::optional<std::string>("pw"));
    ASSERT_EQ(listError, std::nullopt);
    std::vector<std::string> order;
    std::vector<std::string> small;
    for (const auto& e : entries) {
        if (e.isDirectory) continue;
        // The expected order is taken from the listing, since rar decides how it arranges the
        // files.
        order.push_back(e.path);
        // Leaves out big.bin, so damagedFile counts the small files only, whose contents begin
        // with a text that can be searched for.
        if (e.size < (1 << 20)) small.push_back(e.path);
    }
    ASSERT_EQ(order.size(), 25u);
    if (c.damagedFile >= 0) {
        // Stored, so the file's data is in the archive as it is: one byte of it changes.
        std::string bytes = readFile(archive);
        const std::string needle = "contents of " + small.at(static_cast<std::size_t>(c.damagedFile));
        const std::size_t at = bytes.find(needle);
        ASSERT_NE(at, std::string::npos);
        // The first letter changes from c to C. The length stays the same, so only the checksum of
        // this one file can reveal the damage.
        bytes[at] ^= 0x20;
        writeFile(archive, bytes);
    }

    RarEngine::RarSession session;
    session.password = c.password;
    std::vector<ExtractionProgress> events;
    int completed = 0;
    session.onEvent = [&](const ExtractionProgress& e) {
        events.push_back(e);
        // The counter grows only on completed files, because && stops at the first false part. It
        // is at least 1 when compared, so a cancelAfter of -1 does not match.
        if (e.is<ExtractionProgress::EntryCompleted>() && ++completed == c.cancelAfter) session.cancel.cancel();
    };
    std::optional<Kind> error;
    try {
        // The callback takes no lock, so this call has to deliver the events of all three handles
        // one at a time.
        RarEngine::extractBlocking(request(archive, out, c.password), session, testHandles);
    } catch (...) {
        error = kindOf(std::current_exception());
    }
    EXPECT_EQ(error, c.error);
    Extraction run{events, error};
    std::vector<std::string> started;
    for (const auto& s : run.all<ExtractionProgress::EntryStarted>()) started.push_back(s.path);
    const std::vector<std::string> done = run.completedPaths();
    ASSERT_LE(done.size(), order.size());
    // What was completed must be the beginning of the archive's list, without gaps, even if
    // another handle had decoded a later file before the failure. The size check above keeps the
    // range within order.
    EXPECT_EQ(done, std::vector<std::string>(order.begin(), order.begin() + static_cast<long>(done.size())))
        << "files complete in archive order";
    std::int64_t last = 0;
    for (const auto& p : run.all<ExtractionProgress::Progress>()) {
        EXPECT_GE(p.completedBytes, last);
        last = p.completedBytes;
    }

    if (c.error) {
        EXPECT_FALSE(fs::exists(out)) << "the run removed the destination it made";
        if (c.damagedFile >= 0) {
            const std::string& bad = small.at(static_cast<std::size_t>(c.damagedFile));
            EXPECT_EQ(std::find(done.begin(), done.end(), bad), done.end());
            // The position is looked up in order, which includes big.bin, so the big file counts
            // as well when it comes before the bad one.
            EXPECT_EQ(done.size(), static_cast<std::size_t>(std::find(order.begin(), order.end(), bad) - order.begin()))
                << "every file before the bad one completed";
        }
        if (c.cancelAfter >= 0) {
            // The exact number is left open: the run may complete some more files after the
            // cancellation, but not all 25.
            EXPECT_LT(done.size(), order.size());
        }
        return;
    }
    EXPECT_EQ(started, order);
    EXPECT_EQ(done, order);
    std::int64_t total = 0;
    for (const auto& e : entries) {
        if (e.isDirectory) continue;
        // Contents, time and mode are compared file by file with the source, so data or attributes
        // that went to the wrong file show up.
        EXPECT_EQ(readFile(out / e.path), readFile(src / e.path)) << e.path;
        EXPECT_EQ(fs::last_write_time(out / e.path), fs::last_write_time(src / e.path)) << e.path;
        EXPECT_EQ(permissions(out / e.path), permissions(src / e.path)) << e.path;
        total += e.size;
    }
    // The last progress report has to equal the sum of all file sizes, each handle's share counted
    // exactly once.
    EXPECT_EQ(last, total);
}

// The damaged files 3, 4 and 8 leave the remainders 0, 1 and 2 when divided by testHandles. In the
// solid case files are compressed together, so one depends on those before it. The names become
// parts of the test names, where GoogleTest allows only letters and digits, and must differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, RarHandlesTest,
    ::testing::Values(
        HandlesCase{"Plain", {"-m1"}, std::nullopt, -1, -1, std::nullopt},
        HandlesCase{"EncryptedHeaders", {"-hppw"}, "pw", -1, -1, std::nullopt},
        HandlesCase{"Solid", {"-s"}, std::nullopt, -1, -1, std::nullopt},
        HandlesCase{"WithoutQuickOpenData", {"-qo-"}, std::nullopt, -1, -1, std::nullopt},
        HandlesCase{"DamagedInTheCallersShare", {"-m0"}, std::nullopt, 3, -1, Kind::corruptArchive},
        HandlesCase{"DamagedInTheSecondShare", {"-m0"}, std::nullopt, 4, -1, Kind::corruptArchive},
        HandlesCase{"DamagedInTheThirdShare", {"-m0"}, std::nullopt, 8, -1, Kind::corruptArchive},
        HandlesCase{"WrongPassword", {"-ppw"}, "wrong", -1, -1, Kind::wrongPassword},
        HandlesCase{"Cancelled", {"-m1"}, std::nullopt, -1, 5, Kind::cancelled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RarEngineParts, DosTimeIsLocalToTheMinute) {
    // Breaks the result down in the same local time that rarTime reads the fields in, so the
    // expected values hold in any time zone.
    auto local = [](std::optional<Timestamp> t) {
        std::time_t seconds = static_cast<std::time_t>(t.value().time_since_epoch().count());
        std::tm parts{};
        ::localtime_r(&seconds, &parts);
        return std::vector<int>{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                                parts.tm_min, parts.tm_sec};
    };
    auto dos = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned twoSeconds) {
        // The year since 1980 sits in the top 7 bits, then come the month, day, hour and minute;
        // the last 5 bits count seconds in steps of two.
        return static_cast<std::uint32_t>(((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | twoSeconds);
    };
    // The last field, 29, stands for 58 seconds, and the result must still have 0: seconds are
    // dropped, not rounded.
    EXPECT_EQ(local(RarEngine::rarTime(dos(2011, 6, 26, 14, 53, 29))), (std::vector<int>{2011, 6, 26, 14, 53, 0}));
    // Month 0 and day 0 are no date. The expected result falls back to the first day of 1980, year
    // included, but keeps the time of day.
    EXPECT_EQ(local(RarEngine::rarTime(dos(2020, 0, 0, 8, 30, 0))), (std::vector<int>{1980, 1, 1, 8, 30, 0}));
}

TEST(RarEngineParts, CallbackAnswers) {
    RarEngine::RarSession session;
    session.password = "pässword";
    wchar_t wide[16] = {};
    char narrow[16] = {};
    // Without a session there is no password to give, so the answer is -1, which stops the
    // library; 1 lets it go on.
    EXPECT_EQ(RarEngine::handleCallback(4, nullptr, 0, 0), -1);
    EXPECT_EQ(RarEngine::handleCallback(4, &session, reinterpret_cast<long>(wide), 16), 1);
    EXPECT_EQ(std::wstring(wide), L"pässword");
    // The password has 8 characters, so the wide buffer needs 9 units with the closing zero.
    EXPECT_EQ(RarEngine::handleCallback(4, &session, reinterpret_cast<long>(wide), 8), -1) << "8 units leave no room for the zero";
    // In UTF-8 the ä takes 2 bytes, so the same password needs 9 bytes and a zero: 10 is just
    // enough and 9 is refused.
    EXPECT_EQ(RarEngine::handleCallback(2, &session, reinterpret_cast<long>(narrow), 10), 1);
    EXPECT_EQ(std::string(narrow), "pässword");
    EXPECT_EQ(RarEngine::handleCallback(2, &session, reinterpret_cast<long>(narrow), 9), -1);
    EXPECT_EQ(RarEngine::handleCallback(0, &session, 0, 0), -1) << "a missing volume is refused";
    EXPECT_EQ(RarEngine::handleCallback(3, &session, 0, 1), 1) << "a volume change is only news";

    session.password = "";
    // An empty password counts as none, so the request is refused even though the buffer has room.
    EXPECT_EQ(RarEngine::handleCallback(4, &session, reinterpret_cast<long>(wide), 16), -1);
    EXPECT_EQ(RarEngine::handleCallback(1, &session, 0, 100), 1);
    EXPECT_EQ(session.totalWritten, 100);
    session.cancel.cancel();
    // The same message that was accepted above now gets -1; this is how a cancellation reaches the
    // library in the middle of a file.
    EXPECT_EQ(RarEngine::handleCallback(1, &session, 0, 100), -1);
}

}  // namespace
}  // namespace kavo
