/*
 * Creates a randomly named folder, open to its owner only, in the destination or the nearest
 * existing folder above it, and removes it again with its contents. The caller gets both a path
 * and an open descriptor for it.
 */
#include "SevenZipStaging.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace kavo {

namespace fs = std::filesystem;

namespace {

// The destination itself when it is a folder, else the nearest existing folder above it.
fs::path nearestFolder(const fs::path& destination) {
    // For /a/b/c with only /a present this climbs to /a. If /a/b is a regular file, stat fails
    // with ENOTDIR and the result is empty, as it is for other errors.
    fs::path at = destination;
    while (true) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? at : fs::path();
        if (errno != ENOENT || !at.has_relative_path()) return {};
        at = at.parent_path();
    }
}

}  // namespace

bool SevenZipStaging::make(const fs::path& destination, SevenZipStaging& staging) {
    const fs::path folder = nearestFolder(destination.lexically_normal());
    if (folder.empty()) return false;
    UniqueFd parent(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char bytes[8];
        if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) return false;
        char name[32];
        std::snprintf(name, sizeof name, ".kavo-staging-%02x%02x%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
                      bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
        if (::mkdirat(parent.get(), name, 0700) == 0) {
            // The path is set before the open, so that remove() can delete the new folder if the
            // open fails.
            staging.path_ = folder / name;
            staging.fd_.reset(::openat(parent.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!staging.fd_) {
                // The cleanup may change errno, and the caller should see why the open failed.
                const int error = errno;
                staging.remove();
                errno = error;
                return false;
            }
            return true;
        }
        // Only a name already taken is worth another random one.
        if (errno != EEXIST) return false;
    }
    return false;
}

void SevenZipStaging::remove() noexcept {
    fd_.reset();
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    // With the path cleared, a second call does nothing.
    path_.clear();
}

}  // namespace kavo
