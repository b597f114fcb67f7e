/*
 * Checks that a file's format is told from its content. The first tests give byte strings straight
 * to the detector; the others write real files into a temporary folder and pass their paths. For a
 * file, the head is matched against the signatures first, and a mark far inside the file is looked
 * at only if the head says nothing. Content that matches nothing, even an empty file, gives
 * `unknown`, while a location that cannot be opened or read throws an error carrying that
 * location.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "Engine/FormatDetector.h"
#include "Models/ArchiveError.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using F = FormatType;
using namespace std::string_view_literals;
using Bytes = std::vector<std::uint8_t>;

// Takes plain ints so that the tables can list hex values without a cast on each one.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Callers pass `sv` literals, whose length counts embedded zeros: "MSCF\0\0\0\0"sv gives eight
// bytes, where a plain C string would stop after four.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// `size` zero bytes with `mark` written at `offset`.
Bytes withMark(std::size_t size, std::size_t offset, std::string_view mark, Bytes head = {}) {
    // The mark is copied after the head and wins where they overlap. Nothing is bounds-checked, so
    // offset plus mark length must not exceed size: withMark(262, 257, "ustar") fills bytes 257 to
    // 261, the very last five.
    Bytes out(size, 0);
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(mark.begin(), mark.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
    return out;
}

struct DetectCase {
    const char* name;
    Bytes head;
    FormatType expected;
};

TEST(FormatDetector, RecognisesEverySignatureAndItsEdges) {
    // Rows come in near pairs: a full signature, then one cut short or altered by a byte. Rows
    // matching two signatures fix the precedence: zip and lzh both win over the tar mark at 257.
    // For lzh the hyphens at 2 and 6 decide, so "ab-cde-" counts and "ab-cdefg" does not.
    const std::vector<DetectCase> cases = {
        {"zip local header", bytes({0x50, 0x4B, 0x03, 0x04, 0x14}), F::zip},
        {"zip empty archive", bytes({0x50, 0x4B, 0x05, 0x06}), F::zip},
        {"zip spanned", bytes({0x50, 0x4B, 0x07, 0x08}), F::zip},
        {"zip central directory is no start", bytes({0x50, 0x4B, 0x01, 0x02}), F::unknown},
        {"rar 5", bytes({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00}), F::rar},
        {"rar 4", bytes({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00}), F::rar},
        {"rar 5 cut short", bytes({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01}), F::unknown},
        {"rar unknown version", bytes({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x02, 0x00}), F::unknown},
        {"7z", bytes({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04}), F::sevenZ},
        {"7z cut short", bytes({0x37, 0x7A, 0xBC, 0xAF, 0x27}), F::unknown},
        {"xz", bytes({0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}), F::xz},
        {"gzip", bytes({0x1F, 0x8B}), F::gzip},
        {"bzip2", text("BZh91AY&SY"sv), F::bzip2},
        {"bzip2 without level", text("BZh"sv), F::bzip2},
        {"BZ alone", text("BZ"sv), F::unknown},
        {"zstd needs four bytes", bytes({0x28, 0xB5, 0x2F}), F::unknown},
        {"zstd", bytes({0x28, 0xB5, 0x2F, 0xFD}), F::zstd},
        {"lz4", bytes({0x04, 0x22, 0x4D, 0x18, 0x64}), F::lz4},
        {"lzma", bytes({0x5D, 0x00, 0x00, 0x80, 0x00}), F::lzma},
        {"lzma cut short", bytes({0x5D, 0x00}), F::unknown},
        {"unix compress", bytes({0x1F, 0x9D, 0x90}), F::z},
        {"arj", bytes({0x60, 0xEA}), F::arj},
        {"cab", text("MSCF\0\0\0\0"sv), F::cab},
        {"wim", text("MSWIM\0\0\0"sv), F::wim},
        {"MSWI alone", text("MSWI"sv), F::unknown},
        {"stuffit", text("STUFFIT"sv), F::stuffit},
        {"cpio newc", text("070701"sv), F::cpio},
        {"cpio crc", text("070702"sv), F::cpio},
        {"cpio odc is not listed", text("070707"sv), F::unknown},
        {"cpio binary", bytes({0x71, 0xC7}), F::cpio},
        {"cpio binary swapped", bytes({0xC7, 0x71}), F::cpio},
        {"lzh in seven bytes", text("\x1F\x00-lh5-"sv), F::lzh},
        {"lzh needs seven bytes", text("\x1F\x00-lh5"sv), F::unknown},
        {"hyphen at 2 only", text("ab-cdefg"sv), F::unknown},
        {"posix tar", withMark(262, 257, "ustar"), F::tar},
        {"gnu tar", withMark(512, 257, "ustar  "), F::tar},
        {"tar mark needs 262 bytes", withMark(261, 257, "usta"), F::unknown},
        {"tar whose first name starts like zip", withMark(512, 257, "ustar", bytes({0x50, 0x4B, 0x03, 0x04})), F::zip},
        {"tar with a name that has hyphens at 2 and 6", withMark(512, 257, "ustar", text("ab-cde-"sv)), F::lzh},
        {"empty", {}, F::unknown},
        {"one byte of zip", bytes({0x50}), F::unknown},
        {"text", text("hello, world"sv), F::unknown},
    };
    // One detector serves all rows, so a result must not depend on what was detected before.
    FormatDetector detector;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The explicit span selects the overload for bytes in memory; the file tests below use the
        // one for paths.
        EXPECT_EQ(detector.detect(std::span<const std::uint8_t>(c.head)), c.expected);
    }
}

class FormatDetectorFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and that
        // string then holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "kavo-detect-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Only one test creates "locked", so a failure to change its permissions is expected
        // elsewhere. The error_code overloads keep cleanup from throwing.
        std::error_code ignored;
        fs::permissions(dir_ / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }

    // Returns the path so that it can be used inside a detect() call. The stream is closed on
    // return, which flushes the bytes before the detector opens the file.
    fs::path write(const std::string& name, const Bytes& content) {
        fs::path path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        return path;
    }

    // Expects an ArchiveError; an exception of another type is not caught here and fails the test
    // by itself.
    void expectNotFound(const fs::path& path) {
        try {
            FormatDetector().detect(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error, ArchiveError::fileNotFound(path));
            // Compares the raw path bytes, so the error must name the location exactly as the
            // caller gave it.
            EXPECT_EQ(error.location()->native(), path.native());
        }
    }

    fs::path dir_;
};

TEST_F(FormatDetectorFile, ReadsTheHeadAndProbesForIsoOnlyWhenTheHeadIsUnknown) {
    FormatDetector detector;
    // A real file holds more than the head; only its first bytes count.
    EXPECT_EQ(detector.detect(write("t.bin", withMark(10240, 257, "ustar"))), F::tar);
    EXPECT_EQ(detector.detect(write("z", bytes({0x50, 0x4B, 0x03, 0x04}))), F::zip);
    // An empty file is no error: it was read successfully and matches nothing.
    EXPECT_EQ(detector.detect(write("empty", {})), F::unknown);

    // The smallest image that counts: five bytes from 32769 end exactly at the file's end, 32774.
    EXPECT_EQ(detector.detect(write("image", withMark(32769 + 5, 32769, "CD001"))), F::iso);
    EXPECT_EQ(detector.detect(write("big-image", withMark(32769 + 2048, 32769, "CD001\x01"))), F::iso);
    // One byte short of the mark, so the probe meets the end of the file and the answer is
    // `unknown`, not an error.
    EXPECT_EQ(detector.detect(write("cut-image", withMark(32769 + 4, 32769, "CD00"))), F::unknown);
    // The right mark one byte too early must not count.
    EXPECT_EQ(detector.detect(write("off-by-one", withMark(32768 + 5, 32768, "CD001"))), F::unknown);
    // A file that ends long before the probed offset is also just `unknown`.
    EXPECT_EQ(detector.detect(write("short", bytes({0x00, 0x01}))), F::unknown);
    // The table wins over the probe.
    EXPECT_EQ(detector.detect(write("gz-image", withMark(32769 + 5, 32769, "CD001", bytes({0x1F, 0x8B})))), F::gzip);
}

TEST_F(FormatDetectorFile, NamesAreNeverConsulted) {
    FormatDetector detector;
    EXPECT_EQ(detector.detect(write("archive.zip", text("plain text"sv))), F::unknown);
    // Misleading names in both directions: an archive's name on plain text above, and a text
    // file's name on an archive here.
    EXPECT_EQ(detector.detect(write("notes.txt", bytes({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}))), F::sevenZ);
    EXPECT_EQ(detector.detect(write("\xFF\xFE 名.7z", bytes({0x1F, 0x8B}))), F::gzip);  // not UTF-8
}

TEST_F(FormatDetectorFile, UnopenableLocationsThrowFileNotFoundWithThatLocation) {
    expectNotFound(dir_ / "missing.zip");
    // Here the parent folder is missing too, and the error must still carry the full path asked
    // for.
    expectNotFound(dir_ / "no-such-folder" / "a.zip");
    // A folder opens but cannot be read.
    fs::create_directory(dir_ / "folder");
    expectNotFound(dir_ / "folder");
    // A dangling link.
    fs::create_symlink(dir_ / "gone", dir_ / "link");
    // The error names the link itself, not the missing target it points to.
    expectNotFound(dir_ / "link");
    // The counterpart to the dangling link: a link whose target exists is followed and the
    // target's bytes decide.
    fs::create_symlink(write("target", bytes({0x60, 0xEA})), dir_ / "good-link");
    EXPECT_EQ(FormatDetector().detect(dir_ / "good-link"), F::arj);

    if (::geteuid() != 0) {  // root reads anything
        write("locked", bytes({0x1F, 0x8B}));
        // With no permission bits left, even the owner cannot open the file; TearDown gives them
        // back.
        fs::permissions(dir_ / "locked", fs::perms::none);
        expectNotFound(dir_ / "locked");
    }
}

TEST_F(FormatDetectorFile, AFifoWithoutWriterDoesNotHang) {
    fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Runs detection on its own thread so that the test can give up waiting. launch::async is
    // needed: a deferred task would not start until asked for its result, and wait_for would never
    // report it ready.
    auto result = std::async(std::launch::async, [&]() -> std::string {
        try {
            return std::string(rawValue(FormatDetector().detect(fifo)));
        } catch (const ArchiveError& error) {
            // Any other error is passed on as its text, so a mismatch shows what was thrown.
            return error == ArchiveError::fileNotFound(fifo) ? "fileNotFound" : error.what();
        }
    });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Unblock a reader stuck on the FIFO so the worker can be joined, then fail.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // A non-blocking open for writing fails when no reader has the FIFO open, hence the check.
        // Closing the writer then gives the reader an end of file.
        if (writer >= 0) ::close(writer);
        // The worker captures `fifo` by reference, so it has to end before this test returns.
        result.wait();
        FAIL() << "detection blocked on a FIFO";
    }
    // A FIFO cannot be read at an offset, so it counts as a file that cannot be read.
    EXPECT_EQ(result.get(), "fileNotFound");
}

}  // namespace
}  // namespace kavo
