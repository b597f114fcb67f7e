/*
 * Checks that two system failures, a full destination disk and a source that cannot be read, come
 * out of the engines as the matching ArchiveError kind. For the full disk, the archives are made
 * in an ordinary temporary folder and the engines then run in a forked child that sees a 1 MiB
 * tmpfs at the destination. The child's results come back through a pipe as one string, which the
 * parent compares with the expected lines. The unreadable source is tested in the test process
 * itself.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ArchiveFixtures.h"
#include "LibarchiveEngine.h"
#include "RarEngine.h"
#include "SevenZipEngine.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs `work` in a child process with a small tmpfs of its own mounted at `mountPoint`, in a
// private mount namespace, and returns what it wrote. Nothing of the machine's disks fills up.
std::string withSmallDisk(const fs::path& mountPoint, const std::function<std::string()>& work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string out;
        // The order counts: first a mount namespace of the child's own, then all mounts below /
        // made private, since shared ones would pass the tmpfs on to the machine, and only then
        // the tmpfs itself. The chain stops at the first step that fails, and its errno goes into
        // the message.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("kavo-small", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) {
            out = std::string("no private tmpfs: ") + std::strerror(errno);
        } else {
            // A gtest failure recorded in `work` would stay in this child, so whatever matters
            // must be in the returned string. The child leaves through _exit, which runs neither
            // exit handlers nor the flushing of buffers copied from the parent.
            out = work();
        }
        (void)!::write(pipeFds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    // The loop ends at end of file, which comes only because the parent has closed its own write
    // end. Reading before waitpid matters too: a child whose output overfills the pipe would
    // otherwise block while the parent waits for it.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

// Drains the stream and reduces its end to one comparable word: "success", the kind of an
// ArchiveError, or the text of some other exception. The events themselves are thrown away.
template <class Stream>
std::string outcomeOf(Stream stream) {
    try {
        while (stream.next()) {
        }
        return "success";
    } catch (const ArchiveError& error) {
        return std::string(error.kindName());
    } catch (const std::exception& error) {
        return error.what();
    }
}

// A destination with no room left reads the same from every engine, for extraction and
// compression alike, and what was written is undone.
TEST(SystemErrors, EveryEngineSaysTheDiskIsFull) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    // 3 MiB against a disk of 1 MiB. The small files come to the same amount, 48 * 64 KiB = 3 MiB,
    // so either source alone overruns the disk.
    test::writeFile(dir / "src/big.bin", test::noise(3 << 20));
    // Small files are written on the writer's threads; one of them meets the full disk.
    for (int i = 0; i < 48; ++i) test::writeFile(dir / "src/many" / ("f" + std::to_string(i)), test::noise(64 << 10));
    // Made before the fork and outside the mount point, so the small disk holds nothing but what
    // the engines write. The child still reads these archives through the same paths.
    ASSERT_EQ(test::run("cd " + test::shellQuoted(dir / "src") + " && 7zz a -mx0 ../big.7z big.bin >/dev/null && "
                        "7zz a -tzip -mx0 ../big.zip big.bin >/dev/null && rar a -m0 -idq ../big.rar big.bin && 7zz a -tzip -mx0 ../many.zip many >/dev/null && "
                        "rar a -m0 -idq ../many.rar many"),
              0);
    const fs::path disk = dir / "disk";
    // The mount point has to exist before the child can mount on it.
    fs::create_directories(disk);

    auto extraction = [&](const fs::path& archive) {
        ExtractionRequest request;
        request.sourceURL = archive;
        // The folder is named after the extension without its dot, so big.zip and many.zip both go
        // to out-zip. That works because the first extraction is expected to leave nothing behind.
        request.destinationURL = disk / ("out-" + archive.extension().native().substr(1));
        return request;
    };
    auto compression = [&](FormatType format, const std::string& name) {
        CompressionRequest request;
        request.sourceURLs = {dir / "src/big.bin"};
        request.destinationURL = disk / name;
        request.format = format;
        // The source is noise, which does not shrink, so the new archive outgrows the disk as
        // well.
        request.compressionLevel = 0;
        return request;
    };
    const fs::path sevenZip = KAVO_TEST_7ZZ;
    const std::string got = withSmallDisk(disk, [&] {
        // The engines are made inside the child because threads started before a fork do not exist
        // after it.
        LibarchiveEngine libarchive(std::int64_t(1) << 32);
        RarEngine rar;
        SevenZipEngine sevenZ{sevenZip};
        std::string out;
        auto note = [&](const std::string& name, const std::string& result) {
            // Looks at the disk after each run, so a leftover is reported on the line of the run
            // that left it, as in "rar extract=diskFull (left: ...)". Any such suffix makes the
            // final comparison fail.
            out += name + "=" + result + (test::treeListing(disk).empty() ? "" : " (left: " + test::treeListing(disk).front() + ")") + "\n";
        };
        note("libarchive extract", outcomeOf(libarchive.extract(extraction(dir / "big.zip"))));
        note("libarchive extract of small files", outcomeOf(libarchive.extract(extraction(dir / "many.zip"))));
        note("rar extract", outcomeOf(rar.extract(extraction(dir / "big.rar"))));
        note("rar extract of small files", outcomeOf(rar.extract(extraction(dir / "many.rar"))));
        note("7z extract", outcomeOf(sevenZ.extract(extraction(dir / "big.7z"))));
        note("libarchive compress", outcomeOf(libarchive.compress(compression(FormatType::zip, "new.zip"))));
        note("7z compress", outcomeOf(sevenZ.compress(compression(FormatType::sevenZ, "new.7z"))));
        return out;
    });
    // Root in a container can still be refused the namespace or the mount, which says nothing
    // about the engines, so the test is skipped.
    if (got.starts_with("no private tmpfs")) GTEST_SKIP() << got;
    EXPECT_EQ(got,
              "libarchive extract=diskFull\n"
              "libarchive extract of small files=diskFull\n"
              "rar extract=diskFull\n"
              "rar extract of small files=diskFull\n"
              "7z extract=diskFull\n"
              "libarchive compress=diskFull\n"
              "7z compress=diskFull\n");
}

// A source the system cannot read is a reading failure with its path, not a damaged archive.
TEST(SystemErrors, ASourceThatCannotBeReadIsNoDamagedArchive) {
    TempDir dir;
    // A folder with an archive's name: Linux opens it for reading, but a read fails with EISDIR,
    // whose text ends the expected message.
    const fs::path source = dir / "folder.zip";
    fs::create_directories(source);
    LibarchiveEngine libarchive(std::int64_t(1) << 32);
    RarEngine rar;
    ExtractionRequest request;
    request.sourceURL = source;
    request.destinationURL = dir / "out";
    // Gives kind and text together, so one comparison covers both. An exception of another type is
    // not caught and fails the test.
    auto listing = [&](ArchiveEngine& engine) {
        try {
            engine.list(source, std::nullopt);
            return std::string("success");
        } catch (const ArchiveError& error) {
            return std::string(error.kindName()) + " " + error.text();
        }
    };
    const std::string expected = "ioError 无法读取: " + source.native() + ": Is a directory";
    EXPECT_EQ(listing(libarchive), expected);
    EXPECT_EQ(outcomeOf(libarchive.extract(request)), "ioError");
    EXPECT_EQ(listing(rar), expected);
    EXPECT_EQ(outcomeOf(rar.extract(request)), "ioError");
    // The failed extractions must not leave even an empty destination folder.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace kavo
