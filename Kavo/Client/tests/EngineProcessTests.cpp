// The client with the real kavo-engine program and its real engines.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "ArchiveFixtures.h"
#include "LogLines.h"
#include "MemoryCap.h"
#include "XPCConnectionProvider.h"
#include "XPCEngineProxy.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const fs::path kEngineProgram = KAVO_ENGINE_PROGRAM;
const fs::path kContents = KAVO_CONTENTS_FOLDER;

void sh(const std::string& command) { ASSERT_EQ(test::run(command), 0) << command; }
std::string q(const fs::path& path) { return test::shellQuoted(path); }

struct EngineProcessTest : ::testing::Test {
    TempDir dir;
    test::LogLines log;
    std::mutex pidsMutex;
    std::vector<pid_t> pids;
    std::shared_ptr<XPCConnectionProvider> provider;
    std::unique_ptr<XPCEngineProxy> engine;

    void SetUp() override { start(kEngineProgram); }
    void start(const fs::path& program, const fs::path& contents = kContents,
               std::chrono::milliseconds quitTimeout = std::chrono::seconds(10)) {
        engine.reset();
        provider.reset();
        XPCConnectionProvider::Options options;
        options.launcher = [this, program] {
            EngineHandle handle = EngineProcess::spawn(program);
            std::lock_guard lock(pidsMutex);
            pids.push_back(handle.pid);
            return handle;
        };
        options.contentsFolder = contents;
        options.locateContentsFolder = false;
        options.log = log.sink();
        options.quitTimeout = quitTimeout;
        provider = std::make_shared<XPCConnectionProvider>(options);
        engine = std::make_unique<XPCEngineProxy>(provider);
    }
    pid_t pid(std::size_t i) {
        std::lock_guard lock(pidsMutex);
        return pids.at(i);
    }

    // A small tree, and the same tree as a zip, a 7z and a RAR.
    fs::path docs() {
        test::writeFile(dir / "src/docs/a.txt", "alpha");
        test::writeFile(dir / "src/docs/sub/b.txt", std::string(10000, 'b'));
        test::writeFile(dir / "src/docs/报告.txt", "中文");
        return dir / "src";
    }
    ExtractionRequest extraction(const fs::path& archive, const fs::path& destination) {
        ExtractionRequest request;
        request.sourceURL = archive;
        request.destinationURL = destination;
        request.overwriteMode = ExtractionRequest::OverwriteMode::overwrite;
        return request;
    }
    static std::pair<std::vector<ExtractionProgress>, std::optional<ArchiveError>> drain(ExtractionStream& stream) {
        std::vector<ExtractionProgress> events;
        try {
            while (auto event = stream.next()) events.push_back(*event);
        } catch (const ArchiveError& e) {
            return {events, e};
        }
        return {events, std::nullopt};
    }
    // The engine's peak resident memory so far, in bytes.
    std::uint64_t peakMemory(pid_t process) {
        std::ifstream status("/proc/" + std::to_string(process) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
        }
        ADD_FAILURE() << "no VmHWM for " << process;
        return 0;
    }
    // The engine program behind a shell that lowers its data limit to `kib` first.
    fs::path cappedEngine(std::uint64_t kib) {
        fs::path wrapper = dir / "capped-engine";
        test::writeFile(wrapper, "#!/bin/sh\nulimit -d " + std::to_string(kib) + "\nexec " + q(kEngineProgram) + " \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        return wrapper;
    }
    // A tar.xz of one small file whose stream asks for a 1 GiB dictionary, which the decoder
    // allocates whole, although the data was compressed with 1 MiB.
    fs::path hugeDictionaryTarXz() {
        test::writeArchive(dir / "small.tar", test::archiveFormat("pax"), {test::file("a.txt", "alpha")});
        fs::path archive = dir / "huge-dictionary.tar.xz";
        sh("xz --check=crc32 --lzma2=dict=1MiB -c " + q(dir / "small.tar") + " > " + q(archive));
        std::string bytes = test::readFile(archive);
        // The block header follows the 12-byte stream header: its LZMA2 filter flags are
        // 0x21, 1, the dictionary code (36: 1 GiB), and a CRC-32 closes it.
        const std::size_t size = (static_cast<unsigned char>(bytes[12]) + 1) * 4;
        std::string header = bytes.substr(12, size);
        std::size_t filter = header.find(std::string("\x21\x01", 2));
        EXPECT_NE(filter, std::string::npos);
        header[filter + 2] = 36;
        std::uint32_t crc = ~0u;
        for (std::size_t i = 0; i + 4 < size; ++i) {
            crc ^= static_cast<unsigned char>(header[i]);
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        crc = ~crc;
        for (int i = 0; i < 4; ++i) header[size - 4 + i] = static_cast<char>(crc >> (8 * i));
        bytes.replace(12, size, header);
        test::writeFile(archive, bytes);
        return archive;
    }

    // A zip holding one file of zeros, big enough that its extraction takes a while.
    fs::path bigZip() {
        fs::path archive = dir / "big.zip";
        sh("head -c 100M /dev/zero | 7zz a -bso0 -bsp0 -tzip -mx1 -sizeros.bin " + q(archive));
        return archive;
    }
};

TEST_F(EngineProcessTest, ListsAndExtractsAZipA7zAndARar) {
    fs::path src = docs();
    sh("cd " + q(src) + " && bsdtar --format zip -cf ../docs.zip docs");
    sh("cd " + q(src) + " && 7zz a -bso0 -bsp0 ../docs.7z docs");
    sh("cd " + q(src) + " && rar a -idq ../docs.rar docs");
    for (const char* name : {"docs.zip", "docs.7z", "docs.rar"}) {
        SCOPED_TRACE(name);
        std::set<std::string> listed;
        for (const auto& entry : engine->list(dir / name, std::nullopt)) listed.insert(entry.path);
        EXPECT_TRUE(listed.count("docs/sub/b.txt"));
        EXPECT_TRUE(listed.count("docs/报告.txt"));

        fs::path out = dir / (std::string("out-") + name);
        auto stream = engine->extract(extraction(dir / name, out));
        auto [events, error] = drain(stream);
        EXPECT_FALSE(error) << error->what();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), ExtractionProgress::completed());
        EXPECT_EQ(test::readFile(out / "docs/sub/b.txt"), std::string(10000, 'b'));
        EXPECT_EQ(test::readFile(out / "docs/报告.txt"), "中文");
    }
    EXPECT_EQ(pids.size(), 1u);  // one engine served them all
    EXPECT_TRUE(log.taken().empty());
}

TEST_F(EngineProcessTest, AKilledEngineEndsTheStreamAtOnceAndTheNextRequestStartsAFreshConfiguredOne) {
    fs::path big = bigZip();
    auto stream = engine->extract(extraction(big, dir / "big"));
    ASSERT_TRUE(stream.next().has_value());  // under way
    ASSERT_EQ(::kill(pid(0), SIGKILL), 0);
    auto [events, error] = drain(stream);
    EXPECT_EQ(error, ArchiveError::internalError("XPC 服务连接中断"));
    log.awaitLine("KavoEngine XPC 断连");

    // A 7z needs 7zz: it extracts only if the fresh engine was configured again.
    fs::path src = docs();
    sh("cd " + q(src) + " && 7zz a -bso0 -bsp0 ../docs.7z docs");
    auto next = engine->extract(extraction(dir / "docs.7z", dir / "again"));
    auto [nextEvents, nextError] = drain(next);
    EXPECT_FALSE(nextError) << nextError->what();
    EXPECT_EQ(test::readFile(dir / "again/docs/a.txt"), "alpha");
    EXPECT_EQ(pids.size(), 2u);
    EXPECT_NE(pid(0), pid(1));
}

TEST_F(EngineProcessTest, TheEngineExitsOnceTheApplicationHasGoneAndItsJobsAreDone) {
    fs::path big = bigZip();
    auto stream = engine->extract(extraction(big, dir / "big"));
    ASSERT_TRUE(stream.next().has_value());
    pid_t engineProcess = pid(0);
    // Closes the application's end and waits for the engine, which first finishes its job.
    engine.reset();
    provider.reset();
    EXPECT_EQ(fs::file_size(dir / "big/zeros.bin"), 100u << 20);
    EXPECT_EQ(::kill(engineProcess, 0), -1);  // exited and reaped
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(drain(stream).second, ArchiveError::internalError("XPC 服务连接中断"));
}

// The counterpart of the test above: a job that outlasts the quit deadline is cut short.
TEST_F(EngineProcessTest, QuittingKillsAnEngineWhoseJobsOutlastTheDeadline) {
    fs::path big = bigZip();
    start(kEngineProgram, kContents, std::chrono::milliseconds(1));
    auto stream = engine->extract(extraction(big, dir / "big"));
    ASSERT_TRUE(stream.next().has_value());
    pid_t engineProcess = pid(0);
    engine.reset();
    provider.reset();
    fs::path out = dir / "big/zeros.bin";
    EXPECT_FALSE(fs::exists(out) && fs::file_size(out) == 100u << 20);  // not waited for
    EXPECT_EQ(::kill(engineProcess, 0), -1);  // killed and reaped
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(drain(stream).second, ArchiveError::internalError("XPC 服务连接中断"));
}

// Measured from outside: once "cancelled" has arrived, the run's new destination is gone, so
// a retry into it cannot lose its output to the rollback of the run it replaces.
TEST_F(EngineProcessTest, ACancelIsAnsweredOnlyOnceTheNewDestinationIsGone) {
    fs::path zeros = dir / "zeros";
    sh("mkdir -p " + q(zeros) + " && head -c 100M /dev/zero > " + q(zeros / "zeros.bin"));
    struct Case {
        const char* name;
        std::string make;
    };
    const Case cases[] = {
        {"big.zip", "bsdtar --format zip -cf ../big.zip zeros.bin"},
        {"big.7z", "7zz a -bso0 -bsp0 -mx1 ../big.7z zeros.bin"},
        {"big.rar", "rar a -idq -m1 ../big.rar zeros.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sh("cd " + q(zeros) + " && " + c.make);
        fs::path out = dir / (std::string("out-") + c.name);
        auto stream = engine->extract(extraction(dir / c.name, out));
        ASSERT_TRUE(stream.next().has_value());  // under way
        stream.cancel();
        stream.waitUntilWorkEnded();  // the engine's answer
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(EngineProcessTest, AMissingEngineProgramFailsTheCallAtOnce) {
    start(dir / "no-such-engine");
    try {
        engine->list(dir / "a.zip", std::nullopt);
        ADD_FAILURE() << "listed";
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e, ArchiveError::internalError("无法启动 " + (dir / "no-such-engine").native() + ": No such file or directory"));
    }
    auto stream = engine->extract(extraction(dir / "a.zip", dir / "out"));
    EXPECT_TRUE(drain(stream).second.has_value());
}

// The whole stack against hostile and damaged archives, one engine for the whole set: it
// answers every request, writes nothing outside the destination, never damages the user's
// file there, and its memory stays under its bound, on a tiny nested gzip bomb too.
TEST_F(EngineProcessTest, HostileAndDamagedArchivesLeaveNothingOutsideAndNoUserFileDamaged) {
    using test::file;
    using test::symlink;
    fs::path src = docs();
    const std::string usersCopy = "the user's own copy";
    // `keep.txt` in the archive meets the user's keep.txt in the destination (overwrite mode).
    test::writeFile(src / "keep.txt", test::noise(200000));
    auto cut = [](const fs::path& archive, double share) {
        fs::resize_file(archive, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(archive)) * share));
    };
    auto damage = [](const fs::path& archive) {
        std::string bytes = test::readFile(archive);
        for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
        test::writeFile(archive, bytes);
    };
    struct Case {
        std::string name;
        std::function<void(const fs::path& archive)> make;
        bool fails = false;
        std::string destination = "dest";
    };
    std::vector<Case> cases{
        {"chain.tar",
         [](const fs::path& a) {
             test::writeArchive(a, test::archiveFormat("pax"),
                                {symlink("l0", "."), symlink("a", "l0/.."), file("a/pwned.txt", "x"),
                                 symlink("evil", "/tmp"), file("evil/kavo-pwned.txt", "x"), symlink("up", "../outside"),
                                 file("up/created.txt", "x"), file("ok.txt", "ok")});
         }},
        {"dotdot.zip",
         [](const fs::path& a) {
             test::writeArchive(a, test::archiveFormat("zip"),
                                {file("../escaped.txt", "x"), file("a/../../escaped2.txt", "x"), file("ok.txt", "ok")});
         }},
        {"dotdot.7z",
         [&](const fs::path& a) {
             sh("cd " + q(src) + " && 7zz a -bso0 -bsp0 " + q(a) + " docs && 7zz rn -bso0 -spd -- " + q(a) +
                " docs/a.txt ../escaped.txt");
         },
         true},  // refused whole
        {"dotdot.rar",
         [&](const fs::path& a) {
             sh("cd " + q(src) + " && rar a -idq " + q(a) + " docs && rar rn -idq " + q(a) + " docs/a.txt ../escaped.txt");
         }},
        {"x*.7z", [&](const fs::path& a) { sh("cd " + q(src) + " && 7zz a -bso0 -bsp0 " + q(a) + " docs"); }, false, "d*"},
        {"truncated.zip",
         [&](const fs::path& a) {
             sh("cd " + q(src) + " && bsdtar --format zip -cf " + q(a) + " docs keep.txt");
             cut(a, 0.6);
         },
         true},
        {"truncated.tar.gz",
         [&](const fs::path& a) {
             sh("cd " + q(src) + " && bsdtar -czf " + q(a) + " docs keep.txt");
             cut(a, 0.6);
         },
         true},
        {"damaged.7z",
         [&](const fs::path& a) {
             sh("cd " + q(src) + " && 7zz a -bso0 -bsp0 -mx1 " + q(a) + " keep.txt docs");
             damage(a);
         },
         true},
        {"truncated.rar",
         [&](const fs::path& a) {
             sh("cd " + q(src) + " && rar a -idq -m1 " + q(a) + " keep.txt docs");
             cut(a, 0.6);
         },
         true},
        {"nested.gz (a gzip of a gzip of 10 GB of zeros, under 1 KB)",
         [&](const fs::path& a) {
             fs::path member = a.parent_path() / "member.gz";
             sh("head -c 1M /dev/zero | gzip -9 > " + q(member));
             std::string one = test::readFile(member), all;
             for (int i = 0; i < 10000; ++i) all += one;
             fs::path inner = a.parent_path() / "inner";
             test::writeFile(inner, all);
             sh("gzip -9 -c " + q(inner) + " | gzip -9 > " + q(a) + " && rm " + q(inner) + " " + q(member));
             EXPECT_LT(fs::file_size(a), 1024u);
         }},
        {"recursive.gz (30 gzips deep: each layer decodes to another gzip, as a gzip that holds itself does)",
         [&](const fs::path& a) {
             test::writeFile(a, "x");
             for (int i = 0; i < 30; ++i) sh("gzip -9 -c " + q(a) + " > " + q(a) + ".next && mv " + q(a) + ".next " + q(a));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sandbox;
        test::writeFile(sandbox / "outside/victim.txt", "untouched");
        test::writeFile(sandbox / "dx/other.txt", "a name the wildcard would match");
        fs::path archive = sandbox / c.name.substr(0, c.name.find(' '));
        c.make(archive);
        fs::path destination = sandbox / c.destination;
        test::writeFile(destination / "keep.txt", usersCopy);
        auto before = test::snapshot(sandbox.path(), destination);

        auto stream = engine->extract(extraction(archive, destination));
        auto [events, error] = drain(stream);  // answered
        EXPECT_EQ(test::snapshot(sandbox.path(), destination), before);
        EXPECT_FALSE(fs::exists("/tmp/kavo-pwned.txt"));
        EXPECT_EQ(error.has_value(), c.fails) << (error ? error->what() : "no error");
        EXPECT_EQ(test::readFile(destination / "keep.txt"), usersCopy);
        if (c.name == "x*.7z") {
            EXPECT_EQ(test::readFile(destination / "docs/a.txt"), "alpha");
        }
    }
    EXPECT_EQ(pids.size(), 1u);  // the engine never went down
    if (MemoryCap::boundsThisBuild()) {
        const std::uint64_t physical =
            std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE));
        const std::uint64_t peak = peakMemory(pid(0));
        EXPECT_LT(peak, MemoryCap::forPhysicalMemory(physical));
        RecordProperty("enginePeakKiB", std::to_string(peak / 1024));
    }
}

// Local-time conversions are cheap only with TZ set; the engine sets it for itself and so
// for its 7zz children, unless the application's environment already names a zone.
TEST_F(EngineProcessTest, TheEngineAnd7zzRunInTheApplicationsZoneWithTZSet) {
    fs::path contents = dir / "contents";
    fs::path seen = dir / "tz.txt";
    test::writeFile(contents / "bin/7zz", "#!/bin/sh\nprintf %s \"${TZ-unset}\" > " + q(seen) + "\nexit 2\n");
    fs::permissions(contents / "bin/7zz", fs::perms::owner_all);
    test::writeFile(dir / "a.7z", std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(60, '\0'));
    const char* before = std::getenv("TZ");
    std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    for (const char* zone : {static_cast<const char*>(nullptr), "Asia/Shanghai"}) {
        SCOPED_TRACE(zone ? zone : "unset");
        start(kEngineProgram, contents);  // no engine yet, so no thread reads the environment
        zone ? ::setenv("TZ", zone, 1) : ::unsetenv("TZ");
        EXPECT_THROW(engine->list(dir / "a.7z", std::nullopt), ArchiveError);
        EXPECT_EQ(test::readFile(seen), zone ? zone : ":/etc/localtime");
    }
    start(kEngineProgram);
    saved ? ::setenv("TZ", saved->c_str(), 1) : ::unsetenv("TZ");
}

// One hostile file must not take the user's machine: the engine bounds its data memory from
// the machine's physical memory, and its 7zz children inherit the bound.
TEST_F(EngineProcessTest, TheEngineAndIts7zzRunUnderAMemoryBound) {
    fs::path contents = dir / "contents";
    fs::path seen = dir / "limit.txt";
    test::writeFile(contents / "bin/7zz", "#!/bin/sh\nulimit -d > " + q(seen) + "\nexit 2\n");
    fs::permissions(contents / "bin/7zz", fs::perms::owner_all);
    test::writeFile(dir / "a.7z", std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(60, '\0'));
    start(kEngineProgram, contents);
    EXPECT_THROW(engine->list(dir / "a.7z", std::nullopt), ArchiveError);
    const std::uint64_t physical = std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE));
    const std::string expected =
        MemoryCap::boundsThisBuild() ? std::to_string(MemoryCap::forPhysicalMemory(physical) / 1024) : "unlimited";
    EXPECT_EQ(test::readFile(seen), expected + "\n");
}

// A decoder that asks for more memory than the engine may have fails its request with a
// clear error; the engine serves on. The same archive fits under the engine's own bound.
TEST_F(EngineProcessTest, ADecoderThatNeedsMoreMemoryThanTheBoundFailsItsRequestAndTheEngineServesOn) {
    if (!MemoryCap::boundsThisBuild()) GTEST_SKIP() << "the engine sets no bound under a sanitizer";
    fs::path archive = hugeDictionaryTarXz();
    test::writeArchive(dir / "small.zip", test::archiveFormat("zip"), {test::file("b.txt", "beta")});
    constexpr std::uint64_t lowered = 256 << 20;
    start(cappedEngine(lowered / 1024));
    auto failing = engine->extract(extraction(archive, dir / "capped"));
    auto [events, error] = drain(failing);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ArchiveError::Kind::internalError) << error->what();
    EXPECT_NE(error->text().find("allocate memory"), std::string::npos) << error->what();
    EXPECT_FALSE(fs::exists(dir / "capped"));
    auto next = engine->extract(extraction(dir / "small.zip", dir / "next"));
    EXPECT_FALSE(drain(next).second);
    EXPECT_EQ(test::readFile(dir / "next/b.txt"), "beta");
    EXPECT_EQ(pids.size(), 1u);
    const std::uint64_t cappedPeak = peakMemory(pid(0));
    EXPECT_LT(cappedPeak, lowered);
    RecordProperty("cappedEnginePeakKiB", std::to_string(cappedPeak / 1024));

    start(kEngineProgram);
    auto fitting = engine->extract(extraction(archive, dir / "fits"));
    EXPECT_FALSE(drain(fitting).second);
    EXPECT_EQ(test::readFile(dir / "fits/a.txt"), "alpha");
    RecordProperty("enginePeakKiB", std::to_string(peakMemory(pid(1)) / 1024));
}

// The CPU time a process has used so far, in clock ticks.
std::uint64_t cpuTicks(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    std::uint64_t ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stoull(field);  // utime, stime
    }
    return ticks;
}

std::size_t filesBelow(const fs::path& root) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) ++count;
    }
    return count;
}

// An archive of many empty files and a reader that stops taking events. The engine is held
// back instead of piling the events up in either process; when the reader goes on, every
// entry event arrives once, in archive order; and a cancel gets through while everything on
// the way is full. (KAVO_MANY_ENTRIES sets the size, to measure a big archive by hand.)
TEST_F(EngineProcessTest, AReaderThatStopsTakingEventsHoldsTheEngineBack) {
    const char* sized = std::getenv("KAVO_MANY_ENTRIES");
    const int entries = sized ? std::atoi(sized) : 24000;
    auto name = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "d%03d/f%07d", i / 1000, i);
        return std::string(text);
    };
    fs::path tar = dir / "many.tar";
    sh("python3 -c 'import sys, tarfile\n"
       "with tarfile.open(sys.argv[1], \"w\", format=tarfile.PAX_FORMAT) as t:\n"
       "    for i in range(int(sys.argv[2])): t.addfile(tarfile.TarInfo(\"d%03d/f%07d\" % (i // 1000, i)))\n' " +
       q(tar) + " " + std::to_string(entries));

    struct Case {
        const char* name;
        bool cancel;
    };
    for (const Case& c : {Case{"the reader goes on", false}, Case{"the reader cancels", true}}) {
        SCOPED_TRACE(c.name);
        const std::uint64_t clientBefore = peakMemory(::getpid());
        fs::path out = dir / (std::string("out-") + (c.cancel ? "cancel" : "read"));
        auto stream = engine->extract(extraction(tar, out));
        auto first = stream.next();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(*first, ExtractionProgress::starting(entries));

        // Until the engine has come to rest: no CPU time used and no file written for a while.
        const pid_t engineProcess = pid(0);
        std::pair<std::uint64_t, std::size_t> last{~0ull, 0};
        for (int still = 0; still < 5;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::pair now{cpuTicks(engineProcess), filesBelow(out)};
            still = now == last ? still + 1 : 0;
            last = now;
        }
        const std::size_t written = last.second;
        const std::uint64_t enginePeak = peakMemory(engineProcess), clientPeak = peakMemory(::getpid());
        const std::string figure = c.cancel ? "cancel" : "read";
        RecordProperty(figure + "WrittenWhileHeld", std::to_string(written));
        RecordProperty(figure + "EnginePeakKiB", std::to_string(enginePeak / 1024));
        RecordProperty(figure + "ClientPeakKiB", std::to_string(clientPeak / 1024));
        RecordProperty(figure + "ClientGrowthKiB", std::to_string((clientPeak - clientBefore) / 1024));
        EXPECT_LT(written, static_cast<std::size_t>(entries) / 2);

        if (c.cancel) {
            const auto asked = std::chrono::steady_clock::now();
            stream.cancel();
            stream.waitUntilWorkEnded();
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        auto [events, error] = drain(stream);
        EXPECT_FALSE(error) << error->what();
        int started = 0, completed = 0;
        for (const auto& event : events) {
            if (auto* e = std::get_if<ExtractionProgress::EntryStarted>(&event.value)) {
                ASSERT_EQ(started, completed);
                ASSERT_EQ(e->path, name(started++));
            } else if (auto* e = std::get_if<ExtractionProgress::EntryCompleted>(&event.value)) {
                ASSERT_EQ(e->path, name(completed++));
            }
        }
        EXPECT_EQ(completed, entries);
        EXPECT_EQ(events.back(), ExtractionProgress::completed());
        EXPECT_EQ(filesBelow(out), static_cast<std::size_t>(entries));
    }
    EXPECT_TRUE(log.taken().empty());
}

TEST(EngineProgram, RefusesAnyOtherCommandLine) {
    for (const char* arguments : {"", "--ipc-fd=", "--ipc-fd=x", "--ipc-fd=3 extra", "--fd=3", "--ipc-fd=-1", "--ipc-fd=99"}) {
        SCOPED_TRACE(arguments);
        std::string command = test::shellQuoted(kEngineProgram) + " " + arguments + " </dev/null 2>/dev/null";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

}  // namespace
}  // namespace kavo
