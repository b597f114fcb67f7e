/*
 * Supplies the RAR archives the engine tests need: it runs the `rar` command to make them, locates
 * the RAR4 fixtures, and patches RAR5 files byte by byte. A patch reads the whole file, lets
 * `blocks` find where each header and its data lie, changes the bytes and writes the file back. A
 * changed header needs its checksum computed anew, or a reader would reject it as damaged.
 * Problems are reported as test failures, and the editing functions are void because gtest's
 * ASSERT macros require that.
 */
#include "RarFixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "ArchiveFixtures.h"

extern char** environ;

namespace kavo::test {
namespace {

// The common CRC-32, bits reflected, started from all ones and inverted at the end: "123456789"
// gives 0xCBF43926. The table is built once, on the first call.
std::uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Seven bits per byte, lowest group first, with the top bit set while more bytes follow: 0x96 0x01
// is 22 + (1 << 7) = 150. `at` ends up behind the number, and running off the end throws
// std::out_of_range.
std::uint64_t readVint(const std::string& bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        auto b = static_cast<unsigned char>(bytes.at(at++));
        value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return value;
    }
}

// One block of a RAR5 archive: its header (checksum included) and the data after it.
struct Block {
    std::size_t start = 0;       // the checksum's offset
    std::size_t headerStart = 0;  // the header-size field, where the checksum starts counting
    std::size_t dataStart = 0;    // end of the header
    std::size_t end = 0;          // end of the data
    std::uint64_t type = 0;
};

// The length is given because the signature ends in a zero byte, which would otherwise be taken
// for the end of the string.
constexpr std::string_view rar5Signature("Rar!\x1a\x07\x01\x00", 8);

std::vector<Block> blocks(const std::string& bytes) {
    if (bytes.compare(0, rar5Signature.size(), rar5Signature) != 0) {
        ADD_FAILURE() << "not a RAR5 archive";
        return {};
    }
    std::vector<Block> found;
    for (std::size_t at = rar5Signature.size(); at < bytes.size();) {
        Block block;
        block.start = at;
        block.headerStart = at + 4;
        std::size_t cursor = block.headerStart;
        std::uint64_t headerSize = readVint(bytes, cursor);
        // The size counts from just behind its own field, so this has to be computed before the
        // cursor moves on. With a block at 8 and a one-byte size of 10, the header ends at 13 + 10
        // = 23.
        block.dataStart = cursor + headerSize;
        block.type = readVint(bytes, cursor);
        std::uint64_t flags = readVint(bytes, cursor);
        // Its value is not needed, but the field comes before the data size and has to be stepped
        // over.
        if (flags & 0x1) (void)readVint(bytes, cursor);  // extra area size
        std::uint64_t dataSize = (flags & 0x2) ? readVint(bytes, cursor) : 0;
        block.end = block.dataStart + dataSize;
        found.push_back(block);
        at = block.end;
    }
    return found;
}

// Call this after the header has been changed. The checksum covers the header from its size field
// up to the data, not the data, and is stored lowest byte first.
void fixChecksum(std::string& bytes, const Block& block) {
    std::uint32_t crc = crc32(std::string_view(bytes).substr(block.headerStart, block.dataStart - block.headerStart));
    for (int i = 0; i < 4; ++i) bytes[block.start + i] = static_cast<char>(crc >> (8 * i));
}

constexpr std::uint64_t fileHeader = 2;

}  // namespace

fs::path rar4Fixture(std::string_view name) { return fs::path(KAVO_RAR4_FIXTURES) / name; }

// Returns after the command has ended, so the archive is complete by then. The first argument must
// be the command letter, because the switches are placed right behind it.
void rar(const fs::path& dir, std::vector<std::string> args) {
    // The command, then: quiet, yes to every question, no configuration from the environment.
    std::vector<std::string> command{"rar", args.at(0), "-idq", "-y", "-cfg-"};
    command.insert(command.end(), args.begin() + 1, args.end());

    // These pointers lead into the strings of `command`, which must not change until the process
    // has been started. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder is changed in the child alone; the test process keeps its own working folder.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, hence strerror on the result and not on errno.
    int spawned = posix_spawnp(&pid, "rar", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << "cannot start rar: " << std::strerror(spawned);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "rar failed, status " << status;
}

void renameRar5Entries(const fs::path& archive, std::string_view from, std::string_view to) {
    // With equal lengths no offset or size in the file shifts, so the blocks found before the
    // first change stay valid to the end of the loop.
    ASSERT_EQ(from.size(), to.size());
    std::string bytes = readFile(archive);
    int renamed = 0;
    for (const Block& block : blocks(bytes)) {
        if (block.type != fileHeader) continue;
        std::size_t at = bytes.find(from, block.headerStart);
        // The search runs on through the whole file, so a match that ends beyond this header lies
        // in data or in a later block and is passed over. Within a header the first match is
        // replaced.
        if (at == std::string::npos || at + from.size() > block.dataStart) continue;
        bytes.replace(at, to.size(), to);
        fixChecksum(bytes, block);
        ++renamed;
    }
    // If nothing matched, the archive would be unchanged and the test using it could pass without
    // testing anything.
    ASSERT_GT(renamed, 0) << "no entry name holds " << from;
    writeFile(archive, bytes);
}

void emptyRar5(const fs::path& archive) {
    std::string bytes = readFile(archive);
    std::string kept(rar5Signature);
    for (const Block& block : blocks(bytes)) {
        // Only the main header and the end: file headers and the services that describe them go.
        if (block.type == 1 || block.type == 5) kept += bytes.substr(block.start, block.end - block.start);
    }
    writeFile(archive, kept);
}

}  // namespace kavo::test
