#include "LibarchiveEngine.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cctype>
#include <exception>

#include "ArchiveNameEncoding.h"
#include "CancelFlag.h"
#include "LibarchiveSupport.h"
#include "Support/Cancellation.h"
#include "Support/FreeName.h"
#include "Support/Utf8.h"

namespace kavo {

void ArchiveReaderFree::operator()(struct archive* reader) const { archive_read_free(reader); }

LibarchiveEngine::LibarchiveEngine(std::int64_t bombLimit)
    : bombLimit_(bombLimit),
      queue_("engine.libarchive"),
      supportedFormats_{FormatType::zip, FormatType::zipx, FormatType::tar,  FormatType::gzip, FormatType::bzip2,
                        FormatType::xz,  FormatType::zstd, FormatType::lz4,  FormatType::lzma, FormatType::iso,
                        FormatType::cab, FormatType::lzh,  FormatType::arj,  FormatType::z,    FormatType::cpio,
                        FormatType::wim, FormatType::stuffit} {}

ArchiveReader LibarchiveEngine::openReader(const std::filesystem::path& url, const std::optional<std::string>& password,
                                           bool legacyNames) {
    ArchiveReader reader(archive_read_new());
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
    if (archive_read_open_filename(reader.get(), url.c_str(), 65536) != ARCHIVE_OK) {
        throw mapError(reader.get(), password.has_value());
    }
    return reader;
}

ArchiveError LibarchiveEngine::mapError(struct archive* handle, bool passwordProvided) {
    const char* text = handle ? archive_error_string(handle) : nullptr;
    if (!text) return ArchiveError::corruptArchive();
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("passphrase") != std::string::npos || lower.find("password") != std::string::npos) {
        return passwordProvided ? ArchiveError::wrongPassword() : ArchiveError::passwordRequired();
    }
    return ArchiveError::corruptArchive();
}

int readHeader(struct archive* reader, struct archive_entry** entry) {
    int status = archive_read_next_header(reader, entry);
    // A compressed word list passes libarchive's mtree test; it is no archive.
    if ((status == ARCHIVE_OK || status == ARCHIVE_WARN) &&
        (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_MTREE) {
        throw ArchiveError::corruptArchive();
    }
    return status;
}

bool LibarchiveEngine::probeNames(struct archive* reader, const std::function<void(struct archive_entry*)>& onEntry,
                                  int& status) {
    int counted = 0;
    while (true) {
        struct archive_entry* entry = nullptr;
        status = readHeader(reader, &entry);
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return false;
        if (!entry) continue;
        const char* name = archive_entry_pathname(entry);
        if (!name || !ArchiveNameEncoding::isUTF8(name)) return true;
        if (ArchiveNameEncoding::hasCP437Artifacts(name)) return true;
        if (onEntry) onEntry(entry);
        if (++counted == 24) return false;
    }
}

bool LibarchiveEngine::needsLegacyDecoding(const std::filesystem::path& url,
                                           const std::optional<std::string>& password) {
    try {
        ArchiveReader reader = openReader(url, password, false);
        int status;
        return probeNames(reader.get(), nullptr, status);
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
    item.size = std::max<std::int64_t>(archive_entry_size(entry), 0);
    item.isDirectory = archive_entry_filetype(entry) == AE_IFDIR;
    item.isEncrypted = archive_entry_is_encrypted(entry) != 0;
    item.isSymlink = archive_entry_filetype(entry) == AE_IFLNK;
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
    ArchiveReader reader = openReader(url, password, false);
    int status;
    if (probeNames(reader.get(), collect, status)) {
        entries.clear();
        reader = openReader(url, password, true);
        status = ARCHIVE_OK;  // nothing read from this one yet
    }
    while (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
        if (stop.stop_requested()) throw CancellationError();
        struct archive_entry* entry = nullptr;
        status = readHeader(reader.get(), &entry);
        if (status == ARCHIVE_OK || status == ARCHIVE_WARN) collect(entry);
    }
    if (status != ARCHIVE_EOF) throw mapError(reader.get(), password.has_value());
    return entries;
}

namespace {

// Runs `work` on `queue` behind a fresh stream; the stream's end, from either side, sets the
// flag the work polls.
template <class Event, class Work>
EventStream<Event> runOnQueue(SerialQueue& queue, Work work) {
    return EventStream<Event>::make([&](const typename EventStream<Event>::Continuation& c) {
        auto flag = std::make_shared<CancelFlag>();
        c.onTermination([flag](StreamTermination) { flag->cancel(); });
        queue.submit([c, flag, work = std::move(work)] {
            try {
                work(*flag, [&c](Event event) { c.yield(std::move(event)); });
                c.finish();
            } catch (...) {
                c.fail(std::current_exception());
            }
        });
    });
}

}  // namespace

ExtractionStream LibarchiveEngine::extract(const ExtractionRequest& request) {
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
