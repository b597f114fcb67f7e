#include "ListingSource.h"

#include <archive.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kavo {

std::unique_ptr<ListingSource> ListingSource::open(const std::filesystem::path& file, std::stop_token stop,
                                                   const ListingClock& now, TimePoint deadline) {
    // Non-blocking, so that opening a pipe returns at once and is refused below.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ListingSource>(new ListingSource(fd, std::move(stop), now, deadline));
}

ListingSource::ListingSource(int fd, std::stop_token stop, const ListingClock& now, TimePoint deadline)
    : fd_(fd),
      stop_(std::move(stop)),
      now_(now),
      deadline_(deadline),
      block_(std::make_unique<char[]>(blockSize)) {}

ListingSource::~ListingSource() { ::close(fd_); }

int ListingSource::openReader(struct archive* reader) {
    archive_read_set_read_callback(reader, &ListingSource::read);
    archive_read_set_skip_callback(reader, &ListingSource::skip);
    archive_read_set_seek_callback(reader, &ListingSource::seek);
    archive_read_set_callback_data(reader, this);
    return archive_read_open1(reader);
}

bool ListingSource::refuse(struct archive* reader) {
    if (!stop_.stop_requested() && !expired()) return false;
    interrupted_ = true;
    archive_set_error(reader, ECANCELED, "listing stopped");
    return true;
}

long ListingSource::read(struct archive* reader, void* data, const void** buffer) {
    auto* self = static_cast<ListingSource*>(data);
    if (self->refuse(reader)) return ARCHIVE_FATAL;
    if (self->given_ == self->filled_) {
        ssize_t n;
        do {
            n = ::read(self->fd_, self->block_.get(), blockSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            archive_set_error(reader, errno, "read error");
            return ARCHIVE_FATAL;
        }
        self->filled_ = static_cast<std::size_t>(n);
        self->given_ = 0;
    }
    const std::size_t slice = std::min(sliceSize, self->filled_ - self->given_);
    *buffer = self->block_.get() + self->given_;
    self->given_ += slice;
    return static_cast<long>(slice);
}

std::int64_t ListingSource::skip(struct archive* reader, void* data, std::int64_t request) {
    auto* self = static_cast<ListingSource*>(data);
    // Never a negative answer: libarchive adds it to what is left to skip and asks again, for
    // ever. Refused, it reads through instead, and that read fails.
    if (request <= 0 || self->refuse(reader)) return 0;
    // What the block still holds first, then the file.
    const auto held = static_cast<std::int64_t>(self->filled_ - self->given_);
    if (request <= held) {
        self->given_ += static_cast<std::size_t>(request);
        return request;
    }
    self->given_ = self->filled_;
    // Skipping less (0: cannot skip) lets libarchive read through the rest instead.
    if (::lseek(self->fd_, static_cast<off_t>(request - held), SEEK_CUR) < 0) return held;
    return request;
}

std::int64_t ListingSource::seek(struct archive* reader, void* data, std::int64_t offset, int whence) {
    auto* self = static_cast<ListingSource*>(data);
    // A position from here is one in what libarchive has been given, not in the file.
    if (whence == SEEK_CUR) {
        offset -= static_cast<std::int64_t>(self->filled_ - self->given_);
    }
    const off_t at = ::lseek(self->fd_, static_cast<off_t>(offset), whence);
    if (at < 0) {
        archive_set_error(reader, errno, "seek error");
        return ARCHIVE_FATAL;
    }
    self->filled_ = self->given_ = 0;
    return at;
}

}  // namespace kavo
