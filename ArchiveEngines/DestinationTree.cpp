/*
 * Wraps openat2 so that path look-ups start at an open folder and cannot leave it. folder() finds
 * or makes a folder and caches it for the next entry beside it; createFile(), writeAll() and
 * replace() then work on open descriptors rather than on full paths. Failures come back as
 * negative errno values, except in the constructor, which throws.
 */
#include "DestinationTree.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace kavo {
namespace {

int openBeneath(int dirFd, const char* path, int flags, mode_t mode = 0, bool noLinks = false) {
    struct open_how how = {};
    how.flags = static_cast<unsigned long long>(flags);
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (noLinks ? RESOLVE_NO_SYMLINKS : 0);
    // Interrupted or unsure look-ups are tried at most 17 times, so this cannot loop forever.
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a concurrent rename made the kernel unsure about a ".."; try again.
        if ((errno == EINTR || errno == EAGAIN) && attempt < 16) continue;
        return -errno;
    }
}

// O_PATH descriptors serve only as starting points for look-ups; opening one needs no read
// permission on the folder.
constexpr int folderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

}  // namespace

DestinationTree::DestinationTree(const std::filesystem::path& root, Links links) : links_(links) {
    rootFd_ = ::open(root.c_str(), folderFlags);
    if (rootFd_ < 0) {
        throw std::filesystem::filesystem_error("open", root, std::error_code(errno, std::generic_category()));
    }
}

DestinationTree::~DestinationTree() {
    ::close(rootFd_);
}

int DestinationTree::openInside(const char* path, int flags) const {
    return openBeneath(rootFd_, path, flags, 0, links_ == Links::refused);
}

int DestinationTree::folder(const std::string& relative, bool create, bool* created) {
    if (created) *created = false;
    if (cached_ && cacheValid_ && relative == cachedPath_) return cached_->get();
    // Closes the previous folder unless someone holds it through lastFolder().
    cached_.reset();

    const std::string path = relative.empty() ? "." : relative;
    int fd = openInside(path.c_str(), folderFlags);
    if (fd == -ENOENT && create) {
        // Walk down from the root, making what is missing; each step is resolved beneath it.
        int parent = openInside(".", folderFlags);
        std::size_t start = 0;
        while (parent >= 0) {
            std::size_t slash = relative.find('/', start);
            // For "a/b/c" the prefixes are "a", "a/b" and "a/b/c", the names "a", "b" and "c"; a
            // missing folder is made by name in its open parent, then opened by prefix from the
            // root.
            const std::string prefix = relative.substr(0, slash);
            const std::string name = relative.substr(start, slash == std::string::npos ? slash : slash - start);
            int next = openInside(prefix.c_str(), folderFlags);
            if (next == -ENOENT) {
                if (::mkdirat(parent, name.c_str(), 0777) != 0) {
                    next = -errno;
                } else {
                    // Set before the new folder is opened, so it can be true although the result
                    // is an error.
                    if (created) *created = slash == std::string::npos;
                    next = openInside(prefix.c_str(), folderFlags);
                }
            }
            ::close(parent);
            parent = next;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        fd = parent;
    }
    if (fd < 0) return fd;
    cachedPath_ = relative;
    cached_ = std::make_shared<UniqueFd>(fd);
    cacheValid_ = true;
    return fd;
}

int DestinationTree::createFile(int folder, const std::string& name) {
    // O_EXCL makes creation fail with -EEXIST if anything, even a dangling link, has the name.
    return openBeneath(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int DestinationTree::writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is turned into an error, as retrying it could go on forever.
        if (n <= 0) return n < 0 ? -errno : -EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int DestinationTree::openFile(const std::string& relative) const {
    return openInside(relative.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

int DestinationTree::replace(int folder, const std::string& from, const std::string& to) {
    const int result = ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : -errno;
    // The replaced item may be a link the cached folder was reached through: look the next
    // one up afresh. (A folder opened meanwhile was still opened beneath the destination.)
    cacheValid_ = false;
    return result;
}

}  // namespace kavo
