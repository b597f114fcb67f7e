#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Support/UniqueFd.h"

namespace kavo {

// Creates folders, files and links beneath one destination folder. Every path is resolved
// inside it by the kernel, so no link, whether from the archive or already on disk, can
// lead a write outside. Results are a descriptor or -errno; -EXDEV means "outside", -ELOOP
// "a link on the way" when links are refused.
class DestinationTree {
public:
    // Whether a link below the root may be passed through on the way to a folder or file.
    enum class Links { stayInside, refused };

    // Opens the destination once; throws std::filesystem::filesystem_error.
    explicit DestinationTree(const std::filesystem::path& root, Links links = Links::stayInside);
    ~DestinationTree();
    DestinationTree(const DestinationTree&) = delete;
    DestinationTree& operator=(const DestinationTree&) = delete;

    // The folder at `relative` ("" is the destination itself). With `create`, missing
    // folders on the way are made; `created` tells whether the last one was. The
    // descriptor belongs to the tree and stays valid until the next call of folder().
    int folder(const std::string& relative, bool create, bool* created = nullptr);

    // A new, empty file `name` in an open folder, for writing; never replaces anything.
    static int createFile(int folder, const std::string& name);
    // All of `bytes` to `fd`, through interruptions and short writes; 0, or minus the errno.
    static int writeAll(int fd, std::string_view bytes);
    // The folder folder() returned last, shared: it stays open as long as a holder keeps it,
    // whatever the tree opens next.
    std::shared_ptr<const UniqueFd> lastFolder() const { return cached_; }

    // An existing file at `relative`, for reading; a link at its end is not followed.
    int openFile(const std::string& relative) const;

    // Puts the file or link `from` in place of `to` in an open folder; `folder` stays open.
    // Safe to call while another thread uses folder().
    int replace(int folder, const std::string& from, const std::string& to);

private:
    // `path` opened beneath the root under the tree's link rule.
    int openInside(const char* path, int flags) const;

    int rootFd_ = -1;
    Links links_;
    std::string cachedPath_;  // the folder last opened, kept for the next entry beside it
    std::shared_ptr<UniqueFd> cached_;
    // Cleared by replace(), which may run on another thread than folder().
    std::atomic<bool> cacheValid_ = false;
};

}  // namespace kavo
