#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <set>
#include <utility>
#include <vector>

namespace kavo {

// What one extraction has created, so that an entry in a folder the run made itself needs
// no look-up in the file system to know its place is free: such a folder holds only what the
// run put there. Folders are known by device and inode, so a path through a link reaches
// the same record. Names are kept as bits of their hashes, a fixed small size whatever the
// count: a name never added may come out as "maybe there", which costs only the look-up.
class CreatedNames {
public:
    struct Folder {
        dev_t device = 0;
        ino_t inode = 0;
    };

    // The folder at `path` from `fd` ("" is `fd` itself); false when it cannot be told.
    static bool identify(int fd, const char* path, Folder& folder);

    // `folder` was made by this run.
    void addFolder(Folder folder);
    // `name` may now exist in `folder`.
    void add(Folder folder, std::string_view name);
    // True only when `folder` was made by this run and `name` surely was never created in it.
    bool surelyFree(Folder folder, std::string_view name) const;

private:
    static std::uint64_t hash(Folder folder, std::string_view name);

    std::set<std::pair<dev_t, ino_t>> folders_;
    std::vector<std::uint64_t> bits_;  // allocated with the first name
};

}  // namespace kavo
