#pragma once

#include <filesystem>
#include <string>

namespace kavo {

// Creates folders, files and links beneath one destination folder. Every path is resolved
// inside it by the kernel, so no link, whether from the archive or already on disk, can
// lead a write outside. Results are a descriptor or -errno; -EXDEV means "outside".
class DestinationTree {
public:
    // Opens the destination once; throws std::filesystem::filesystem_error.
    explicit DestinationTree(const std::filesystem::path& root);
    ~DestinationTree();
    DestinationTree(const DestinationTree&) = delete;
    DestinationTree& operator=(const DestinationTree&) = delete;

    // The folder at `relative` ("" is the destination itself). With `create`, missing
    // folders on the way are made; `created` tells whether the last one was. The
    // descriptor belongs to the tree and stays valid until the next call of folder().
    int folder(const std::string& relative, bool create, bool* created = nullptr);

    // A new, empty file `name` in an open folder, for writing; never replaces anything.
    static int createFile(int folder, const std::string& name);
    // An existing file at `relative`, for reading; a link at its end is not followed.
    int openFile(const std::string& relative) const;

    // Removes a file or link `name` in an open folder (never a folder); `folder` stays open.
    int remove(int folder, const std::string& name);

private:
    int rootFd_ = -1;
    std::string cachedPath_;  // the folder last opened, kept for the next entry beside it
    int cachedFd_ = -1;
    bool cacheValid_ = false;
};

}  // namespace kavo
