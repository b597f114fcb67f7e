#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace kavo {

// Writes a large file's data on a thread of its own, chunk by chunk, so that the thread that
// decodes the archive only decodes. One file at a time; the thread starts with the first file
// and is joined when the writer goes.
class ChunkWriter {
public:
    static constexpr std::size_t chunkSize = 1 << 20;
    static constexpr std::size_t chunkCount = 4;

    ChunkWriter() = default;
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Starts a file: `fd` (not owned) stays open until finish() or abandon() has returned;
    // `location` names it in a failure.
    void begin(int fd, std::filesystem::path location);
    // A chunk to fill, once one is free. Throws the file's write failure (ArchiveError).
    std::span<char> next();
    // Hands over the first `size` bytes (maybe none) of the chunk next() gave.
    void submit(std::size_t size);
    // Waits until everything handed over is written. Throws the file's write failure.
    void finish();
    // Drops what is not written yet and waits for the write under way; never throws.
    void abandon() noexcept;
    // The errno of the file's failed write, 0 while none failed.
    int failure();

private:
    void work();
    [[noreturn]] void throwFailure();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::deque<std::size_t> free_;
    std::deque<std::pair<std::size_t, std::size_t>> pending_;  // chunk, size
    std::size_t current_ = 0;
    bool taken_ = false;  // current_ is out with the caller
    int fd_ = -1;
    std::filesystem::path location_;
    int failure_ = 0;  // errno of the file's first failed write
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: joined before the rest goes
};

}  // namespace kavo
