#include "RarEntryWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "RarNames.h"
#include "Support/Cancellation.h"
#include "Support/UniqueFd.h"
#include "SystemError.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

// The library gives a file the archived permission bits as they are, setuid and setgid
// included, and ignores the umask.
mode_t processUmask() {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 022;
    std::string status;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        status.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t at = status.find("\nUmask:");
    if (at == std::string::npos) return 022;
    return static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8) & 0777);
}

// What the library left at `path` when it created a link itself.
bool somethingAt(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The permission bits a file gets: the archived ones for archives made on Unix, without
// setuid and setgid; read-only or not for the others; the umask applies to both.
mode_t fileMode(const RARHeaderDataEx& header, mode_t umask) {
    constexpr unsigned hostUnix = 3;
    constexpr unsigned windowsReadOnly = 1;
    mode_t mode = header.HostOS == hostUnix ? static_cast<mode_t>(header.FileAttr & 07777 & ~(S_ISUID | S_ISGID))
                  : (header.FileAttr & windowsReadOnly) ? 0444
                                                        : 0666;
    return mode & ~umask;
}

// The header's modification time (100 ns units since 1601), or nothing when it has none.
std::optional<timespec> modificationTime(const RARHeaderDataEx& header) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(header.MtimeHigh) << 32) | header.MtimeLow;
    constexpr std::uint64_t ticksTo1970 = 116444736000000000ULL;
    if (ticks < ticksTo1970) return std::nullopt;
    const std::uint64_t since1970 = ticks - ticksTo1970;
    return timespec{static_cast<time_t>(since1970 / 10000000), static_cast<long>(since1970 % 10000000 * 100)};
}

// Where the library takes a hard link's or file copy's data from, or nothing when the target
// is not a plain name inside the destination. The library drops leading runs of dots and
// slashes that our own rule would keep, so a name with an empty part or one made only of dots
// is refused.
std::optional<std::string> redirectTarget(const RARHeaderDataEx& header, const DestinationWriter& writer) {
    std::wstring_view wide(header.RedirName, RarArchive::redirectCapacity);
    const std::size_t end = wide.find(L'\0');
    if (end == std::wstring_view::npos || end + 1 >= RarArchive::redirectCapacity) return std::nullopt;  // cut short
    const std::string name = RarNames::fromLibraryWide(wide.substr(0, end));
    std::string_view rest = name;
    while (true) {
        const std::size_t slash = rest.find_first_of("/\\");
        if (rest.substr(0, slash).find_first_not_of('.') == std::string_view::npos) return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return writer.place(name);
}

// The library reports a failed create or write without its cause; the errno it leaves, or a
// folder with no room left, tells a full disk.
int writeFailureCode(int savedErrno, int folder) {
    if (savedErrno != 0) return savedErrno;
    struct statvfs room {};
    if (::fstatvfs(folder, &room) == 0 && room.f_bavail == 0) return ENOSPC;
    return EIO;
}

// The library creates a link itself only where the header does not carry its target: RAR4
// keeps a link's target as data, which its test mode does not hand over, and Windows links and
// junctions follow its own conversion rules.
bool libraryWritesLink(const RARHeaderDataEx& header) {
    return RarArchive::isLinkEntry(header) && (header.RedirType != RarArchive::unixLink || header.RedirName[0] == L'\0');
}

// Copies the file an earlier entry wrote into `file`.
void copyWritten(int from, const DestinationWriter::File& file, const CancelFlag& cancel) {
    std::vector<char> buffer(1 << 16);
    while (true) {
        if (cancel.isCancelled()) throw CancellationError();
        ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw SystemError::reading(errno, file.location);
        if (got == 0) return;
        if (const int failed = DestinationTree::writeAll(file.fd.get(), {buffer.data(), static_cast<std::size_t>(got)});
            failed < 0) {
            throw SystemError::writing(-failed, file.location);
        }
    }
}

}  // namespace

RarEntryWriter::RarEntryWriter(const ExtractionRequest& request, RarEngine::RarSession& session,
                               DestinationWriter& writer)
    : request_(request), session_(session), writer_(writer),
      root_(RarNames::toLibraryWide(request.destinationURL.native())), umask_(processUmask()) {}

DestinationWriter::Attributes RarEntryWriter::attributes(const RARHeaderDataEx& header) const {
    DestinationWriter::Attributes attributes;
    // Created with 0666 less the umask; most files need nothing more.
    if (const mode_t mode = fileMode(header, umask_); mode != (0666 & ~umask_)) attributes.mode = mode;
    attributes.modified = modificationTime(header);
    return attributes;
}

void RarEntryWriter::checkDecoding(int result, int savedErrno, RarArchive& archive, const RARHeaderDataEx& header,
                                               DestinationWriter::File& file, bool created) {
    // Whatever is at the written path now came from this entry.
    const bool cancelled = session_.cancel.isCancelled();
    if (result == ERAR_SUCCESS && !cancelled && !session_.outputError && !session_.overran) return;
    if (created) writer_.discard(file);
    if (cancelled) throw CancellationError();
    if (session_.outputError) throw SystemError::writing(session_.outputError, file.location);
    // More data than the header declares: the header is damaged.
    if (session_.overran) throw ArchiveError::corruptArchive();
    switch (result) {
    case ERAR_ECREATE:
    case ERAR_EWRITE:
    case ERAR_ECLOSE: throw SystemError::writing(writeFailureCode(savedErrno, file.folder->get()), file.location);
    default: {
        bool encrypted = RarArchive::isEncrypted(header) || archive.headersEncrypted();
        throw RarArchive::resultError(result, {request_.password.has_value(), encrypted}, archive.path());
    }
    }
}

void RarEntryWriter::write(RarArchive& archive, const RARHeaderDataEx& header, const std::string& relative,
                           const std::string& shownName, std::optional<std::string> decoded) {
    if (RarArchive::isDirectory(header)) {
        archive.skip();
        (void)writer_.makeFolder(relative);
        return;
    }
    // An entry whose folder leads outside or through a link is left out without a word.
    std::optional<DestinationWriter::File> file = writer_.prepareFile(relative);
    if (!file) {
        archive.skip();
        return;
    }
    // So is a link or copy whose data would come from a file this run did not write.
    UniqueFd copyOf;
    if (RarArchive::takesDataFromAnotherEntry(header)) {
        writer_.finishWrites();
        auto source = redirectTarget(header, writer_);
        if (source && writer_.wrote(*source)) copyOf = writer_.openWritten(*source);
        if (!copyOf) {
            archive.skip();
            return;
        }
    }
    session_.send(ExtractionProgress::entryStarted(shownName));
    const bool link = RarArchive::isLinkEntry(header);
    const bool byLibrary = libraryWritesLink(header);
    const bool hardLink = header.RedirType == RarArchive::hardLink && copyOf;
    const bool whole = decoded || decodedWhole(header);
    // A replacement is written beside the old item and takes its place once it is whole.
    using Writing = DestinationWriter::Writing;
    const Writing writing = whole ? Writing::later : link || hardLink ? Writing::byName : Writing::here;
    if (!writer_.open(*file, writing)) {
        archive.skip();
        return;
    }
    if (hardLink) {
        archive.skip();
        // Through the descriptor's name, so the link is to the very file opened beneath the
        // destination, without the privilege a link from a bare descriptor needs.
        const std::string source = "/proc/self/fd/" + std::to_string(copyOf.get());
        if (::linkat(AT_FDCWD, source.c_str(), file->folder->get(), file->writeLeaf.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            throw SystemError::writing(errno, file->location);
        }
        writer_.commit(*file);
        session_.send(ExtractionProgress::entryCompleted(shownName));
        return;
    }
    if (link && !byLibrary) {
        archive.skip();
        std::wstring_view target(header.RedirName, RarArchive::redirectCapacity);
        const std::string text = RarNames::fromLibraryWide(target.substr(0, target.find(L'\0')));
        if (::symlinkat(text.c_str(), file->folder->get(), file->writeLeaf.c_str()) != 0) {
            throw SystemError::writing(errno, file->location);
        }
        if (!writer_.linkStaysInside(*file)) return;
        writer_.commit(*file, false);
        session_.send(ExtractionProgress::entryCompleted(shownName));
        return;
    }

    if (whole) {
        std::string data;
        if (decoded) {
            archive.skip();
            data = std::move(*decoded);
            session_.totalWritten += static_cast<std::int64_t>(data.size());
            session_.send(ExtractionProgress::progress(session_.totalWritten, session_.totalBytes));
        } else {
            const std::int64_t declared = RarArchive::unpackedSize(header);
            data.reserve(static_cast<std::size_t>(declared));
            session_.outputError = 0;
            session_.overran = false;
            session_.buffer = &data;
            session_.bufferLimit = static_cast<std::size_t>(declared);
            errno = 0;
            const int result = RARProcessFileW(archive.handle(), RAR_TEST, nullptr, nullptr);
            const int savedErrno = errno;
            session_.buffer = nullptr;
            // Nothing is at the file's place yet unless it replaces something.
            checkDecoding(result, savedErrno, archive, header, *file, bool(file->fd));
        }
        writer_.writeLater(std::move(*file), std::move(data), attributes(header));
        session_.send(ExtractionProgress::entryCompleted(shownName));
        return;
    }

    errno = 0;
    session_.outputError = 0;
    // A file's own data is written on the chunk writer's thread while the library decodes.
    const bool chunked = !byLibrary && !copyOf;
    if (chunked) {
        chunks_.begin(file->fd.get(), file->location);
        session_.chunks = &chunks_;
        session_.chunk = {};
        session_.filled = 0;
    }
    int result = ERAR_SUCCESS;
    if (byLibrary) {
        std::wstring libraryName = RarNames::toLibraryWide(file->writePath().native());
        result = RARProcessFileW(archive.handle(), RAR_EXTRACT, root_.data(), libraryName.data());
    } else {
        result = RARProcessFileW(archive.handle(), RAR_TEST, nullptr, nullptr);
    }
    const int savedErrno = errno;
    if (chunked) {
        session_.chunks = nullptr;
        if (result == ERAR_SUCCESS && !session_.outputError && !session_.cancel.isCancelled()) {
            if (!session_.chunk.empty()) chunks_.submit(session_.filled);
            session_.chunk = {};
            try {
                chunks_.finish();
            } catch (...) {
                chunks_.abandon();
                writer_.discard(*file);
                throw;
            }
        } else {
            chunks_.abandon();  // before the file goes
            session_.chunk = {};
        }
    }
    checkDecoding(result, savedErrno, archive, header, *file, true);
    if (byLibrary) {
        // The library declines unsafe links without an error. It checks a link's target as
        // text; through links already inside it could still lead outside.
        if (!somethingAt(file->writePath()) || !writer_.linkStaysInside(*file)) return;
        writer_.commit(*file, false);
    } else {
        try {
            if (copyOf) copyWritten(copyOf.get(), *file, session_.cancel);
            DestinationWriter::settle(*file, attributes(header));
        } catch (...) {
            writer_.discard(*file);
            throw;
        }
        writer_.commit(*file);
    }
    session_.send(ExtractionProgress::entryCompleted(shownName));
}

}  // namespace kavo
