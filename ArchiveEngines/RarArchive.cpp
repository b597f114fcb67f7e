/*
 * Opens an archive with the UnRAR library and turns its result codes and header fields into the
 * program's errors and values. The constructor rules out a missing or unreadable file before the
 * library sees it, opens under a process-wide lock, and then attaches the session that later
 * callbacks reach. Failed header reads go through failHeader(), which adds one case of its own and
 * leaves the rest to resultError().
 */
#include "RarArchive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <mutex>
#include <string_view>

#include "RarNames.h"
#include "Support/FreeName.h"
#include "Support/UniqueFd.h"
#include "SystemError.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

// Opening clears and reads the library's one global error state.
std::mutex& openMutex() {
    static std::mutex mutex;
    return mutex;
}

// The library calls a file it cannot read a bad archive: the system's reason is asked first.
void refuseUnreadable(const fs::path& url) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer.
    UniqueFd fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    char byte;
    // Reading a byte catches what open() lets through, such as a directory; an empty file reads 0
    // bytes and passes.
    if (!fd || ::read(fd.get(), &byte, 1) < 0) throw SystemError::reading(errno, url);
}

int CALLBACK libraryCallback(UINT msg, LPARAM userData, LPARAM p1, LPARAM p2) {
    return RarEngine::handleCallback(msg, reinterpret_cast<RarEngine::RarSession*>(userData), p1, p2);
}

}  // namespace

RarArchive::RarArchive(const fs::path& url, unsigned mode, RarEngine::RarSession& session) {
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
        // The destructor does not run when a constructor throws, so the handle is closed here.
        if (handle_) RARCloseArchive(handle_);
        const int error = errno;
        switch (data.OpenResult) {
        case ERAR_EOPEN: throw SystemError::reading(error ? error : EIO, url);
        case ERAR_NO_MEMORY: throw ArchiveError::internalError("内存不足");
        case ERAR_BAD_PASSWORD: throw session.password ? ArchiveError::wrongPassword() : ArchiveError::passwordRequired();
        case ERAR_MISSING_PASSWORD: throw ArchiveError::passwordRequired();
        default: throw ArchiveError::corruptArchive();
        }
    }
    flags_ = data.Flags;
    path_ = url;
    // The library keeps this pointer, so the session has to outlive the archive.
    RARSetCallback(handle_, libraryCallback, reinterpret_cast<LPARAM>(&session));
}

void RarArchive::failHeader(int result, bool anyHeader, bool passwordGiven) const {
    // An end before any header counts as a cut archive; after one, it falls to the default case
    // and counts as corrupt.
    if (result == ERAR_END_ARCHIVE && !anyHeader) throw ArchiveError::truncatedArchive();
    throw resultError(result, {passwordGiven, headersEncrypted()}, path_);
}

ArchiveError RarArchive::resultError(int result, PasswordContext context, const fs::path& archive) {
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

std::string RarArchive::entryName(const RARHeaderDataEx& header) {
    std::wstring_view wide(header.FileNameW, std::size(header.FileNameW));
    // Without a terminator find() gives npos and the whole array is taken, never more.
    wide = wide.substr(0, wide.find(L'\0'));
    if (std::string name = RarNames::fromLibraryWide(wide); !name.empty()) return name;
    std::string_view narrow(header.FileName, std::size(header.FileName));
    return std::string(narrow.substr(0, narrow.find('\0')));
}

std::int64_t RarArchive::unpackedSize(const RARHeaderDataEx& header) {
    // Both halves are 32 bits: high 1 and low 5 give 4294967301.
    return static_cast<std::int64_t>(header.UnpSize) + (static_cast<std::int64_t>(header.UnpSizeHigh) << 32);
}

}  // namespace kavo
