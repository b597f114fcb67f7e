// The 7-Zip engine end to end, with the real 7zz and archives it makes here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveFixtures.h"
#include "ExtractionGuard.h"
#include "LibarchiveEngine.h"
#include "SevenZipEngine.h"
#include "Support/Cancellation.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Strings = std::vector<std::string>;

// The real program. The helpers below build archives with it, the fixture's engine runs it, and
// StandIn's script hands over to it.
const fs::path sevenZip = KAVO_TEST_7ZZ;

// Throws on any nonzero exit status, with 7zz's stderr in the message, so an archive that could
// not be built stops the test there instead of failing a later check for a reason that is hard to
// trace.
RunResult run7zz(const Strings& arguments, const fs::path& directory, std::optional<std::string> input = {}) {
    SevenZipProcess::Options options;
    // Relative names in the arguments resolve against this folder, which is how the callers decide
    // what names the entries get.
    options.workingDirectory = directory;
    options.input = std::move(input);
    options.collectStdout = true;
    RunResult result = SevenZipProcess::run(sevenZip, arguments, options);
    if (result.status != 0) throw std::runtime_error("7zz failed: " + result.stderrText);
    return result;
}

// Adds `names` (relative to `directory`) to a new archive.
void make7z(const fs::path& archive, const fs::path& directory, const Strings& names, const Strings& switches = {}) {
    // `switches` must come before "--", because 7zz takes everything after it as a name, even one
    // that begins with a dash. -spd turns off wildcard matching. With {"docs"} and {"-snl"} the
    // command is `7zz a -bso0 -bsp0 -snl -spd -- <archive> docs`.
    Strings arguments = {"a", "-bso0", "-bsp0"};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    arguments.insert(arguments.end(), {"-spd", "--", archive.native()});
    arguments.insert(arguments.end(), names.begin(), names.end());
    run7zz(arguments, directory);
}

// The fixed seed gives the same bytes on every run, and data like this hardly compresses, so
// packed sizes stay close to `size`. Whole 8-byte words are filled: a size of 20 would get 16
// random bytes and 4 zeros. The callers pass multiples of 8.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    // Written as i + 8 <= size because size - 8 would wrap around for sizes below 8.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t word = generator();
        std::memcpy(&bytes[i], &word, 8);
    }
    return bytes;
}

// Keeps the events that came before a failure together with the failure, so a test can check both
// the error and that no entry was reported ahead of it. `error` is null when the stream ended
// normally.
template <class Event>
struct Outcome {
    std::vector<Event> events;
    std::exception_ptr error;
};

// Takes the stream by value, so it is gone when this returns. A stream that was partly read can be
// moved in, and the outcome then holds just the remaining events.
template <class Event>
Outcome<Event> drain(EventStream<Event> stream) {
    Outcome<Event> outcome;
    try {
        while (auto event = stream.next()) outcome.events.push_back(*event);
    } catch (...) {
        // What was read before the throw stays in `outcome.events`.
        outcome.error = std::current_exception();
    }
    return outcome;
}

// The events other than progress.
std::vector<ExtractionProgress> milestones(const std::vector<ExtractionProgress>& events) {
    std::vector<ExtractionProgress> kept;
    for (const ExtractionProgress& event : events) {
        // How many progress events come, and when, depends on timing, so exact comparisons are
        // made without them. The rest keep their order.
        if (!event.is<ExtractionProgress::Progress>()) kept.push_back(event);
    }
    return kept;
}

// Gives nullopt both for no error and for an exception of another type, so comparing the result
// with an expected ArchiveError fails in either case.
std::optional<ArchiveError> archiveError(std::exception_ptr error) {
    try {
        // Rethrowing a null exception_ptr is undefined, hence the check.
        if (error) std::rethrow_exception(error);
    } catch (const ArchiveError& archiveError) {
        return archiveError;
    } catch (...) {
    }
    return std::nullopt;
}

// Expects the listing to fail. An exception other than ArchiveError passes through to the test,
// and a listing that succeeds ends in the runtime_error below, so a returned value is one the
// engine really threw.
ArchiveError listError(SevenZipEngine& engine, const fs::path& archive, const std::optional<std::string>& password) {
    try {
        engine.list(archive, password);
    } catch (const ArchiveError& error) {
        return error;
    }
    throw std::runtime_error("listed " + archive.native());
}

// True when the attribute holds exactly the guard's value. getxattr gives -1 when the attribute is
// missing or longer than the buffer, which matches no size, so the view after && is built just for
// a length that is known to be right.
bool quarantined(const fs::path& path) {
    char value[64];
    ssize_t size = ::getxattr(path.c_str(), ExtractionGuard::quarantineAttribute, value, sizeof value);
    return size == static_cast<ssize_t>(ExtractionGuard::quarantineValue.size()) &&
           std::string_view(value, static_cast<std::size_t>(size)) == ExtractionGuard::quarantineValue;
}

// Paths relative to `folder`, at every depth, with folders and links included. The iterator does
// not descend into linked folders, so a link `docs` that leads elsewhere counts as the single name
// "docs"; the link tests depend on that.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        names.insert(item.path().lexically_relative(folder).native());
    return names;
}

// Whether a private folder 7zz extracted into is still anywhere below `folder`.
bool stagingLeftIn(const fs::path& folder) {
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.path().filename().native().starts_with(".kavo-staging")) return true;
    }
    return false;
}

// Keeps the order of the listing, so tests that compare the result check the order as well.
std::vector<std::string> paths(const std::vector<ArchiveEntry>& entries) {
    std::vector<std::string> result;
    for (const ArchiveEntry& entry : entries) result.push_back(entry.path);
    return result;
}

// A stand-in for 7zz that, for one command, reports its pid through a FIFO and then either
// waits until released ("hold") or, like 7zz, runs until SIGTERM and exits 255 ("stall").
// While it holds it may show a progress text again and again, as 7zz redraws it.
// Every other command goes to the real program.
class StandIn {
public:
    // After "hold" the script goes on to run the real command, so the engine's call can still
    // succeed. "stall" does not get that far and has to be ended by a signal.
    enum class Mode { hold, stall };

    StandIn(const fs::path& directory, const std::string& command, Mode mode, const std::string& shown = "")
        : program_(directory / "7zz"), fifo_(directory / "pid"), hold_(directory / "hold") {
        // The FIFO has to exist before the script runs, or its `echo $$ >` would create an
        // ordinary file. mkfifo also fails on an existing path, so each StandIn needs a folder
        // without an earlier one's files.
        if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        writeFile(hold_, "");
        // The text is passed as an argument to %s, so a percent sign in it, as in " 40% 2 -
        // docs/a.txt", is not taken as a format. With nothing to show, ":" fills the loop body,
        // since the shell demands a command there.
        const std::string redraw = shown.empty() ? ":" : "printf '\\b\\b\\b\\b%s' '" + shown + "'; sleep 0.01";
        // The stall loop uses just the builtin ":". A shell runs a trap after the current
        // foreground command has ended, so a long sleep in its place would delay the answer to
        // SIGTERM.
        std::string wait = mode == Mode::hold ? "while [ -e '" + hold_.native() + "' ]; do " + redraw + "; done\n"
                                              : "trap 'echo \"Break signaled\" >&2; exit 255' TERM\n"
                                                "while :; do :; done\n";
        // The pid is written before the wait, so the test learns it while the program is held.
        // `exec` replaces the shell without changing the pid, so in hold mode the reported pid
        // later belongs to the real 7zz, and "$@" passes its arguments on unchanged.
        writeFile(program_, "#!/bin/sh\nif [ \"$1\" = " + command + " ]; then\necho $$ > '" + fifo_.native() +
                                "'\n" + wait + "fi\nexec '" + sevenZip.native() + "' \"$@\"\n");
        fs::permissions(program_, fs::perms::owner_all);
    }

    const fs::path& program() const { return program_; }

    // Returns the pid of one start of the chosen command. The script's write to the FIFO blocks
    // until a reader opens it, so each start needs its own call here before the script gets to its
    // loop.
    pid_t waitForPid() const {
        // With O_NONBLOCK the open returns at once even if the script has not started. A blocking
        // open would wait without limit for a writer, and the time limit of the poll would not
        // apply.
        int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("open fifo");
        pollfd waiting{fd, POLLIN, 0};
        // Waits up to 60 seconds. On a timeout `ready` is 0, nothing is read, and the size of -1
        // leads to the throw below.
        int ready = ::poll(&waiting, 1, 60000);
        // Reading one byte less than the buffer holds keeps a terminating zero for stol, which
        // stops at the line feed: "4711\n" gives 4711.
        char text[32] = {};
        ssize_t size = ready == 1 ? ::read(fd, text, sizeof text - 1) : -1;
        ::close(fd);
        if (size <= 0) throw std::runtime_error("the stand-in did not start");
        return static_cast<pid_t>(std::stol(text));
    }

    // Lets a held script go on at its next look at the file. Removing a file that is already gone
    // is not an error, so a Deadline and the test may both call this.
    void release() const { fs::remove(hold_); }

private:
    fs::path program_;
    fs::path fifo_;
    fs::path hold_;
};

// Runs `action` on a thread of its own once `after` has passed, unless this goes first.
class Deadline {
public:
    // wait_for returns the predicate's value: true once disarmed, false when the time ran out, and
    // then the action runs. The predicate is also tested before the first sleep, so a Deadline
    // destroyed before its thread got going ends without the action.
    Deadline(std::chrono::milliseconds after, std::function<void()> action)
        : thread_([this, after, action = std::move(action)] {
              std::unique_lock lock(mutex_);
              if (!ended_.wait_for(lock, after, [this] { return disarmed_; })) action();
          }) {}
    // Disarms the deadline and waits for the thread. If the action is already running, it holds
    // the mutex and this blocks until it is done, so whatever the action captured by reference has
    // to live just as long as the Deadline.
    ~Deadline() {
        {
            // Setting the flag under the lock keeps the change from falling between the thread's
            // test of the flag and its sleep, where the notification would be missed.
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool disarmed_ = false;
    // Declared last because members are initialised in this order: the thread starts in the
    // constructor and uses the other three at once.
    std::thread thread_;
};

// The kernel separates the arguments with zero bytes. As spaces they can be searched as one line:
// "-spd", "--" and the archive become "-spd -- <archive>". A space inside an argument then looks
// like a separator too.
std::string commandLine(pid_t pid) {
    std::string text = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    return text;
}

// Whether a 7zz child of this process is running (not merely waiting to be reaped).
bool sevenZipChildRunning() {
    for (const auto& item : fs::directory_iterator("/proc")) {
        const std::string name = item.path().filename().native();
        // Process folders have purely numeric names; everything else in /proc is passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end during the walk. Its file then yields no text, no ')' is found, and it
        // is skipped.
        std::ifstream in(item.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The program name in parentheses may itself hold spaces or parentheses, so the fields are
        // read from behind the last ')'. From "4711 (7zz) S 4700 ..." come the state S and the
        // parent 4700.
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(7zz)") == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid() &&
            state != 'Z')
            return true;
    }
    return false;
}

// GoogleTest makes a new fixture object for each test, so every test starts with its own folder
// and its own engine.
class SevenZipEngineTest : public ::testing::Test {
protected:
    // src/docs with a.txt, b.txt, an empty folder and a link to a.txt.
    fs::path makeDocsTree() {
        const fs::path docs = dir / "src/docs";
        // Lets a test ask for the tree more than once. Without this, create_symlink would throw on
        // the link that is already there.
        if (fs::exists(docs)) return docs;
        writeFile(docs / "a.txt", "hello\n");
        writeFile(docs / "b.txt", "second file\n");
        fs::create_directories(docs / "empty");
        fs::create_symlink("a.txt", docs / "link");
        return docs;
    }

    // An archive of src/docs.
    fs::path makeDocs(const fs::path& archive, const Strings& switches = {}) {
        makeDocsTree();
        // -snl stores the link as a link; the tests expect `docs/link` to be listed as one.
        Strings all = {"-snl"};
        all.insert(all.end(), switches.begin(), switches.end());
        // Run from `src`, so the entry names begin with "docs" and not with the temporary folder.
        make7z(archive, dir / "src", {"docs"}, all);
        return archive;
    }

    // Unless told otherwise the request carries no password and leaves existing files alone.
    ExtractionRequest extraction(const fs::path& archive, const fs::path& destination,
                                 std::optional<std::string> password = std::nullopt,
                                 ExtractionRequest::OverwriteMode mode = ExtractionRequest::OverwriteMode::skip) {
        ExtractionRequest request;
        request.sourceURL = archive;
        request.destinationURL = destination;
        request.password = std::move(password);
        request.overwriteMode = mode;
        return request;
    }

    TempDir dir;
    // Declared after `dir` and so destroyed before it: the engine is gone by the time the folder
    // its work may still use is removed.
    SevenZipEngine engine{sevenZip};
};

TEST_F(SevenZipEngineTest, ListsAndExtractsWithItsEventsAndMarksWhatItWrote) {
    const fs::path archive = makeDocs(dir / "docs.7z");
    const std::vector<ArchiveEntry> entries = engine.list(archive, std::nullopt);
    // The later indexes rest on this order, in which the folders come first: 2 is a.txt, 3 is
    // b.txt and 4 is the link.
    ASSERT_EQ(paths(entries), (Strings{"docs", "docs/empty", "docs/a.txt", "docs/b.txt", "docs/link"}));
    EXPECT_TRUE(entries[0].isDirectory && entries[1].isDirectory);
    EXPECT_TRUE(entries[4].isSymlink);
    // "second file" is 11 characters, and the line feed makes 12.
    EXPECT_EQ(entries[3].size, 12);
    EXPECT_TRUE(entries[2].modifiedDate.has_value());

    // Neither `out` nor `nested` exists yet, so the extraction has to make both levels.
    const fs::path destination = dir / "out/nested";
    auto outcome = drain(engine.extract(extraction(archive, destination)));
    ASSERT_FALSE(outcome.error);
    // Seven events in all: the start with the entry count, five entries in the order of the
    // listing, and the end.
    std::vector<ExtractionProgress> expected = {ExtractionProgress::starting(5)};
    for (const ArchiveEntry& entry : entries) expected.push_back(ExtractionProgress::entryCompleted(entry.path));
    expected.push_back(ExtractionProgress::completed());
    EXPECT_EQ(milestones(outcome.events), expected);

    EXPECT_EQ(readFile(destination / "docs/b.txt"), "second file\n");
    EXPECT_EQ(fs::read_symlink(destination / "docs/link"), "a.txt");
    EXPECT_TRUE(fs::is_directory(destination / "docs/empty"));
    EXPECT_TRUE(quarantined(destination / "docs/a.txt"));
    EXPECT_FALSE(stagingLeftIn(dir.path()));
}

TEST_F(SevenZipEngineTest, MarksOnlyTheFilesItWrote) {
    for (int folder = 0; folder < 12; ++folder) {
        for (int file = 0; file < 100; ++file)
            writeFile(dir / "many" / std::to_string(folder) / std::to_string(file), "x");
    }
    // Archiving "." from inside the folder stores its contents without the name "many" in front.
    make7z(dir / "many.7z", dir / "many", {"."});
    // Lies in the destination beforehand without the mark, and must still be without it after the
    // extraction.
    writeFile(dir / "out/before.txt", "there before");
    ASSERT_FALSE(drain(engine.extract(extraction(dir / "many.7z", dir / "out"))).error);
    std::size_t marked = 0;
    for (const auto& item : fs::recursive_directory_iterator(dir / "out")) marked += quarantined(item.path());
    // 12 folders of 100 files make 1200. The exact count also shows that folders go unmarked: the
    // 12 that were made as well would raise it to 1212.
    EXPECT_EQ(marked, 12u * 100);
    EXPECT_FALSE(quarantined(dir / "out/before.txt"));
}

TEST_F(SevenZipEngineTest, EmptyArchiveAndOverwriteModes) {
    fs::create_directories(dir / "nothing");
    // Run in an empty folder with no names given, this makes an archive without entries, which the
    // engine must treat as a success with a count of 0.
    make7z(dir / "empty.7z", dir / "nothing", {});
    auto empty = drain(engine.extract(extraction(dir / "empty.7z", dir / "empty-out")));
    ASSERT_FALSE(empty.error);
    EXPECT_EQ(milestones(empty.events),
              (std::vector<ExtractionProgress>{ExtractionProgress::starting(0), ExtractionProgress::completed()}));

    const fs::path archive = makeDocs(dir / "docs.7z");
    using Mode = ExtractionRequest::OverwriteMode;
    for (Mode mode : {Mode::skip, Mode::overwrite, Mode::rename}) {
        // Each mode gets its own folder, where docs/a.txt already exists with other content.
        // Afterwards `docs` holds a.txt, b.txt, empty and link, which is 4 names; rename adds "a
        // 2.txt" and makes it 5.
        const fs::path destination = dir / ("mode" + std::to_string(static_cast<int>(mode)));
        writeFile(destination / "docs/a.txt", "old");
        ExtractionRequest request = extraction(archive, destination);
        request.overwriteMode = mode;
        ASSERT_FALSE(drain(engine.extract(request)).error);
        EXPECT_EQ(readFile(destination / "docs/a.txt"), mode == Mode::overwrite ? "hello\n" : "old");
        // rename keeps the old file and puts the new one beside it, under the shared free name.
        EXPECT_EQ(namesIn(destination / "docs").size(), mode == Mode::rename ? 5u : 4u);
        if (mode == Mode::rename) {
            EXPECT_EQ(readFile(destination / "docs/a 2.txt"), "hello\n");
        }
    }
}

TEST_F(SevenZipEngineTest, EncryptedHeadersNeedThePassword) {
    // -mhe=on encrypts the header with the names, so even a listing needs the password. The space
    // in the password checks that it reaches 7zz in one piece.
    const fs::path archive = makeDocs(dir / "secret.7z", {"-mhe=on", "-phunter 2"});
    EXPECT_EQ(listError(engine, archive, std::nullopt), ArchiveError::passwordRequired());
    EXPECT_EQ(listError(engine, archive, "wrong"), ArchiveError::wrongPassword());
    EXPECT_EQ(listError(engine, archive, ""), ArchiveError::wrongPassword());
    const std::vector<ArchiveEntry> entries = engine.list(archive, "hunter 2");
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_TRUE(entries[2].isEncrypted);

    auto refused = drain(engine.extract(extraction(archive, dir / "out")));
    EXPECT_EQ(archiveError(refused.error), ArchiveError::passwordRequired());
    // The refusal must come before `starting`, and the destination must not have been created by
    // then.
    EXPECT_TRUE(milestones(refused.events).empty());
    EXPECT_FALSE(fs::exists(dir / "out"));

    ASSERT_FALSE(drain(engine.extract(extraction(archive, dir / "out", "hunter 2"))).error);
    EXPECT_EQ(readFile(dir / "out/docs/a.txt"), "hello\n");
}

TEST_F(SevenZipEngineTest, WrongPasswordForEncryptedDataRollsBack) {
    // Without -mhe just the file data is encrypted, so a wrong password goes unnoticed until the
    // extraction reads that data.
    const fs::path archive = makeDocs(dir / "data.7z", {"-ppw"});
    EXPECT_EQ(engine.list(archive, std::nullopt).size(), 5u);  // names are in the clear

    auto wrong = drain(engine.extract(extraction(archive, dir / "new", "nope")));
    EXPECT_EQ(archiveError(wrong.error), ArchiveError::wrongPassword());
    EXPECT_FALSE(fs::exists(dir / "new"));
    auto missing = drain(engine.extract(extraction(archive, dir / "new")));
    EXPECT_EQ(archiveError(missing.error), ArchiveError::passwordRequired());
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST_F(SevenZipEngineTest, APasswordWithALineFeedStillWorks) {
    const std::string password = "line\nfeed";
    CompressionRequest request;
    request.sourceURLs = {makeDocsTree()};
    request.destinationURL = dir / "lf.7z";
    request.format = FormatType::sevenZ;
    request.password = password;
    ASSERT_FALSE(drain(engine.compress(request)).error);
    // A password cut at the line feed would be "line". That it does not open the archive shows
    // that the whole password was used to encrypt it.
    EXPECT_EQ(listError(engine, dir / "lf.7z", "line"), ArchiveError::wrongPassword());
    EXPECT_EQ(engine.list(dir / "lf.7z", password).size(), 5u);
}

TEST_F(SevenZipEngineTest, DamageIsNotMistakenForAPassword) {
    // Random data stays about as large when packed, so byte 100000 of the archive falls inside the
    // data of r.bin and not in the header. The archive can still be listed, and the damage shows
    // up when the data is unpacked.
    writeFile(dir / "src/r.bin", randomBytes(200000, 1));
    writeFile(dir / "src/s.txt", std::string(5000, 's'));
    // The name contains "password" on purpose: error lines that quote the archive's name must not
    // be read as complaints about a password.
    const fs::path archive = dir / "passwords backup.7z";
    make7z(archive, dir / "src", {"r.bin", "s.txt"}, {"-mx1"});
    std::string bytes = readFile(archive);
    // XOR with 0xff turns over all eight bits, so the byte changes whatever it was.
    bytes[100000] = static_cast<char>(bytes[100000] ^ 0xff);
    writeFile(archive, bytes);

    auto damaged = drain(engine.extract(extraction(archive, dir / "new")));
    EXPECT_EQ(archiveError(damaged.error), ArchiveError::corruptArchive());
    EXPECT_FALSE(fs::exists(dir / "new"));

    // Into an existing folder what was there stays, and nothing the program wrote is left.
    writeFile(dir / "existing/before.txt", "kept");
    // Has the same name as an entry, and the mode is overwrite. The old content must survive
    // because the extraction as a whole fails.
    writeFile(dir / "existing/s.txt", "the user's");
    auto kept = drain(engine.extract(extraction(archive, dir / "existing", std::nullopt,
                                                ExtractionRequest::OverwriteMode::overwrite)));
    EXPECT_EQ(archiveError(kept.error), ArchiveError::corruptArchive());
    EXPECT_EQ(namesIn(dir / "existing"), (std::set<std::string>{"before.txt", "s.txt"}));
    EXPECT_EQ(readFile(dir / "existing/before.txt"), "kept");
    EXPECT_EQ(readFile(dir / "existing/s.txt"), "the user's");

    // A 7z archive keeps its list of entries at the end, so with the second half cut off even the
    // listing fails.
    writeFile(dir / "passwords cut.7z", bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(listError(engine, dir / "passwords cut.7z", std::nullopt), ArchiveError::corruptArchive());
    // 7zz names the archive twice in that error line: neither copy is read for its phrases.
    for (const char* name : {"Wrong password? cut.7z", "data error cut.7z"}) {
        writeFile(dir / name, bytes.substr(0, bytes.size() / 2));
        EXPECT_EQ(listError(engine, dir / name, std::nullopt), ArchiveError::corruptArchive()) << name;
        EXPECT_EQ(listError(engine, dir / name, "pw"), ArchiveError::corruptArchive()) << name;
    }

    // A password remembered for some other archive does not turn damage into a wrong password
    // when nothing in this one is encrypted.
    auto remembered = drain(engine.extract(extraction(archive, dir / "new", "remembered")));
    EXPECT_EQ(archiveError(remembered.error), ArchiveError::corruptArchive());
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_FALSE(stagingLeftIn(dir.path()));
    EXPECT_EQ(listError(engine, dir / "missing.7z", std::nullopt), ArchiveError::fileNotFound(dir / "missing.7z"));
}

TEST_F(SevenZipEngineTest, AnUnsafeFilePathRefusesTheWholeArchive) {
    const fs::path archive = makeDocs(dir / "evil.7z");
    // The entry is renamed inside the finished archive to give it a path that leads out of the
    // destination.
    run7zz({"rn", "-spd", "--", archive.native(), "docs/a.txt", "../evil.txt"}, dir.path());
    // Makes sure that the rename took effect; otherwise the extraction below would be tested with
    // a harmless archive.
    ASSERT_EQ(engine.list(archive, std::nullopt)[2].path, "../evil.txt");

    const fs::path destination = dir / "out/x";
    auto outcome = drain(engine.extract(extraction(archive, destination)));
    EXPECT_EQ(archiveError(outcome.error), ArchiveError::pathTraversalBlocked("../evil.txt"));
    EXPECT_TRUE(milestones(outcome.events).empty());  // progress may have come, no entry
    // Checks `out`, not just `out/x`: parent folders made for the destination must be gone as
    // well.
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_FALSE(stagingLeftIn(dir.path()));
}

TEST_F(SevenZipEngineTest, LinksAlreadyInTheDestinationLeadNothingOutside) {
    writeFile(dir / "src/docs/report.txt", "from the archive");
    writeFile(dir / "src/docs/new/inner.txt", "from the archive");
    writeFile(dir / "src/plain.txt", "from the archive");
    // With folder entries 7zz writes through the link and then fails; without them it succeeds.
    make7z(dir / "folders.7z", dir / "src", {"docs", "plain.txt"});
    make7z(dir / "files.7z", dir / "src", {"docs/report.txt", "docs/new/inner.txt", "plain.txt"});
    // 7zz drops the ".." of a folder entry and makes the rest.
    fs::create_directories(dir / "dots/docs/deep");
    make7z(dir / "dots.7z", dir / "dots", {"docs/deep"});
    run7zz({"rn", "-spd", "--", (dir / "dots.7z").native(), "docs/deep", "../docs/deep"}, dir.path());
    const fs::path elsewhere = dir / "elsewhere";
    // Has the name that docs/report.txt would get if it were written through the link, so a leak
    // would show as changed content.
    writeFile(elsewhere / "report.txt", "the user's own");

    // `link` is the text of the link placed at `out/docs`. The relative form is resolved from
    // `out`, so "../elsewhere" and the absolute path lead to the same folder.
    struct Case {
        fs::path archive;
        fs::path link;
    };
    for (const Case& c : {Case{dir / "folders.7z", "../elsewhere"}, Case{dir / "files.7z", elsewhere},
                          Case{dir / "dots.7z", "../elsewhere"}}) {
        SCOPED_TRACE(c.archive.native());
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        fs::create_directory_symlink(c.link, out / "docs");
        std::string firstInDocs;
        for (const ArchiveEntry& entry : engine.list(c.archive, std::nullopt)) {
            // The error is expected to name the first listed entry that lies below `docs`. The
            // plain entry "docs" has no slash and does not count, and searching anywhere in the
            // path also finds "../docs/deep".
            if (firstInDocs.empty() && entry.path.find("docs/") != std::string::npos) firstInDocs = entry.path;
        }

        auto outcome = drain(engine.extract(extraction(c.archive, out)));
        EXPECT_EQ(archiveError(outcome.error), ArchiveError::pathTraversalBlocked(firstInDocs));
        EXPECT_TRUE(milestones(outcome.events).empty());
        EXPECT_EQ(namesIn(elsewhere), std::set<std::string>{"report.txt"});
        EXPECT_EQ(readFile(elsewhere / "report.txt"), "the user's own");
        // The user's link is the one thing left: plain.txt, which was harmless in itself, must not
        // have stayed behind either.
        EXPECT_EQ(namesIn(out), std::set<std::string>{"docs"});
        EXPECT_TRUE(fs::is_symlink(out / "docs"));
    }

    // A link that stays inside is followed as before.
    const fs::path out = dir / "inside";
    fs::create_directories(out / "real");
    // Leads to a folder inside the destination, so the files arrive in `out/real` and the link
    // stays.
    fs::create_directory_symlink("real", out / "docs");
    ASSERT_FALSE(drain(engine.extract(extraction(dir / "files.7z", out))).error);
    EXPECT_EQ(readFile(out / "real/report.txt"), "from the archive");
    EXPECT_EQ(readFile(out / "real/new/inner.txt"), "from the archive");
    EXPECT_EQ(readFile(out / "plain.txt"), "from the archive");
    EXPECT_TRUE(fs::is_symlink(out / "docs"));
}

// 7zz writes into a private folder while the paths are checked: a link that appears in the
// destination meanwhile, or a chain of the archive's own links, leads nothing outside.
TEST_F(SevenZipEngineTest, LateLinksAndTheArchivesOwnLinksLeadNothingOutside) {
    writeFile(dir / "src/docs/report.txt", "from the archive");
    make7z(dir / "docs.7z", dir / "src", {"docs"});
    const fs::path elsewhere = dir / "elsewhere";
    writeFile(elsewhere / "report.txt", "the user's own");
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // The program makes the link just before it extracts, as another process could.
    const fs::path wrapper = dir / "late-link-7zz";
    // The link is made when the `x` command starts, while every other command goes straight to the
    // real program. When the test asks for the extraction the destination is still empty, so a
    // check at that moment alone would find no link.
    writeFile(wrapper, "#!/bin/sh\nif [ \"$1\" = x ]; then ln -s " + test::shellQuoted(elsewhere) + " " +
                           test::shellQuoted(out / "docs") + "; fi\nexec " + test::shellQuoted(sevenZip) +
                           " \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    SevenZipEngine late{wrapper};
    auto outcome =
        drain(late.extract(extraction(dir / "docs.7z", out, std::nullopt, ExtractionRequest::OverwriteMode::overwrite)));
    EXPECT_EQ(archiveError(outcome.error), ArchiveError::pathTraversalBlocked("docs/report.txt"));
    EXPECT_EQ(namesIn(elsewhere), std::set<std::string>{"report.txt"});
    EXPECT_EQ(readFile(elsewhere / "report.txt"), "the user's own");
    // `docs` here is the link the wrapper made. The rollback leaves it in place, as the engine did
    // not create it.
    EXPECT_EQ(namesIn(out), std::set<std::string>{"docs"});

    fs::create_directories(dir / "chain/d");
    fs::create_symlink(".", dir / "chain/d/l0");
    // Read as text from `d`, l0/../../x is just x inside the destination. Followed on disk, l0 is
    // `d` itself, the first ".." is chain-out and the second is the folder above it, so the link
    // ends at `x` beside the destination.
    fs::create_symlink("l0/../../x", dir / "chain/d/a");
    writeFile(dir / "chain/f", "through the links");
    make7z(dir / "chain.7z", dir / "chain", {"d", "f"}, {"-snl"});
    // Renamed to d/a/f, the file would have to be written through that link.
    run7zz({"rn", "-spd", "--", (dir / "chain.7z").native(), "f", "d/a/f"}, dir.path());
    outcome = drain(engine.extract(extraction(dir / "chain.7z", dir / "chain-out")));
    EXPECT_EQ(archiveError(outcome.error), ArchiveError::pathTraversalBlocked("d/a"));
    EXPECT_FALSE(fs::exists(dir / "chain-out"));
    EXPECT_FALSE(fs::exists(dir / "x"));

    // 7zz reads "z -> l0/.." as text; through the destination's own "l0 -> ." it leads
    // outside. What was already moved in goes again.
    fs::create_directories(dir / "through");
    fs::create_symlink("l0/..", dir / "through/z");
    writeFile(dir / "through/docs/report.txt", "from the archive");
    make7z(dir / "through.7z", dir / "through", {"docs", "z"}, {"-snl"});
    const fs::path existing = dir / "existing";
    fs::create_directories(existing);
    // With this link in place, l0 is `existing` itself and l0/.. is its parent, while the text
    // alone gives `existing`.
    fs::create_symlink(".", existing / "l0");
    outcome = drain(engine.extract(extraction(dir / "through.7z", existing)));
    EXPECT_EQ(archiveError(outcome.error), ArchiveError::pathTraversalBlocked("z"));
    // `docs` from the archive must be gone again after the refusal of `z`.
    EXPECT_EQ(namesIn(existing), std::set<std::string>{"l0"});
}

TEST_F(SevenZipEngineTest, WildcardsInArchiveAndDestinationNamesAreLiteral) {
    // Taken as a pattern, this name would also match xa.7z, made below with a different file
    // inside, and other.txt would turn up in the results.
    makeDocs(dir / "x*.7z");
    writeFile(dir / "other/other.txt", "other");
    make7z(dir / "xa.7z", dir / "other", {"other.txt"});

    EXPECT_EQ(paths(engine.list(dir / "x*.7z", std::nullopt)),
              (Strings{"docs", "docs/empty", "docs/a.txt", "docs/b.txt", "docs/link"}));
    // 7zz gives an asterisk in an output folder a meaning of its own, so the folder must be found
    // afterwards under the literal name "d*".
    ASSERT_FALSE(drain(engine.extract(extraction(dir / "x*.7z", dir / "d*"))).error);
    EXPECT_EQ(namesIn(dir / "d*"),
              (std::set<std::string>{"docs", "docs/empty", "docs/a.txt", "docs/b.txt", "docs/link"}));
}

TEST_F(SevenZipEngineTest, SourceNamesNeverActAsSwitchesListsOrPatterns) {
    const fs::path folder = dir / "scratch";
    // Each file contains its own name, so the content shows which file was packed. As a switch,
    // -sdel would delete the sources; as a pattern, k* would also take in `kk`.
    for (const char* name : {"-sdel", "@x", "k*", "kk", "other", "报告.txt"}) writeFile(folder / name, name);
    writeFile(folder / "x", "other\n");  // what "@x" would read as a list file

    CompressionRequest request;
    request.sourceURLs = {folder / "-sdel", folder / "@x", folder / "k*", folder / "报告.txt"};
    request.destinationURL = dir / "names.7z";
    request.format = FormatType::sevenZ;
    ASSERT_FALSE(drain(engine.compress(request)).error);

    // All seven files are still there, so "-sdel" did not act as a switch.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"-sdel", "@x", "k*", "kk", "other", "x", "报告.txt"}));
    EXPECT_EQ(paths(engine.list(dir / "names.7z", std::nullopt)), (Strings{"-sdel", "@x", "k*", "报告.txt"}));
    ASSERT_FALSE(drain(engine.extract(extraction(dir / "names.7z", dir / "back"))).error);
    EXPECT_EQ(readFile(dir / "back/报告.txt"), "报告.txt");
    EXPECT_EQ(readFile(dir / "back/-sdel"), "-sdel");
}

TEST_F(SevenZipEngineTest, CompressesWithProgressAndEncryptedNames) {
    writeFile(dir / "src/photos/a.bin", randomBytes(300000, 2));
    writeFile(dir / "src/photos/.DS_Store", "junk");
    writeFile(dir / "src/notes.txt", std::string(1000, 'n'));

    CompressionRequest request;
    request.sourceURLs = {dir / "src/photos", dir / "src/notes.txt"};
    request.destinationURL = dir / "out.7z";
    request.format = FormatType::sevenZ;
    request.compressionLevel = 1;
    request.password = "pw";
    request.skipJunkFiles = true;  // not read by this engine
    auto outcome = drain(engine.compress(request));
    ASSERT_FALSE(outcome.error);
    ASSERT_GE(outcome.events.size(), 2u);
    EXPECT_EQ(outcome.events.front(), CompressionProgress::starting());
    EXPECT_EQ(outcome.events.back(), CompressionProgress::completed());
    // The first and last events were checked above. Everything between them must be progress
    // against the full size of the sources: 300000 + 4 + 1000 = 301004 bytes, where the 4 are the
    // content of .DS_Store.
    for (std::size_t i = 1; i + 1 < outcome.events.size(); ++i) {
        const auto* progress = outcome.events[i].as<CompressionProgress::Progress>();
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->totalBytes, 300000 + 4 + 1000);
    }

    EXPECT_EQ(listError(engine, dir / "out.7z", std::nullopt), ArchiveError::passwordRequired());
    EXPECT_EQ(paths(engine.list(dir / "out.7z", "pw")),
              (Strings{"photos", "notes.txt", "photos/.DS_Store", "photos/a.bin"}));

    // The same request is used again, still with its password and level, for a format that holds a
    // single file.
    request.sourceURLs = {dir / "src/notes.txt"};
    request.destinationURL = dir / "notes.txt.gz";
    request.format = FormatType::gzip;
    ASSERT_FALSE(drain(engine.compress(request)).error);
    // Unpacked in another folder, so the file read afterwards cannot be the original in `src`.
    run7zz({"x", "-bso0", "-p-", "-spd", "--", (dir / "notes.txt.gz").native()}, dir / "src/photos");
    EXPECT_EQ(readFile(dir / "src/photos/notes.txt"), std::string(1000, 'n'));
}

TEST_F(SevenZipEngineTest, TheArchiveLandsAtExactlyTheRequestedPath) {
    writeFile(dir / "src/notes.txt", std::string(1000, 'n'));
    for (FormatType format : {FormatType::sevenZ, FormatType::gzip, FormatType::bzip2, FormatType::xz}) {
        CompressionRequest request;
        request.sourceURLs = {dir / "src/notes.txt"};
        SCOPED_TRACE(rawValue(format));
        // The name has no extension on purpose. 7zz by default adds one to such a name, so
        // "backup" could come out as "backup.7z"; the folder must hold exactly "backup"
        // afterwards. Each format has its own folder, so leftovers of one do not show up in
        // another.
        request.destinationURL = dir / "out" / std::string(rawValue(format)) / "backup";
        request.format = format;
        fs::create_directories(request.destinationURL.parent_path());
        ASSERT_FALSE(drain(engine.compress(request)).error);
        EXPECT_EQ(namesIn(request.destinationURL.parent_path()), std::set<std::string>{"backup"});
    }
}

TEST_F(SevenZipEngineTest, CompressionRefusesBeforeRunning) {
    CompressionRequest request;
    // The source is missing too, but the format is reported: it is checked before the sources.
    // With the format changed to xz, the same request then fails on the source.
    request.sourceURLs = {dir / "missing"};
    request.destinationURL = dir / "out.7z";
    request.format = FormatType::zip;
    auto zip = drain(engine.compress(request));
    EXPECT_EQ(archiveError(zip.error), ArchiveError::unsupportedFormat(FormatType::zip));
    EXPECT_TRUE(zip.events.empty());

    request.format = FormatType::xz;
    auto missing = drain(engine.compress(request));
    EXPECT_EQ(archiveError(missing.error), ArchiveError::fileNotFound(dir / "missing"));
    EXPECT_TRUE(missing.events.empty());

    SevenZipEngine without{fs::path(dir / "no-such-7zz")};
    writeFile(dir / "file", "x");
    request.sourceURLs = {dir / "file"};
    auto unlaunched = drain(without.compress(request));
    EXPECT_EQ(archiveError(unlaunched.error), ArchiveError::fileNotFound(dir / "no-such-7zz"));
    // A program that cannot be launched is noticed after the request was accepted, so unlike the
    // two refusals above this one comes after `starting`.
    EXPECT_EQ(unlaunched.events, std::vector<CompressionProgress>{CompressionProgress::starting()});
}

// The archive is written beside its destination and put in place only when complete.
TEST_F(SevenZipEngineTest, AFailedOrCancelledCompressionKeepsTheOldFileAndLeavesNothing) {
    writeFile(dir / "src/a.txt", "a");
    writeFile(dir / "src/b.txt", "b");
    writeFile(dir / "src/big.bin", randomBytes(16 << 20, 4));
    const fs::path destination = dir / "out/backup.xz";
    writeFile(destination, "the user's old archive");

    CompressionRequest twoForOneStream;  // xz holds one file: 7zz refuses two
    twoForOneStream.sourceURLs = {dir / "src/a.txt", dir / "src/b.txt"};
    twoForOneStream.destinationURL = destination;
    twoForOneStream.format = FormatType::xz;
    EXPECT_TRUE(drain(engine.compress(twoForOneStream)).error);

    CompressionRequest slow;
    slow.sourceURLs = {dir / "src/big.bin"};
    slow.destinationURL = destination;
    slow.format = FormatType::sevenZ;
    slow.compressionLevel = 9;
    {
        // An engine of its own, so the end of the block destroys it and thereby waits for the
        // cancelled run before the folder is examined.
        SevenZipEngine local{sevenZip};
        CompressionStream stream = local.compress(slow);
        // Waiting for the first progress makes the cancel hit a compression that is under way. The
        // large random file at level 9 keeps it busy long enough.
        while (auto event = stream.next()) {
            if (event->is<CompressionProgress::Progress>()) break;
        }
        stream.cancel();
    }  // the engine waits for its work to end
    EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{"backup.xz"});
    EXPECT_EQ(readFile(destination), "the user's old archive");

    // The failed request with one source less succeeds and replaces the old file, so the earlier
    // failure came from the second source and not from the destination.
    CompressionRequest one = twoForOneStream;
    one.sourceURLs = {dir / "src/a.txt"};
    ASSERT_FALSE(drain(engine.compress(one)).error);
    EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{"backup.xz"});
    EXPECT_NE(readFile(destination), "the user's old archive");
}

TEST_F(SevenZipEngineTest, ThePasswordNeverAppearsInTheCommandLine) {
    const fs::path archive = makeDocs(dir / "secret.7z", {"-mhe=on", "-phunter 2"});
    struct Case {
        std::string command;
        std::function<void(SevenZipEngine&)> work;
    };
    const std::vector<Case> cases = {
        {"l", [&](SevenZipEngine& e) { EXPECT_EQ(e.list(archive, "hunter 2").size(), 5u); }},
        {"x", [&](SevenZipEngine& e) { EXPECT_FALSE(drain(e.extract(extraction(archive, dir / "x-out", "hunter 2"))).error); }},
        {"a",
         [&](SevenZipEngine& e) {
             CompressionRequest request;
             request.sourceURLs = {dir / "src/docs"};
             request.destinationURL = dir / "again.7z";
             request.format = FormatType::sevenZ;
             request.password = "hunter 2";
             EXPECT_FALSE(drain(e.compress(request)).error);
         }},
    };
    for (const Case& c : cases) {
        TempDir standInDir;
        StandIn standIn(standInDir.path(), c.command, StandIn::Mode::hold);
        SevenZipEngine held{standIn.program()};
        // The engine's call blocks while the program is held, so it runs on a thread and the
        // command line is read from here in the meantime.
        std::thread worker([&] { c.work(held); });
        std::string line;
        // An exception must not skip the release and the join below: destroying a thread that was
        // not joined ends the whole test program. `line` then stays empty and the first check
        // after the join fails.
        try {
            line = commandLine(standIn.waitForPid());
        } catch (...) {
        }
        standIn.release();
        worker.join();
        // Shows that the line really is that of the running command. Without this an empty line
        // would pass the next check.
        EXPECT_NE(line.find(" -spd -- "), std::string::npos) << line;
        EXPECT_EQ(line.find("hunter"), std::string::npos) << line;
    }
    // The archive made by the "a" case opens with the password, so 7zz did receive it by another
    // way than the command line.
    EXPECT_EQ(engine.list(dir / "again.7z", "hunter 2").size(), 5u);
}

TEST_F(SevenZipEngineTest, CancellingThePreListEndsAsCancelled) {
    const fs::path archive = makeDocs(dir / "docs.7z");
    StandIn standIn(dir.path(), "l", StandIn::Mode::stall);
    {
        SevenZipEngine stalled{standIn.program()};
        std::stop_source stop;
        std::exception_ptr error;
        std::thread worker([&] {
            try {
                stalled.list(archive, std::nullopt, stop.get_token());
            } catch (...) {
                error = std::current_exception();
            }
        });
        try {
            standIn.waitForPid();
        } catch (...) {
        }
        stop.request_stop();
        worker.join();
        EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    }

    const fs::path destination = dir / "never";
    pid_t pid = 0;
    {
        SevenZipEngine stalled{standIn.program()};
        ExtractionStream stream = stalled.extract(extraction(archive, destination));
        pid = standIn.waitForPid();
        stream.cancel();
    }  // the engine waits for its work to end
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(stagingLeftIn(dir.path()));
    // Signal 0 merely asks whether the process exists. A process that ended but was not reaped
    // still counts as existing, so -1 means that the engine has also collected it.
    EXPECT_EQ(::kill(pid, 0), -1);

    // The extraction's own body ends as cancelled, not as the program's exit status.
    {
        SevenZipEngine stalled{standIn.program()};
        std::stop_source stop;
        std::exception_ptr error;
        std::thread worker([&] {
            try {
                // Called directly with a stop token, without a stream in between, so the exception
                // that ends the body can be seen here.
                stalled.extractTask(extraction(archive, destination), stop.get_token(), [](ExtractionProgress) {});
            } catch (...) {
                error = std::current_exception();
            }
        });
        try {
            pid = standIn.waitForPid();
        } catch (...) {
        }
        stop.request_stop();
        worker.join();
        EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    }
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_FALSE(stagingLeftIn(dir.path()));
}

TEST_F(SevenZipEngineTest, ProgressArrivesWhileTheProgramRunsAndCancellingRollsBack) {
    // Incompressible data through a slow codec: long enough to watch the extraction run.
    writeFile(dir / "src/big.bin", randomBytes(16 << 20, 3));
    const fs::path archive = dir / "big.7z";
    make7z(archive, dir / "src", {"big.bin"}, {"-m0=BZip2"});

    const fs::path destination = dir / "out";
    {
        SevenZipEngine local{sevenZip};
        ExtractionStream stream = local.extract(extraction(archive, destination));
        std::optional<ExtractionProgress> first;
        // Other events may come first; the loop goes on until real progress shows that the
        // extraction is running.
        while (auto event = stream.next()) {
            if (event->is<ExtractionProgress::Progress>()) {
                first = event;
                break;
            }
        }
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(sevenZipChildRunning());
        // Against the archive's size while the listing runs, the entries' once it is through.
        const std::int64_t total = first->as<ExtractionProgress::Progress>()->totalBytes;
        EXPECT_TRUE(total == static_cast<std::int64_t>(fs::file_size(archive)) || total == 16 << 20) << total;
        stream.cancel();
    }  // the engine waits for its work to end
    EXPECT_FALSE(fs::exists(destination));
}

// Entries are reported completed as 7zz gets past them, not all at the end: here 7zz stays
// at its second item until let go.
TEST_F(SevenZipEngineTest, EntriesAreCompletedWhile7zzRuns) {
    const fs::path archive = makeDocs(dir / "docs.7z");
    const std::vector<ArchiveEntry> entries = engine.list(archive, std::nullopt);
    ASSERT_EQ(entries.size(), 5u);
    // The text has the shape of a 7zz progress line with percentage, item count and current path.
    // It names entries[2], so entries 0 and 1 count as passed while nothing has been unpacked yet.
    StandIn standIn(dir.path(), "x", StandIn::Mode::hold, " 40% 2 - " + entries[2].path);
    SevenZipEngine held{standIn.program()};
    ExtractionStream stream = held.extract(extraction(archive, dir / "out"));
    standIn.waitForPid();
    std::vector<ExtractionProgress> early;
    {
        // If the entries were held back until the end, next() would block for good. The release
        // after 30 seconds turns that into a failed check on the `hold` file.
        Deadline deadline(std::chrono::seconds(30), [&] { standIn.release(); });
        while (auto event = stream.next()) {
            early.push_back(*event);
            // Three milestones are `starting` and the first two entries, which is as much as can
            // come while the program is held.
            if (milestones(early).size() == 3) break;
        }
    }
    EXPECT_TRUE(fs::exists(dir / "hold")) << "the entries waited for the end";
    EXPECT_EQ(milestones(early), (std::vector<ExtractionProgress>{ExtractionProgress::starting(5),
                                                                  ExtractionProgress::entryCompleted(entries[0].path),
                                                                  ExtractionProgress::entryCompleted(entries[1].path)}));
    // Without this the program would stay in its loop and draining the stream would not end.
    standIn.release();
    Outcome<ExtractionProgress> rest = drain(std::move(stream));
    ASSERT_FALSE(rest.error);
    std::vector<ExtractionProgress> expected;
    // Starts at 2: the entries reported early must not be reported a second time.
    for (std::size_t i = 2; i < entries.size(); ++i) expected.push_back(ExtractionProgress::entryCompleted(entries[i].path));
    expected.push_back(ExtractionProgress::completed());
    EXPECT_EQ(milestones(rest.events), expected);
    EXPECT_EQ(readFile(dir / "out/docs/b.txt"), "second file\n");
}

// The listing never holds back progress: with the listing stuck, progress still flows from
// 7zz's percentages, against the archive's size; `starting` and the real totals follow once the
// listing is through, and a cancel meanwhile rolls everything back.
TEST_F(SevenZipEngineTest, ProgressDoesNotWaitForTheListing) {
    // Any size does: with the listing held, the run cannot end before it is let go.
    writeFile(dir / "src/big.bin", randomBytes(1 << 20, 4));
    const fs::path archive = dir / "big.7z";
    make7z(archive, dir / "src", {"big.bin"}, {"-mx1"});
    const auto archiveBytes = static_cast<std::int64_t>(fs::file_size(archive));

    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "released");
        const fs::path destination = dir / (cancel ? "cancelled" : "released");
        // The second round needs a fresh folder because mkfifo fails on the FIFO of the first.
        fs::remove_all(dir / "stand-in");
        fs::create_directories(dir / "stand-in");
        StandIn standIn(dir / "stand-in", "l", StandIn::Mode::hold);
        pid_t listing = 0;
        Outcome<ExtractionProgress> outcome;
        {
            SevenZipEngine held{standIn.program()};
            ExtractionStream stream = held.extract(extraction(archive, destination));
            listing = standIn.waitForPid();
            std::optional<ExtractionProgress> first;
            {
                // Without progress the listing is let go after 30 s: a failure, not a hang.
                Deadline deadline(std::chrono::seconds(30), [&] { standIn.release(); });
                first = stream.next();
            }
            // Looked up before anything below releases the listing, so the file is missing just
            // when the deadline had to step in.
            const bool listingHeld = fs::exists(dir / "stand-in/hold");
            ASSERT_TRUE(first.has_value());
            EXPECT_TRUE(listingHeld) << "the first event waited for the listing";
            const auto* progress = first->as<ExtractionProgress::Progress>();
            ASSERT_NE(progress, nullptr);
            EXPECT_EQ(progress->totalBytes, archiveBytes);
            if (cancel) {
                // The listing is not released here. The cancel itself has to end the held process,
                // which the pid check after the block confirms.
                stream.cancel();
            } else {
                standIn.release();
                outcome = drain(std::move(stream));
            }
        }  // the engine waits for its work to end
        EXPECT_EQ(::kill(listing, 0), -1);
        if (cancel) {
            EXPECT_FALSE(fs::exists(destination));
            EXPECT_FALSE(stagingLeftIn(dir.path()));
            continue;
        }
        ASSERT_FALSE(outcome.error);
        EXPECT_EQ(milestones(outcome.events),
                  (std::vector<ExtractionProgress>{ExtractionProgress::starting(1),
                                                   ExtractionProgress::entryCompleted("big.bin"),
                                                   ExtractionProgress::completed()}));
        // The total changes from the archive's size to that of the entries during the run, so byte
        // counts cannot be compared across events. The share can: if half was reported against the
        // archive, the next event against 1048576 bytes must show at least 524288 completed.
        double fraction = 0;
        std::int64_t lastTotal = 0;
        for (const ExtractionProgress& event : outcome.events) {
            const auto* progress = event.as<ExtractionProgress::Progress>();
            if (!progress) continue;
            const double now = double(progress->completedBytes) / double(progress->totalBytes);
            EXPECT_GE(now, fraction);
            EXPECT_LE(now, 1.0);
            fraction = now;
            lastTotal = progress->totalBytes;
        }
        // The last progress event must already count against the real size of the entry, 1 << 20 =
        // 1048576 bytes.
        EXPECT_EQ(lastTotal, 1 << 20);
        EXPECT_EQ(readFile(destination / "big.bin").size(), 1u << 20);
    }
}

}  // namespace
}  // namespace kavo
