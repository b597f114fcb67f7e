#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <unrar/dll.hpp>

#include "Models/ArchiveError.h"
#include "RarEngine.h"

namespace kavo {

// One archive open in the UnRAR library; closed on every way out. The library's header
// fields as the engine reads them live here too.
class RarArchive {
public:
    // Throws the mapped error when the archive cannot be opened. The library's callback
    // messages are answered for `session`.
    RarArchive(const std::filesystem::path& url, unsigned mode, RarEngine::RarSession& session);
    ~RarArchive() { RARCloseArchive(handle_); }
    RarArchive(const RarArchive&) = delete;
    RarArchive& operator=(const RarArchive&) = delete;

    HANDLE handle() const { return handle_; }
    bool headersEncrypted() const { return (flags_ & ROADF_ENCHEADERS) != 0; }
    // Whether one file's data depends on the files before it, or the archive is one of a set.
    bool solid() const { return (flags_ & ROADF_SOLID) != 0; }
    bool volume() const { return (flags_ & ROADF_VOLUME) != 0; }
    const std::filesystem::path& path() const { return path_; }

    void skip() { (void)RARProcessFileW(handle_, RAR_SKIP, nullptr, nullptr); }
    // The header read's outcome when it is not a header.
    [[noreturn]] void failHeader(int result, bool anyHeader, bool passwordGiven) const;

    // What the failing call knew about encryption; RAR4 has no password check value, so there
    // a wrong password shows up as bad data.
    struct PasswordContext {
        bool passwordGiven = false;
        bool encrypted = false;  // the entry's data, or the archive's headers
    };
    static ArchiveError resultError(int result, PasswordContext context, const std::filesystem::path& archive);

    // Header fields.
    static std::string entryName(const RARHeaderDataEx& header);  // the wide name, else the narrow one
    static std::int64_t unpackedSize(const RARHeaderDataEx& header);
    static bool isEncrypted(const RARHeaderDataEx& header) { return (header.Flags & RHDF_ENCRYPTED) != 0; }
    static bool isDirectory(const RARHeaderDataEx& header) { return (header.Flags & RHDF_DIRECTORY) != 0; }
    // The symbolic-link forms the library checks and may refuse.
    static bool isLinkEntry(const RARHeaderDataEx& header) { return header.RedirType >= 1 && header.RedirType <= 3; }
    static constexpr unsigned unixLink = 1;
    static constexpr unsigned hardLink = 4;
    // A hard link or a file copy: its data is the file an earlier entry wrote.
    static bool takesDataFromAnotherEntry(const RARHeaderDataEx& header) {
        return header.RedirType == hardLink || header.RedirType == 5;
    }
    // A file whose data is its own, without a redirection of any kind.
    static bool isPlainFile(const RARHeaderDataEx& header) { return !isDirectory(header) && header.RedirType == 0; }
    // Room for the redirection target the library copies into the header.
    static constexpr unsigned redirectCapacity = 4096;

private:
    HANDLE handle_ = nullptr;
    unsigned flags_ = 0;
    std::filesystem::path path_;
};

}  // namespace kavo
