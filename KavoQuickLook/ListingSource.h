#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>

#include "ArchiveListing.h"

struct archive;

namespace kavo {

// The archive file as libarchive reads it. Every read first looks at the stop request and
// the deadline, so a long skip through a large compressed entry ends as soon as either
// comes, instead of after the whole entry. The file is read in large blocks but handed out
// in small slices: a few hundred bytes of bzip2 can hold gigabytes of zeros, and libarchive
// asks for more input only once it has decompressed what it holds.
class ListingSource {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Nothing when the file cannot be opened or is neither a regular file nor a block
    // device (a pipe would block the reading for as long as its writer likes).
    static std::unique_ptr<ListingSource> open(const std::filesystem::path& file, std::stop_token stop,
                                               const ListingClock& now, TimePoint deadline);
    ~ListingSource();
    ListingSource(const ListingSource&) = delete;
    ListingSource& operator=(const ListingSource&) = delete;

    // Sets this source as the reader's input and opens the reader; the source must outlive
    // the reader. ARCHIVE_OK when libarchive recognised the archive.
    int openReader(struct archive* reader);

    // Whether a read was refused because the scan was stopped or ran out of time.
    bool interrupted() const { return interrupted_; }
    // Whether the time is over (the clock is read once per call).
    bool expired() const { return now_() > deadline_; }

private:
    ListingSource(int fd, std::stop_token stop, const ListingClock& now, TimePoint deadline);
    bool refuse(struct archive* reader);
    static long read(struct archive* reader, void* data, const void** buffer);
    static std::int64_t skip(struct archive* reader, void* data, std::int64_t request);
    static std::int64_t seek(struct archive* reader, void* data, std::int64_t offset, int whence);

    static constexpr std::size_t blockSize = 65536;
    static constexpr std::size_t sliceSize = 512;
    int fd_;
    std::stop_token stop_;
    const ListingClock& now_;
    TimePoint deadline_;
    bool interrupted_ = false;
    std::unique_ptr<char[]> block_;
    // The block's bytes, and how many of them libarchive has been given.
    std::size_t filled_ = 0;
    std::size_t given_ = 0;
};

}  // namespace kavo
