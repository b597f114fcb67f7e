/*
 * Lists and extracts RAR archives by opening a RarArchive on a RarSession and reading headers in a
 * loop, where an entry must be skipped or processed before the next header can be read. While the
 * library decodes, it calls handleCallback, which takes the password and the data's destination
 * from the session and leaves there the reason for stopping, since exceptions must not cross the
 * library. extract queues a run and returns its stream. The run itself is extractBlocking, which
 * passes entries to RarEntryWriter and rolls the destination back when anything throws.
 */
#include "RarEngine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <unrar/dll.hpp>

#include "DestinationWriter.h"
#include "Models/ArchiveError.h"
#include "RarArchive.h"
#include "RarDecoders.h"
#include "RarEntryWriter.h"
#include "RarNames.h"
#include "Support/Cancellation.h"
#include "StreamJob.h"
#include "Support/Utf8.h"
#include "SystemError.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

// Several handles pay only where each file can be decoded on its own, from a file that can be
// opened more than once.
bool decodesOnSeveralHandles(const RarArchive& archive) {
    struct stat info {};
    // Files in a solid archive need the data of those before them, so they cannot be shared out. A
    // pipe could not be opened again, and a path that cannot be examined also falls back to one
    // handle.
    return !archive.solid() && !archive.volume() && ::stat(archive.path().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

RarEngine::RarEngine() = default;

unsigned RarEngine::defaultHandles() { return RarDecoders::defaultCount(); }

bool RarEngine::RarSession::fillChunks(const char* data, std::size_t size) {
    while (size > 0) {
        // An empty chunk has size 0, so an entry's first block lands here with nothing to submit.
        // A chunk that has just become full is submitted only when more data arrives; the last
        // one, full or not, is left to RarEntryWriter::write. With 4-byte chunks, 6 bytes submit
        // one chunk and leave filled at 2.
        if (filled == chunk.size()) {
            if (!chunk.empty()) chunks->submit(filled);
            chunk = {};
            try {
                chunk = chunks->next();
            } catch (...) {  // nothing may pass through the library
                outputError = chunks->failure();
                // A zero outputError reads as success in RarEntryWriter, so a failure without an
                // errno still needs a code.
                if (outputError == 0) outputError = EIO;
                return false;
            }
            filled = 0;
        }
        const std::size_t n = std::min(size, chunk.size() - filled);
        std::memcpy(chunk.data() + filled, data, n);
        filled += n;
        data += n;
        size -= n;
    }
    return true;
}

int RarEngine::handleCallback(unsigned msg, RarSession* session, long p1, long p2) {
    if (!session) return -1;
    switch (msg) {
    case UCM_NEEDPASSWORDW:
        if (!session->password || session->password->empty()) return -1;
        return copyWidePassword(*session->password, reinterpret_cast<wchar_t*>(p1), p2) ? 1 : -1;
    case UCM_NEEDPASSWORD:
        if (!session->password || session->password->empty()) return -1;
        return copyPassword(*session->password, reinterpret_cast<char*>(p1), p2) ? 1 : -1;
    case UCM_PROCESSDATA:
        if (session->cancel.isCancelled()) return -1;  // the library abandons the file
        if (session->buffer) {
            // Checked before appending, so the buffer never outgrows the declared size: with a
            // limit of 10 and 8 bytes held, a block of 3 is refused whole. The overran flag lets
            // checkDecoding tell this stop from a cancelled one.
            if (session->buffer->size() + static_cast<std::size_t>(p2) > session->bufferLimit) {
                session->overran = true;
                return -1;
            }
            session->buffer->append(reinterpret_cast<const char*>(p1), static_cast<std::size_t>(p2));
        } else if (session->chunks) {
            if (!session->fillChunks(reinterpret_cast<const char*>(p1), static_cast<std::size_t>(p2))) return -1;
        }
        // Counted even when neither buffer nor chunks is set, as for a copied file, whose test
        // pass only drives the progress.
        session->totalWritten += p2;
        session->send(ExtractionProgress::progress(session->totalWritten, session->totalBytes));
        return 1;
    case UCM_CHANGEVOLUME:
    case UCM_CHANGEVOLUMEW:
        // Asked for a volume that is not there: refuse, so the run fails instead of waiting.
        return p2 == RAR_VOL_ASK ? -1 : 1;
    default: return 1;
    }
}

bool RarEngine::copyPassword(const std::string& password, char* buffer, long capacity) {
    // The comparison is >= because the terminating zero needs a place too: a password of 5 bytes
    // takes a capacity of at least 6.
    if (!buffer || capacity <= 0 || static_cast<long>(password.size()) >= capacity) return false;
    password.copy(buffer, password.size());
    buffer[password.size()] = '\0';
    return true;
}

bool RarEngine::copyWidePassword(const std::string& password, wchar_t* buffer, long capacity) {
    // Capacity is compared with the number of scalars, not bytes: a two-byte UTF-8 letter fills
    // one unit.
    std::u32string units = RarNames::scalars(password);
    if (!buffer || capacity <= 0 || static_cast<long>(units.size()) >= capacity) return false;
    for (std::size_t i = 0; i < units.size(); ++i) buffer[i] = static_cast<wchar_t>(units[i]);
    buffer[units.size()] = L'\0';
    return true;
}

std::optional<Timestamp> RarEngine::rarTime(std::uint32_t t) {
    std::tm parts{};
    // The fields are packed from the top: 7 bits of years since 1980, then month, day, hour and
    // minute; the low 5 bits, the seconds, are left out. 0x5A2163C0 gives 45, 1, 1, 12 and 30,
    // which is 2025-01-01 12:30.
    parts.tm_year = static_cast<int>(t >> 25) + 1980 - 1900;
    parts.tm_mon = static_cast<int>((t >> 21) & 15) - 1;
    parts.tm_mday = static_cast<int>((t >> 16) & 31);
    parts.tm_hour = static_cast<int>((t >> 11) & 31);
    parts.tm_min = static_cast<int>((t >> 5) & 63);
    // Month 0 or 13 to 15 falls back to January 1980 but keeps the day and time, so a zero value
    // becomes 1980-01-01 00:00. Other excess, such as 31 February, is carried over by mktime.
    if (parts.tm_mon < 0 || parts.tm_mon > 11) {
        parts.tm_year = 1980 - 1900;
        parts.tm_mon = 0;
    }
    if (parts.tm_mday == 0) parts.tm_mday = 1;
    // Makes mktime work out whether daylight saving time applied on that date.
    parts.tm_isdst = -1;
    std::time_t seconds = std::mktime(&parts);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return Timestamp(std::chrono::duration<double>(static_cast<double>(seconds)));
}

std::vector<ArchiveEntry> RarEngine::list(const fs::path& url, const std::optional<std::string>& password,
                                          std::stop_token stop) {
    RarSession session;
    session.password = password;
    // Declared after the session it refers to, so it is unregistered before the session goes. If
    // stop was already requested, it runs at once and the loop ends after the first header.
    std::stop_callback onStop(stop, [&session] { session.cancel.cancel(); });
    RarArchive archive(url, RAR_OM_LIST, session);

    auto header = std::make_unique<RARHeaderDataEx>();
    std::vector<ArchiveEntry> entries;
    while (true) {
        int result = RARReadHeaderEx(archive.handle(), header.get());
        // An archive that ends before its first entry is treated as a failure, not as an empty
        // list.
        if (result == ERAR_END_ARCHIVE && !entries.empty()) return entries;
        if (result != ERAR_SUCCESS) archive.failHeader(result, !entries.empty(), password.has_value());
        if (session.cancel.isCancelled()) throw CancellationError();

        entries.push_back(ArchiveEntry{
            .path = sanitizeUtf8(RarArchive::entryName(*header)),
            .size = RarArchive::unpackedSize(*header),
            .isDirectory = RarArchive::isDirectory(*header),
            .isEncrypted = RarArchive::isEncrypted(*header),
            .isSymlink = RarArchive::isLinkEntry(*header),
            .modifiedDate = rarTime(header->FileTime),
        });
        archive.skip();
    }
}

void RarEngine::extractBlocking(const ExtractionRequest& request, RarSession& session, unsigned handles) {
    const bool passwordGiven = request.password.has_value();
    RarArchive archive(request.sourceURL, RAR_OM_EXTRACT, session);

    // Declared outside the try so that the handler can still roll it back.
    DestinationWriter writer(request.destinationURL, request.overwriteMode, DestinationTree::Links::refused);
    try {
        session.send(ExtractionProgress::starting(0));
        if (session.cancel.isCancelled()) throw CancellationError();

        // Inside the try: the other handles have stopped before a failed run is rolled back.
        std::optional<RarDecoders> decoders;
        if (handles > 1 && decodesOnSeveralHandles(archive)) decoders.emplace(archive.path(), session, handles);
        // Must be built for the same number of handles as the decoders; with one handle, no owner
        // other than 0 may come back, as there would be no decoders to take from.
        RarDecoders::Turns turns(decoders ? handles : 1);
        RarEntryWriter entries(request, session, writer);
        auto header = std::make_unique<RARHeaderDataEx>();
        auto redirectName = std::make_unique<wchar_t[]>(RarArchive::redirectCapacity);
        header->RedirName = redirectName.get();
        header->RedirNameSize = RarArchive::redirectCapacity;
        for (std::uint64_t index = 0;; ++index) {
            redirectName[0] = L'\0';  // a header without a target leaves it as it was
            int result = RARReadHeaderEx(archive.handle(), header.get());
            if (result == ERAR_END_ARCHIVE && index > 0) break;
            if (result != ERAR_SUCCESS) archive.failHeader(result, index > 0, passwordGiven);

            const std::string name = RarArchive::entryName(*header);
            // Only for events: the destination is chosen from the name as it came, so its bytes
            // are not altered by the clean-up.
            const std::string shownName = sanitizeUtf8(name);
            // The total grows with each header: entries of 100 and 50 bytes report against 100
            // first, then 150.
            session.totalBytes += RarArchive::unpackedSize(*header);
            if (RarArchive::isEncrypted(*header) && !passwordGiven) {
                session.send(ExtractionProgress::needsPassword());
                throw ArchiveError::passwordRequired();
            }
            std::optional<std::string> decoded;
            // Owner 0 is this handle, which decodes the entry itself in write. Data from another
            // handle is taken before the name is judged, so a refused entry's data is collected
            // and dropped.
            if (const unsigned owner = turns.owner(*header); owner != 0) decoded = decoders->take(owner, index);

            if (auto place = writer.place(name)) {
                entries.write(archive, *header, *place, shownName, std::move(decoded));
            } else {
                archive.skip();
            }
            if (session.cancel.isCancelled()) throw CancellationError();
        }
        // Small files may still be waiting to be written. Finishing them here keeps completed from
        // being sent too early and lets a late failure reach the rollback.
        writer.finishWrites();
        session.send(ExtractionProgress::completed());
    } catch (...) {
        writer.rollback();
        throw;
    }
}

ExtractionStream RarEngine::extract(const ExtractionRequest& request) {
    return ExtractionStream::make([&](const ExtractionStream::Continuation& continuation) {
        auto session = std::make_shared<RarSession>();
        session->password = request.password;
        session->onEvent = [continuation](ExtractionProgress event) { continuation.yield(std::move(event)); };
        // The job takes copies because it can run after extract has returned and the caller's
        // request is gone.
        SerialQueue::Ticket ticket = queue_.submit([request, session, continuation] {
            runStreamJob(continuation, [&] { extractBlocking(request, *session); });
            // Drops the session's copy of the continuation once the run is over.
            session->onEvent = nullptr;
        });
        // A run cancelled before its turn has nothing to undo: it is dropped, which ends its
        // work at once instead of after the runs queued ahead of it.
        continuation.onTermination([weak = std::weak_ptr<RarSession>(session), ticket](StreamTermination) {
            if (ticket.withdraw()) return;
            if (auto running = weak.lock()) running->cancel.cancel();
        });
    });
}

CompressionStream RarEngine::compress(const CompressionRequest&) {
    // The refusal arrives through the stream, like an extraction's errors, instead of being thrown
    // at the caller.
    return CompressionStream::failed(std::make_exception_ptr(ArchiveError::unsupportedFormat(FormatType::rar)));
}

}  // namespace kavo
