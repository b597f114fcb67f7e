/*
 * Decodes files made by the `xz` command through XzStream and checks the bytes, the kind of
 * failure and the number of threads used. sampleData gives the input, compress makes the file, and
 * decodeAll reads it to its end or first failure while it samples the thread count; the intact and
 * the damaged suites both work this way. The counts cover the whole process, so nothing else may
 * start or end threads during a decode. A last test covers the recognition of the magic bytes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "ArchiveFixtures.h"
#include "XzStream.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Compressible and incompressible stretches, so that blocks differ in size.
std::string sampleData() {
    std::string data;
    for (int i = 0; i < 6; ++i) {
        data += test::noise(300000 + std::size_t(i) * 1000);
        data += std::string(200000, char('a' + i));
    }
    return data;
}

// Linux keeps one directory per thread in /proc/self/task, the main thread included, so a process
// with no other threads gives 1.
std::size_t threadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// What one run over a file gave: the bytes that came out before the end or the failure, and the
// highest thread count seen after any read. `code` means something only when `failed` is set.
struct Decoded {
    std::string bytes;
    bool failed = false;
    int code = 0;
    std::size_t mostThreads = 0;
};

Decoded decodeAll(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    Decoded decoded;
    {
        // The inner scope destroys the stream before its descriptor is closed below, and before
        // the caller counts threads again.
        XzStream stream(fd);
        std::uint8_t block[65536];
        while (true) {
            // Read as with read(2): negative is a failure, 0 the end, and a positive count may be
            // less than the block.
            const ssize_t n = stream.read(block, sizeof block);
            // Sampled while the stream is alive, since its threads are expected to be gone once it
            // is destroyed.
            decoded.mostThreads = std::max(decoded.mostThreads, threadsOfThisProcess());
            if (n < 0) {
                decoded.failed = true;
                decoded.code = stream.failure().code;
                break;
            }
            if (n == 0) break;
            decoded.bytes.append(reinterpret_cast<const char*>(block), std::size_t(n));
        }
        // A complete decode must have consumed the whole file, including any second stream. After
        // a failure no particular count is asked for.
        EXPECT_EQ(stream.fileBytes(), decoded.failed ? stream.fileBytes() : std::int64_t(fs::file_size(file)));
    }
    ::close(fd);
    return decoded;
}

// `xz` with `flags` over `data`, into `out`.
void compress(const fs::path& out, const std::string& data, const std::string& flags) {
    // The input lies beside the output under the fixed name "plain" and is removed afterwards, so
    // a file of that name in the same folder would be overwritten and lost.
    const fs::path plain = out.parent_path() / "plain";
    test::writeFile(plain, data);
    ASSERT_EQ(test::run("xz -c " + flags + " " + test::shellQuoted(plain) + " > " + test::shellQuoted(out)), 0);
    fs::remove(plain);
}

struct Made {
    const char* name;
    const char* flags;
    bool twoStreams;
    bool threaded;  // the file's blocks allow more than one thread
};

class XzFiles : public testing::TestWithParam<Made> {};

TEST_P(XzFiles, DecodeToWhatWasCompressed) {
    const Made& made = GetParam();
    TempDir dir;
    const std::string data = sampleData();
    compress(dir / "a.xz", data, made.flags);
    std::string expected = data;
    if (made.twoStreams) {
        compress(dir / "b.xz", "second stream\n", made.flags);
        // The xz format allows streams to be joined end to end, and the decoded result is then the
        // joined data of both.
        ASSERT_EQ(test::run("cat " + test::shellQuoted(dir / "b.xz") + " >> " + test::shellQuoted(dir / "a.xz")), 0);
        expected += "second stream\n";
    }
    std::thread([] {}).join();  // a sanitizer's helper thread, started with the first thread, is counted before
    const std::size_t before = threadsOfThisProcess();
    const Decoded decoded = decodeAll(dir / "a.xz");
    EXPECT_FALSE(decoded.failed);
    EXPECT_TRUE(decoded.bytes == expected) << decoded.bytes.size() << " bytes instead of " << expected.size();
    // One extra thread could be a lone helper, so at least two above `before` are asked for.
    // Machines with fewer than four hardware threads are left out, because a decoder may rightly
    // use fewer there.
    if (made.threaded && std::thread::hardware_concurrency() >= 4) {
        EXPECT_GT(decoded.mostThreads, before + 1) << "decoded on one thread";
    } else if (!made.threaded) {
        EXPECT_EQ(decoded.mostThreads, before) << "a file of one block needs no threads";
    }
    EXPECT_EQ(threadsOfThisProcess(), before) << "the decoder's threads outlived it";
}

// -T1 writes the whole input as one block. With 200 KiB blocks the 3,015,000 sample bytes make 15
// of them (3,015,000 / 204,800 = 14.7), enough for several threads to work at once.
INSTANTIATE_TEST_SUITE_P(Xz, XzFiles,
                         testing::Values(Made{"OneBlock", "-6 -T1", false, false},
                                         Made{"ManyBlocks", "-1 -T4 --block-size=200KiB", false, true},
                                         Made{"ManyBlocksThenAnotherStream", "-1 -T4 --block-size=200KiB", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Damage {
    const char* name;
    const char* flags;
    bool truncate;  // else a byte in the middle is changed
};

class DamagedXzFiles : public testing::TestWithParam<Damage> {};

// Whatever the threads, the failure is damage, not a system error. Before a cut, the data
// comes out as far as it goes; a changed byte is found by the block's check, after the
// block's bytes (as with any xz decoder: the run that reads it rolls back).
TEST_P(DamagedXzFiles, FailAfterTheirGoodData) {
    const Damage& damage = GetParam();
    TempDir dir;
    const std::string data = sampleData();
    compress(dir / "a.xz", data, damage.flags);
    std::string bytes = test::readFile(dir / "a.xz");
    if (damage.truncate) {
        bytes.resize(bytes.size() / 2);
    } else {
        // XOR with a value other than zero changes the byte whatever it was, so the file is sure
        // to be damaged.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    }
    test::writeFile(dir / "a.xz", bytes);
    const Decoded decoded = decodeAll(dir / "a.xz");
    EXPECT_TRUE(decoded.failed);
    EXPECT_EQ(decoded.code, -1);
    if (!damage.truncate) return;
    // Half the file cannot give all the data, and what it does give must be an exact beginning of
    // the original.
    EXPECT_LT(decoded.bytes.size(), data.size());
    EXPECT_TRUE(data.compare(0, decoded.bytes.size(), decoded.bytes) == 0) << "wrong bytes before the failure";
}

INSTANTIATE_TEST_SUITE_P(Xz, DamagedXzFiles,
                         testing::Values(Damage{"OneBlockTruncated", "-6 -T1", true},
                                         Damage{"OneBlockChanged", "-6 -T1", false},
                                         Damage{"ManyBlocksTruncated", "-1 -T4 --block-size=200KiB", true},
                                         Damage{"ManyBlocksChanged", "-1 -T4 --block-size=200KiB", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XzStream, KnowsItsMagic) {
    TempDir dir;
    // This has to come before the next line, because compress writes and then removes a file named
    // "plain" in the same folder.
    compress(dir / "a.xz", "x", "");
    // Differs from the real magic only in its fifth byte, Y for Z, so a check of the first four
    // would be fooled. The literal is split because \xFD would otherwise take the 7 as a further
    // hex digit.
    test::writeFile(dir / "plain", "\xFD" "7zXY plain");
    for (const auto& [name, expected] : {std::pair{"a.xz", true}, std::pair{"plain", false}}) {
        const int fd = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(XzStream::startsWithMagic(fd), expected) << name;
        // The check must leave the offset at the start, so that a decoder given the same
        // descriptor next sees the whole file.
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << name;
        ::close(fd);
    }
}

}  // namespace
}  // namespace kavo
