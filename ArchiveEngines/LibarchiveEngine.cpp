#include "LibarchiveEngine.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <exception>
#include <memory>

#include "ArchiveNameEncoding.h"
#include "CancelFlag.h"
#include "LibarchiveSupport.h"
#include "Support/Cancellation.h"
#include "Support/FreeName.h"
#include "StreamJob.h"
#include "Support/Utf8.h"
#include "SystemError.h"
#include "XzStream.h"

namespace kavo {

void ArchiveReader::Free::operator()(struct archive* reader) const { archive_read_free(reader); }

// The archive file as libarchive reads it, in blocks. A stop request fails the next read:
// skipping through one large compressed entry decompresses all of it, and a scan that only
// looked at its token between headers would go on for as long.
// An xz file is decoded here rather than by libarchive, on several threads where it can be.
struct ReaderSource {
    static constexpr std::size_t blockSize = 65536;
    static constexpr std::size_t decodedBlockSize = 1 << 18;

    int fd = -1;
    bool seekable = false;
    std::string shownPath;  // for the text of a read failure
    std::stop_token stop;
    std::unique_ptr<XzStream> xz;
    std::unique_ptr<char[]> block;
    std::int64_t fileBytes = 0;  // read from the file; the xz decoder counts its own

    ~ReaderSource() {
        xz.reset();
        if (fd >= 0) ::close(fd);
    }

    bool stopped(struct archive* reader) const {
        if (!stop.stop_requested()) return false;
        // The text matches neither word mapError looks for, so by itself it would come out as a
        // corrupt archive. That is why openReader and list ask the stop token before they map a
        // failure.
        archive_set_error(reader, ECANCELED, "cancelled");
        return true;
    }

    static la_ssize_t read(struct archive* reader, void* data, const void** buffer) {
        auto* self = static_cast<ReaderSource*>(data);
        if (self->stopped(reader)) return ARCHIVE_FATAL;
        if (self->xz) return self->readDecoded(reader, buffer);
        ssize_t n;
        do {
            n = ::read(self->fd, self->block.get(), blockSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            archive_set_error(reader, errno, "无法读取: %s", self->shownPath.c_str());
            return ARCHIVE_FATAL;
        }
        *buffer = self->block.get();
        self->fileBytes += n;
        return n;
    }

    la_ssize_t readDecoded(struct archive* reader, const void** buffer) {
        const ssize_t n = xz->read(reinterpret_cast<std::uint8_t*>(block.get()), decodedBlockSize);
        if (n < 0) {
            const XzStream::Failure& failure = xz->failure();
            if (failure.code > 0 && failure.code != ENOMEM) {
                archive_set_error(reader, failure.code, "无法读取: %s", shownPath.c_str());
            } else {
                archive_set_error(reader, failure.code, "%s", failure.text);  // -1: damage, as libarchive's
            }
            return ARCHIVE_FATAL;
        }
        *buffer = block.get();
        return n;
    }

    // 0 (cannot skip) lets libarchive read through instead, and on a stop the read fails.
    // A failure from here would not do: libarchive takes it for a short skip and asks again,
    // for ever.
    static la_int64_t skip(struct archive*, void* data, la_int64_t request) {
        auto* self = static_cast<ReaderSource*>(data);
        if (self->stop.stop_requested() || !self->seekable || self->xz || request <= 0) return 0;
        if (::lseek(self->fd, static_cast<off_t>(request), SEEK_CUR) < 0) return 0;
        self->fileBytes += request;
        return request;
    }

    static la_int64_t seek(struct archive* reader, void* data, la_int64_t offset, int whence) {
        auto* self = static_cast<ReaderSource*>(data);
        if (self->xz) {
            archive_set_error(reader, ESPIPE, "seek error");
            return ARCHIVE_FATAL;
        }
        const off_t at = ::lseek(self->fd, static_cast<off_t>(offset), whence);
        if (at < 0) {
            archive_set_error(reader, errno, "seek error");
            return ARCHIVE_FATAL;
        }
        return at;
    }

    static int close(struct archive*, void* data) {
        // Frees the object this callback belongs to; its destructor closes the descriptor. Nothing
        // may use the source after this.
        delete static_cast<ReaderSource*>(data);
        return ARCHIVE_OK;
    }
};

bool ArchiveReader::decompresses() const {
    return handle_ && ((source_ && source_->xz) || archive_filter_count(handle_.get()) > 1);
}

std::int64_t ArchiveReader::fileBytesRead() const {
    if (!source_) return 0;
    return source_->xz ? source_->xz->fileBytes() : source_->fileBytes;
}

LibarchiveEngine::LibarchiveEngine(std::int64_t bombLimit)
    : bombLimit_(bombLimit),
      queue_("engine.libarchive"),
      supportedFormats_{FormatType::zip, FormatType::zipx, FormatType::tar,  FormatType::gzip, FormatType::bzip2,
                        FormatType::xz,  FormatType::zstd, FormatType::lz4,  FormatType::lzma, FormatType::iso,
                        FormatType::cab, FormatType::lzh,  FormatType::arj,  FormatType::z,    FormatType::cpio,
                        FormatType::wim, FormatType::stuffit} {}

ArchiveReader LibarchiveEngine::openReader(const std::filesystem::path& url, const std::optional<std::string>& password,
                                           bool legacyNames, std::stop_token stop) {
    std::unique_ptr<struct archive, ArchiveReader::Free> reader(archive_read_new());
    if (!reader) throw ArchiveError::ioError("无法初始化解压器");
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (legacyNames) {
        // The process runs in a UTF-8 locale from the start of main, so the converted names
        // come out as UTF-8.
        for (const char* module : {"zip", "rar", "tar"}) {
            archive_read_set_format_option(reader.get(), module, "hdrcharset", "GB18030");
        }
    }
    if (password) archive_read_add_passphrase(reader.get(), password->c_str());

    auto source = std::make_unique<ReaderSource>();
    source->fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    if (source->fd < 0) throw SystemError::reading(errno, url);
    source->shownPath = displayText(url);
    struct stat info {};
    source->seekable = ::fstat(source->fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
    source->stop = stop;
    if (source->seekable && XzStream::startsWithMagic(source->fd)) source->xz = std::make_unique<XzStream>(source->fd);
    source->block = std::make_unique<char[]>(source->xz ? ReaderSource::decodedBlockSize : ReaderSource::blockSize);
    archive_read_set_read_callback(reader.get(), ReaderSource::read);
    archive_read_set_skip_callback(reader.get(), ReaderSource::skip);
    if (source->seekable && !source->xz) archive_read_set_seek_callback(reader.get(), ReaderSource::seek);
    archive_read_set_close_callback(reader.get(), ReaderSource::close);
    archive_read_set_callback_data(reader.get(), source.get());
    // From here on the reader owns the source: a failed open may already have closed it.
    const ReaderSource* owned = source.release();
    if (archive_read_open1(reader.get()) != ARCHIVE_OK) {
        if (stop.stop_requested()) throw CancellationError();
        throw mapError(reader.get(), password.has_value());
    }
    return ArchiveReader(reader.release(), owned);
}

namespace {

// Whether libarchive's errno for a failure is the system's (reading the archive, writing
// one) rather than its own word for damage (EILSEQ, EINVAL, -1).
bool isSystemFailure(int code) {
    switch (code) {
    case EIO: case EACCES: case EPERM: case ENOENT: case ENOTDIR: case EISDIR: case EROFS: case EFBIG:
    case EBADF: case ENXIO: case ENODEV: case ETXTBSY: case EMFILE: case ENFILE: case ELOOP:
    case ENAMETOOLONG: case EEXIST: case ESTALE:
        return true;
    default: return false;
    }
}

}  // namespace

ArchiveError LibarchiveEngine::mapError(struct archive* handle, bool passwordProvided) {
    const char* text = handle ? archive_error_string(handle) : nullptr;
    const int code = handle ? archive_errno(handle) : 0;
    if (SystemError::isNoSpace(code)) return ArchiveError::diskFull();
    if (!text) return ArchiveError::corruptArchive();
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("passphrase") != std::string::npos || lower.find("password") != std::string::npos) {
        return passwordProvided ? ArchiveError::wrongPassword() : ArchiveError::passwordRequired();
    }
    if (isSystemFailure(code)) return SystemError::described(code, text);
    if (code == ENOMEM) return ArchiveError::internalError(sanitizeUtf8(text));
    return ArchiveError::corruptArchive();
}

// Callers treat both ARCHIVE_OK and ARCHIVE_WARN as a usable header and judge the other results
// themselves. The format is looked at only after such a header, as libarchive has settled it by
// then.
int readHeader(struct archive* reader, struct archive_entry** entry) {
    int status = archive_read_next_header(reader, entry);
    // A compressed word list passes libarchive's mtree test; it is no archive.
    if ((status == ARCHIVE_OK || status == ARCHIVE_WARN) &&
        (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_MTREE) {
        throw ArchiveError::corruptArchive();
    }
    return status;
}

namespace {
constexpr la_int64_t probeReach = 1 << 20;
}  // namespace

bool LibarchiveEngine::probeNames(const ArchiveReader& reader, const std::function<void(struct archive_entry*)>& onEntry,
                                  int& status) {
    int counted = 0;
    while (true) {
        struct archive_entry* entry = nullptr;
        status = readHeader(reader.get(), &entry);
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return false;
        if (!entry) continue;
        const char* name = archive_entry_pathname(entry);
        if (!name || !ArchiveNameEncoding::isUTF8(name)) return true;
        if (ArchiveNameEncoding::hasCP437Artifacts(name)) return true;
        if (onEntry) onEntry(entry);
        if (++counted == 24) return false;
        // The next header of a compressed stream lies behind all of this entry's data; the
        // names so far decide rather than a pass through a long entry before anything starts.
        if (reader.decompresses() && archive_entry_size(entry) > probeReach) return false;
    }
}

bool LibarchiveEngine::needsLegacyDecoding(const std::filesystem::path& url,
                                           const std::optional<std::string>& password) {
    try {
        ArchiveReader reader = openReader(url, password, false);
        int status;
        return probeNames(reader, nullptr, status);
    } catch (const ArchiveError&) {
        return false;
    }
}

namespace {

std::optional<ArchiveEntry> listedEntry(struct archive_entry* entry) {
    const char* name = entry ? archive_entry_pathname(entry) : nullptr;
    if (!name) return std::nullopt;
    ArchiveEntry item;
    item.path = sanitizeUtf8(name);
    // An unset size reads as 0, and a negative one is raised to 0.
    item.size = std::max<std::int64_t>(archive_entry_size(entry), 0);
    item.isDirectory = archive_entry_filetype(entry) == AE_IFDIR;
    item.isEncrypted = archive_entry_is_encrypted(entry) != 0;
    item.isSymlink = archive_entry_filetype(entry) == AE_IFLNK;
    // A time of 0 is taken as "no date", which leaves modifiedDate as it was constructed.
    if (time_t mtime = archive_entry_mtime(entry); mtime != 0) {
        item.modifiedDate = Timestamp(std::chrono::duration<double>(static_cast<double>(mtime)));
    }
    return item;
}

}  // namespace

std::vector<ArchiveEntry> LibarchiveEngine::list(const std::filesystem::path& url,
                                                 const std::optional<std::string>& password, std::stop_token stop) {
    if (!existsNoFollow(url)) throw ArchiveError::fileNotFound(url);
    if (stop.stop_requested()) throw CancellationError();
    std::vector<ArchiveEntry> entries;
    auto collect = [&](struct archive_entry* entry) {
        if (auto item = listedEntry(entry)) entries.push_back(std::move(*item));
    };
    // The reader that decides on the names goes on to list, unless they call for GB18030.
    ArchiveReader reader = openReader(url, password, false, stop);
    int status;
    if (probeNames(reader, collect, status)) {
        entries.clear();
        reader = openReader(url, password, true, stop);
        status = ARCHIVE_OK;  // nothing read from this one yet
    }
    while (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
        if (stop.stop_requested()) throw CancellationError();
        struct archive_entry* entry = nullptr;
        status = readHeader(reader.get(), &entry);
        if (status == ARCHIVE_OK || status == ARCHIVE_WARN) collect(entry);
    }
    if (status != ARCHIVE_EOF) {
        if (stop.stop_requested()) throw CancellationError();
        throw mapError(reader.get(), password.has_value());
    }
    return entries;
}

namespace {

// Runs `work` on `queue` behind a fresh stream; the stream's end, from either side, sets the
// flag the work polls.
template <class Event, class Work>
EventStream<Event> runOnQueue(SerialQueue& queue, Work work) {
    return EventStream<Event>::make([&](const typename EventStream<Event>::Continuation& c) {
        auto flag = std::make_shared<CancelFlag>();
        SerialQueue::Ticket ticket = queue.submit([c, flag, work = std::move(work)] {
            runStreamJob(c, [&] { work(*flag, [&c](Event event) { c.yield(std::move(event)); }); });
        });
        // A job cancelled before its turn is dropped: its work ends at once.
        c.onTermination([flag, ticket](StreamTermination) {
            flag->cancel();
            (void)ticket.withdraw();
        });
    });
}

}  // namespace

ExtractionStream LibarchiveEngine::extract(const ExtractionRequest& request) {
    // The request is captured by copy, since the work may run after this call has returned.
    return runOnQueue<ExtractionProgress>(queue_, [this, request](const CancelFlag& cancel, const auto& onEvent) {
        extractBlocking(request, cancel, onEvent);
    });
}

CompressionStream LibarchiveEngine::compress(const CompressionRequest& request) {
    return runOnQueue<CompressionProgress>(queue_, [request](const CancelFlag& cancel, const auto& onEvent) {
        compressBlocking(request, cancel, onEvent);
    });
}

}  // namespace kavo
