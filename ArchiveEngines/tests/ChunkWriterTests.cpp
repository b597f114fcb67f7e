#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ChunkWriter.h"
#include "Models/ArchiveError.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Fills the chunks with a different byte each, some shorter than a chunk.
std::string handOver(ChunkWriter& writer, int count) {
    std::string expected;
    for (int i = 0; i < count; ++i) {
        std::span<char> chunk = writer.next();
        const std::size_t size = i % 3 == 0 ? chunk.size() : std::size_t(1000 + i);
        std::fill_n(chunk.data(), size, char('a' + i % 26));
        expected.append(chunk.data(), size);
        writer.submit(size);
    }
    return expected;
}

TEST(ChunkWriter, WritesWhatItIsHandedInOrderFileAfterFile) {
    char pattern[] = "/tmp/kavo-chunks-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    ChunkWriter writer;
    for (const char* name : {"first", "second"}) {
        const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        writer.begin(fd, dir / name);
        const std::string expected = handOver(writer, 3 * int(ChunkWriter::chunkCount) + 1);
        (void)writer.next();
        writer.submit(0);  // an empty last chunk, as at an entry's end
        writer.finish();
        ::close(fd);
        EXPECT_TRUE(readAll(dir / name) == expected) << name;
    }
    fs::remove_all(dir);
}

// A failed write reaches the decoding side as the mapped error, at its next chunk or at the
// end; after abandon() the writer takes the next file as new.
TEST(ChunkWriter, AFailedWriteReachesTheCaller) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ChunkWriter writer;
    writer.begin(full, "/dev/full");
    std::optional<ArchiveError::Kind> kind;
    try {
        handOver(writer, 4 * int(ChunkWriter::chunkCount));
        writer.finish();
    } catch (const ArchiveError& error) {
        kind = error.kind();
    }
    writer.abandon();
    ::close(full);
    EXPECT_EQ(kind, ArchiveError::Kind::diskFull);

    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    writer.begin(null, "/dev/null");
    handOver(writer, 2);
    EXPECT_NO_THROW(writer.finish());
    ::close(null);
}

}  // namespace
}  // namespace kavo
