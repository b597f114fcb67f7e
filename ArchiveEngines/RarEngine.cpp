#include "RarEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>

#include <unrar/dll.hpp>

#include "DestinationWriter.h"
#include "ExtractionGuard.h"
#include "Models/ArchiveError.h"
#include "Support/Cancellation.h"
#include "Support/FreeName.h"
#include "StreamJob.h"
#include "Support/UniqueFd.h"
#include "Support/Utf8.h"
#include "SystemError.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

// Names the library could not decode reach us as U+E000 + byte, with a U+FFFE mark in the
// string; it turns such a wide name back into the original bytes when it writes the file.
constexpr wchar_t mappedMark = 0xFFFE;
constexpr wchar_t mappedAreaStart = 0xE000;

// Length of the UTF-8 sequence at text[i] with its scalar value, or 0 when it is invalid.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& scalar) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        scalar = lead;
        return 1;
    }
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size() || !isValidUtf8(text.substr(i, length))) return 0;
    scalar = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) scalar = (scalar << 6) | (byte(i + k) & 0x3F);
    return length;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += "\xEF\xBF\xBD";
    }
}

// A path's bytes in the library's wide form, zero-terminated; bytes that are not UTF-8 keep
// their value through the library's own mapping.
std::wstring toLibraryWide(std::string_view bytes) {
    std::wstring wide;
    bool mapped = false;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t scalar = 0;
        std::size_t n = decodeUtf8(bytes, i, scalar);
        if (n == 0) {
            wide += static_cast<wchar_t>(mappedAreaStart + static_cast<unsigned char>(bytes[i]));
            mapped = true;
            ++i;
        } else {
            wide += static_cast<wchar_t>(scalar);
            i += n;
        }
    }
    if (mapped) wide.insert(wide.begin(), mappedMark);
    return wide;
}

// The inverse: a wide name from the library as bytes.
std::string fromLibraryWide(std::wstring_view wide) {
    const bool mapped = wide.find(mappedMark) != std::wstring_view::npos;
    std::string bytes;
    for (wchar_t unit : wide) {
        auto c = static_cast<char32_t>(unit);
        if (mapped && c == mappedMark) continue;
        if (mapped && c >= mappedAreaStart + 0x80 && c <= mappedAreaStart + 0xFF) {
            bytes += static_cast<char>(c - mappedAreaStart);
        } else {
            appendUtf8(bytes, c);
        }
    }
    return bytes;
}

// The entry's name as bytes: the wide name, else the narrow one.
std::string entryName(const RARHeaderDataEx& header) {
    std::wstring_view wide(header.FileNameW, std::size(header.FileNameW));
    wide = wide.substr(0, wide.find(L'\0'));
    if (std::string name = fromLibraryWide(wide); !name.empty()) return name;
    std::string_view narrow(header.FileName, std::size(header.FileName));
    return std::string(narrow.substr(0, narrow.find('\0')));
}

std::int64_t unpackedSize(const RARHeaderDataEx& header) {
    return static_cast<std::int64_t>(header.UnpSize) + (static_cast<std::int64_t>(header.UnpSizeHigh) << 32);
}

constexpr unsigned entryEncrypted = RHDF_ENCRYPTED;
constexpr unsigned entryDirectory = RHDF_DIRECTORY;

// Redirection kinds of a header: the symbolic-link forms the library checks and may refuse.
bool isLinkEntry(const RARHeaderDataEx& header) {
    return header.RedirType >= 1 && header.RedirType <= 3;
}

constexpr unsigned hardLinkEntry = 4;

// A hard link or a file copy: its data is the file an earlier entry wrote.
bool takesDataFromAnotherEntry(const RARHeaderDataEx& header) {
    return header.RedirType == 4 || header.RedirType == 5;
}

// Room for the redirection target the library copies into the header.
constexpr unsigned redirectCapacity = 4096;

// What the failing call knew about encryption; RAR4 has no password check value, so there a
// wrong password shows up as bad data.
struct PasswordContext {
    bool passwordGiven = false;
    bool encrypted = false;  // the entry's data, or the archive's headers
};

ArchiveError resultError(int result, PasswordContext context, const fs::path& archive) {
    switch (result) {
    case ERAR_NO_MEMORY: return ArchiveError::internalError("内存不足");
    case ERAR_EREAD: return SystemError::reading(errno ? errno : EIO, archive);
    // ERAR_EOPEN here is a volume of the set that cannot be opened: the set is incomplete.
    case ERAR_MISSING_PASSWORD: return ArchiveError::passwordRequired();
    case ERAR_BAD_PASSWORD:
        return context.passwordGiven ? ArchiveError::wrongPassword() : ArchiveError::passwordRequired();
    case ERAR_BAD_DATA:
        if (context.passwordGiven && context.encrypted) return ArchiveError::wrongPassword();
        return ArchiveError::corruptArchive();
    default: return ArchiveError::corruptArchive();
    }
}

// Opening clears and reads the library's one global error state.
std::mutex& openMutex() {
    static std::mutex mutex;
    return mutex;
}

int CALLBACK libraryCallback(UINT msg, LPARAM userData, LPARAM p1, LPARAM p2) {
    return RarEngine::handleCallback(msg, reinterpret_cast<RarEngine::RarSession*>(userData), p1, p2);
}

// The library calls a file it cannot read a bad archive: the system's reason is asked first.
void refuseUnreadable(const fs::path& url) {
    UniqueFd fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    char byte;
    if (!fd || ::read(fd.get(), &byte, 1) < 0) throw SystemError::reading(errno, url);
}

// One open archive; closed on every way out.
class RarArchive {
public:
    RarArchive(const fs::path& url, unsigned mode, RarEngine::RarSession& session) {
        if (!existsNoFollow(url)) throw ArchiveError::fileNotFound(url);
        refuseUnreadable(url);
        std::string name = url.native();
        RAROpenArchiveDataEx data{};
        data.ArcName = name.data();
        data.OpenMode = mode;
        {
            std::lock_guard lock(openMutex());
            handle_ = RAROpenArchiveEx(&data);
        }
        if (!handle_ || data.OpenResult != ERAR_SUCCESS) {
            if (handle_) RARCloseArchive(handle_);
            const int error = errno;
            switch (data.OpenResult) {
            case ERAR_EOPEN: throw SystemError::reading(error ? error : EIO, url);
            case ERAR_NO_MEMORY: throw ArchiveError::internalError("内存不足");
            case ERAR_BAD_PASSWORD:
                throw session.password ? ArchiveError::wrongPassword() : ArchiveError::passwordRequired();
            case ERAR_MISSING_PASSWORD: throw ArchiveError::passwordRequired();
            default: throw ArchiveError::corruptArchive();
            }
        }
        headersEncrypted_ = (data.Flags & ROADF_ENCHEADERS) != 0;
        path_ = url;
        RARSetCallback(handle_, libraryCallback, reinterpret_cast<LPARAM>(&session));
    }
    ~RarArchive() { RARCloseArchive(handle_); }
    RarArchive(const RarArchive&) = delete;
    RarArchive& operator=(const RarArchive&) = delete;

    HANDLE handle() const { return handle_; }
    bool headersEncrypted() const { return headersEncrypted_; }
    const fs::path& path() const { return path_; }

    void skip() { (void)RARProcessFileW(handle_, RAR_SKIP, nullptr, nullptr); }

private:
    HANDLE handle_ = nullptr;
    bool headersEncrypted_ = false;
    fs::path path_;
};

// The header read's outcome when it is not a header.
[[noreturn]] void throwHeaderResult(int result, bool anyHeader, const RarArchive& archive,
                                    const RarEngine::RarSession& session) {
    if (result == ERAR_END_ARCHIVE && !anyHeader) throw ArchiveError::truncatedArchive();
    throw resultError(result, {session.password.has_value(), archive.headersEncrypted()}, archive.path());
}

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

// Gives the written file its mode and time before it is put in place.
void settle(const DestinationWriter::File& file, const RARHeaderDataEx& header, mode_t umask) {
    const int fd = file.fd.get();
    // Created with 0666 less the umask; most files need nothing more.
    if (const mode_t mode = fileMode(header, umask); mode != (0666 & ~umask) && ::fchmod(fd, mode) != 0) {
        throw SystemError::writing(errno, file.location);
    }
    if (std::optional<timespec> modified = modificationTime(header)) {
        const timespec times[2] = {{0, UTIME_OMIT}, *modified};
        (void)::futimens(fd, times);  // a file system without times keeps the file
    }
}

std::u32string scalars(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t scalar = 0xFFFD;
        std::size_t n = decodeUtf8(text, i, scalar);
        out += n ? scalar : U'\uFFFD';
        i += n ? n : 1;
    }
    return out;
}

// What every entry of one extraction shares.
struct ExtractionRun {
    const ExtractionRequest& request;
    RarEngine::RarSession& session;
    std::wstring root;  // links and file copies in the archive resolve against it
    mode_t umask;
    // No link may be on the way into the destination: one leading outside would take the
    // write there, and the library replaces one that stays inside with a real folder.
    DestinationWriter& writer;
};

// Where the library takes a hard link's or file copy's data from, or nothing when the target
// is not a plain name inside the destination. The library drops leading runs of dots and
// slashes that our own rule would keep, so a name with an empty part or one made only of dots
// is refused.
std::optional<std::string> redirectTarget(const RARHeaderDataEx& header, const DestinationWriter& writer) {
    std::wstring_view wide(header.RedirName, redirectCapacity);
    const std::size_t end = wide.find(L'\0');
    if (end == std::wstring_view::npos || end + 1 >= redirectCapacity) return std::nullopt;  // cut short
    const std::string name = fromLibraryWide(wide.substr(0, end));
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
    constexpr unsigned unixLink = 1;
    return isLinkEntry(header) && (header.RedirType != unixLink || header.RedirName[0] == L'\0');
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
        for (ssize_t done = 0; done < got;) {
            ssize_t n = ::write(file.fd.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw SystemError::writing(errno, file.location);
            done += n;
        }
    }
}

void writeEntry(RarArchive& archive, const RARHeaderDataEx& header, const std::string& relative,
                const std::string& shownName, ExtractionRun& run) {
    DestinationWriter& writer = run.writer;
    RarEngine::RarSession& session = run.session;
    if (header.Flags & entryDirectory) {
        archive.skip();
        (void)writer.makeFolder(relative);
        return;
    }
    // An entry whose folder leads outside or through a link is left out without a word.
    std::optional<DestinationWriter::File> file = writer.prepareFile(relative);
    if (!file) {
        archive.skip();
        return;
    }
    // So is a link or copy whose data would come from a file this run did not write.
    UniqueFd copyOf;
    if (takesDataFromAnotherEntry(header)) {
        auto source = redirectTarget(header, writer);
        if (source && writer.wrote(*source)) copyOf = writer.openWritten(*source);
        if (!copyOf) {
            archive.skip();
            return;
        }
    }
    session.send(ExtractionProgress::entryStarted(shownName));
    const bool link = isLinkEntry(header);
    const bool byLibrary = libraryWritesLink(header);
    const bool hardLink = header.RedirType == hardLinkEntry && copyOf;
    // A replacement is written beside the old item and takes its place once it is whole.
    const auto writing = link || hardLink ? DestinationWriter::Writing::byName : DestinationWriter::Writing::here;
    if (!writer.open(*file, writing)) {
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
        writer.commit(*file);
        session.send(ExtractionProgress::entryCompleted(shownName));
        return;
    }
    if (link && !byLibrary) {
        archive.skip();
        std::wstring_view target(header.RedirName, redirectCapacity);
        const std::string text = fromLibraryWide(target.substr(0, target.find(L'\0')));
        if (::symlinkat(text.c_str(), file->folder->get(), file->writeLeaf.c_str()) != 0) {
            throw SystemError::writing(errno, file->location);
        }
        if (!writer.linkStaysInside(*file)) return;
        writer.commit(*file, false);
        session.send(ExtractionProgress::entryCompleted(shownName));
        return;
    }

    errno = 0;
    session.outputError = 0;
    session.output = byLibrary || copyOf ? -1 : file->fd.get();
    int result = ERAR_SUCCESS;
    if (byLibrary) {
        std::wstring libraryName = toLibraryWide(file->writePath().native());
        result = RARProcessFileW(archive.handle(), RAR_EXTRACT, run.root.data(), libraryName.data());
    } else {
        result = RARProcessFileW(archive.handle(), RAR_TEST, nullptr, nullptr);
    }
    const int savedErrno = errno;
    session.output = -1;
    // Whatever is at the written path now came from this entry.
    const bool cancelled = session.cancel.isCancelled();
    if (result != ERAR_SUCCESS || cancelled || session.outputError) writer.discard(*file);
    if (cancelled) throw CancellationError();
    if (session.outputError) throw SystemError::writing(session.outputError, file->location);
    switch (result) {
    case ERAR_SUCCESS: break;
    case ERAR_ECREATE:
    case ERAR_EWRITE:
    case ERAR_ECLOSE: throw SystemError::writing(writeFailureCode(savedErrno, file->folder->get()), file->location);
    default: {
        bool encrypted = (header.Flags & entryEncrypted) != 0 || archive.headersEncrypted();
        throw resultError(result, {run.request.password.has_value(), encrypted}, archive.path());
    }
    }
    if (byLibrary) {
        // The library declines unsafe links without an error. It checks a link's target as
        // text; through links already inside it could still lead outside.
        if (!somethingAt(file->writePath()) || !writer.linkStaysInside(*file)) return;
        writer.commit(*file, false);
    } else {
        try {
            if (copyOf) copyWritten(copyOf.get(), *file, session.cancel);
            settle(*file, header, run.umask);
        } catch (...) {
            writer.discard(*file);
            throw;
        }
        writer.commit(*file);
    }
    session.send(ExtractionProgress::entryCompleted(shownName));
}

}  // namespace

RarEngine::RarEngine() = default;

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
        if (session->output >= 0) {
            const char* data = reinterpret_cast<const char*>(p1);
            for (long done = 0; done < p2;) {
                ssize_t n = ::write(session->output, data + done, static_cast<std::size_t>(p2 - done));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    session->outputError = errno;
                    return -1;
                }
                done += n;
            }
        }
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
    if (!buffer || capacity <= 0 || static_cast<long>(password.size()) >= capacity) return false;
    password.copy(buffer, password.size());
    buffer[password.size()] = '\0';
    return true;
}

bool RarEngine::copyWidePassword(const std::string& password, wchar_t* buffer, long capacity) {
    std::u32string units = scalars(password);
    if (!buffer || capacity <= 0 || static_cast<long>(units.size()) >= capacity) return false;
    for (std::size_t i = 0; i < units.size(); ++i) buffer[i] = static_cast<wchar_t>(units[i]);
    buffer[units.size()] = L'\0';
    return true;
}

std::optional<Timestamp> RarEngine::rarTime(std::uint32_t t) {
    std::tm parts{};
    parts.tm_year = static_cast<int>(t >> 25) + 1980 - 1900;
    parts.tm_mon = static_cast<int>((t >> 21) & 15) - 1;
    parts.tm_mday = static_cast<int>((t >> 16) & 31);
    parts.tm_hour = static_cast<int>((t >> 11) & 31);
    parts.tm_min = static_cast<int>((t >> 5) & 63);
    if (parts.tm_mon < 0 || parts.tm_mon > 11) {
        parts.tm_year = 1980 - 1900;
        parts.tm_mon = 0;
    }
    if (parts.tm_mday == 0) parts.tm_mday = 1;
    parts.tm_isdst = -1;
    std::time_t seconds = std::mktime(&parts);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return Timestamp(std::chrono::duration<double>(static_cast<double>(seconds)));
}

std::vector<ArchiveEntry> RarEngine::list(const fs::path& url, const std::optional<std::string>& password,
                                          std::stop_token stop) {
    RarSession session;
    session.password = password;
    std::stop_callback onStop(stop, [&session] { session.cancel.cancel(); });
    RarArchive archive(url, RAR_OM_LIST, session);

    auto header = std::make_unique<RARHeaderDataEx>();
    std::vector<ArchiveEntry> entries;
    while (true) {
        int result = RARReadHeaderEx(archive.handle(), header.get());
        if (result == ERAR_END_ARCHIVE && !entries.empty()) return entries;
        if (result != ERAR_SUCCESS) throwHeaderResult(result, !entries.empty(), archive, session);
        if (session.cancel.isCancelled()) throw CancellationError();

        entries.push_back(ArchiveEntry{
            .path = sanitizeUtf8(entryName(*header)),
            .size = unpackedSize(*header),
            .isDirectory = (header->Flags & entryDirectory) != 0,
            .isEncrypted = (header->Flags & entryEncrypted) != 0,
            .isSymlink = isLinkEntry(*header),
            .modifiedDate = rarTime(header->FileTime),
        });
        archive.skip();
    }
}

void RarEngine::extractBlocking(const ExtractionRequest& request, RarSession& session) {
    const fs::path& destination = request.destinationURL;
    const bool passwordGiven = request.password.has_value();
    RarArchive archive(request.sourceURL, RAR_OM_EXTRACT, session);

    DestinationWriter writer(destination, request.overwriteMode, DestinationTree::Links::refused);
    try {
        session.send(ExtractionProgress::starting(0));
        if (session.cancel.isCancelled()) throw CancellationError();

        ExtractionRun run{request, session, toLibraryWide(destination.native()), processUmask(), writer};
        auto header = std::make_unique<RARHeaderDataEx>();
        auto redirectName = std::make_unique<wchar_t[]>(redirectCapacity);
        header->RedirName = redirectName.get();
        header->RedirNameSize = redirectCapacity;
        bool anyHeader = false;
        while (true) {
            redirectName[0] = L'\0';  // a header without a target leaves it as it was
            int result = RARReadHeaderEx(archive.handle(), header.get());
            if (result == ERAR_END_ARCHIVE && anyHeader) {
                session.send(ExtractionProgress::completed());
                return;
            }
            if (result != ERAR_SUCCESS) throwHeaderResult(result, anyHeader, archive, session);
            anyHeader = true;

            const std::string name = entryName(*header);
            const std::string shownName = sanitizeUtf8(name);
            session.totalBytes += unpackedSize(*header);
            const bool encrypted = (header->Flags & entryEncrypted) != 0;
            if (encrypted && !passwordGiven) {
                session.send(ExtractionProgress::needsPassword());
                throw ArchiveError::passwordRequired();
            }

            if (auto place = writer.place(name)) {
                writeEntry(archive, *header, *place, shownName, run);
            } else {
                archive.skip();
            }
            if (session.cancel.isCancelled()) throw CancellationError();
        }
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
        SerialQueue::Ticket ticket = queue_.submit([request, session, continuation] {
            runStreamJob(continuation, [&] { extractBlocking(request, *session); });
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
    return CompressionStream::failed(std::make_exception_ptr(ArchiveError::unsupportedFormat(FormatType::rar)));
}

}  // namespace kavo
