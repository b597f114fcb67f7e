/*
 * Tells formats apart by matching a file's leading bytes against known signatures. The path
 * overload opens the file, reads up to 512 bytes and passes them to the span overload, which tests
 * in a fixed order and returns the first match. Only if that yields unknown does it read five more
 * bytes further into the file, to look for an ISO image. A failure to open the file or read its
 * start is thrown, whereas content that matches nothing gives unknown.
 */
#include "Engine/FormatDetector.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <initializer_list>
#include <string_view>

#include "Models/ArchiveError.h"
#include "Support/UniqueFd.h"

namespace kavo {
namespace {

// A head shorter than the signature is no match, so callers need not check the length of a short
// file first.
bool beginsWith(std::span<const std::uint8_t> head, std::initializer_list<std::uint8_t> signature) {
    if (head.size() < signature.size()) return false;
    std::size_t i = 0;
    for (std::uint8_t byte : signature) {
        if (head[i++] != byte) return false;
    }
    return true;
}

// The cast is needed because char may be signed: a signature character above 0x7F would otherwise
// become negative and never equal the unsigned byte.
bool beginsWith(std::span<const std::uint8_t> head, std::string_view signature) {
    if (head.size() < signature.size()) return false;
    for (std::size_t i = 0; i < signature.size(); ++i) {
        if (head[i] != static_cast<std::uint8_t>(signature[i])) return false;
    }
    return true;
}

// Reads up to `size` bytes at `offset`; stops early at the end of the file or on an error.
std::size_t readAt(int fd, std::uint8_t* buffer, std::size_t size, off_t offset, bool& failed) {
    std::size_t got = 0;
    while (got < size) {
        // pread may return less than was asked, so each pass resumes where the last one ended:
        // after 200 of 512 bytes it asks for 312 at offset + 200.
        ssize_t n = pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The flag tells an error from the end of the file, since both leave the loop with a
            // short count.
            failed = true;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

FormatType FormatDetector::detect(std::span<const std::uint8_t> head) const {
    using F = FormatType;
    if (beginsWith(head, {0x50, 0x4B, 0x03, 0x04})) return F::zip;
    if (beginsWith(head, {0x50, 0x4B, 0x05, 0x06})) return F::zip;
    if (beginsWith(head, {0x50, 0x4B, 0x07, 0x08})) return F::zip;
    if (beginsWith(head, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00})) return F::rar;
    if (beginsWith(head, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00})) return F::rar;
    if (beginsWith(head, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C})) return F::sevenZ;
    if (beginsWith(head, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00})) return F::xz;
    if (beginsWith(head, {0x1F, 0x8B})) return F::gzip;
    if (beginsWith(head, "BZh")) return F::bzip2;
    if (beginsWith(head, {0x28, 0xB5, 0x2F, 0xFD})) return F::zstd;
    if (beginsWith(head, {0x04, 0x22, 0x4D, 0x18})) return F::lz4;
    if (beginsWith(head, {0x5D, 0x00, 0x00})) return F::lzma;
    if (beginsWith(head, {0x1F, 0x9D})) return F::z;
    if (beginsWith(head, {0x60, 0xEA})) return F::arj;
    if (beginsWith(head, "MSCF")) return F::cab;
    if (beginsWith(head, "MSWIM")) return F::wim;
    if (beginsWith(head, "STUFF")) return F::stuffit;
    // The two-byte forms are the same 16-bit value in either byte order.
    if (beginsWith(head, "070701") || beginsWith(head, "070702") || beginsWith(head, {0x71, 0xC7}) ||
        beginsWith(head, {0xC7, 0x71})) {
        return F::cpio;
    }
    // The size test comes first so that head[6] is in range.
    if (head.size() >= 7 && head[2] == 0x2D && head[6] == 0x2D) return F::lzh;
    // 257 + 5 = 262, the least size at which the whole mark fits; subspan past the end would be
    // undefined.
    if (head.size() >= 262 && beginsWith(head.subspan(257), "ustar")) return F::tar;
    return F::unknown;
}

FormatType FormatDetector::detect(const std::filesystem::path& url) const {
    // Non-blocking, so that a FIFO cannot hang the caller.
    UniqueFd file(::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // Any reason for which open fails, a denied permission included, ends up as the same error.
    if (file.get() < 0) throw ArchiveError::fileNotFound(url);

    std::array<std::uint8_t, 512> head{};
    bool failed = false;
    std::size_t got = readAt(file.get(), head.data(), head.size(), 0, failed);
    // A folder opens but cannot be read; a FIFO cannot be positioned.
    if (failed) throw ArchiveError::fileNotFound(url);
    // An empty file is not an error.
    if (got == 0) return FormatType::unknown;

    FormatType format = detect(std::span<const std::uint8_t>(head.data(), got));
    if (format != FormatType::unknown) return format;

    std::array<std::uint8_t, 5> mark{};
    bool ignored = false;
    // This offset lies beyond the 512 bytes already read, hence the second read. A file that ends
    // earlier gives a short count, and a read error counts as no match rather than a failure.
    if (readAt(file.get(), mark.data(), mark.size(), 32769, ignored) == mark.size() &&
        beginsWith(mark, "CD001")) {
        return FormatType::iso;
    }
    return FormatType::unknown;
}

}  // namespace kavo
