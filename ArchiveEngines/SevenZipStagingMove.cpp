/*
 * Walks an open folder depth first and hands its entries to the destination writer by folder
 * descriptor and name. A folder is first offered whole and is walked only if the writer does not
 * adopt it; links and regular files go one by one, and other kinds are passed over. A refusal or
 * cancellation is thrown through all levels of the recursion.
 */
#include "SevenZipStagingMove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "Models/ArchiveError.h"
#include "Support/Cancellation.h"
#include "Support/UniqueFd.h"
#include "SystemError.h"

namespace kavo {

namespace fs = std::filesystem;

namespace {

// The names in a folder, sorted, so that the move is the same on every run.
std::vector<std::string> sortedNames(int folder) {
    std::vector<std::string> names;
    // Opened anew because closedir() closes the descriptor it works on, while the caller still
    // needs `folder`; a duplicate would also share its read offset.
    int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* directory = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!directory) {
        if (fd >= 0) ::close(fd);
        return names;
    }
    while (const dirent* item = ::readdir(directory)) {
        const std::string_view name = item->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

void SevenZipStagingMove::moveFolder(int folder, const fs::path& path, const std::string& relative) {
    for (const std::string& name : sortedNames(folder)) {
        if (stop_.stop_requested()) throw CancellationError();
        // With `relative` "a" and name "b" this is "a/b"; at the top it is just "b", without a
        // leading slash.
        const std::string place = relative.empty() ? name : relative + "/" + name;
        struct stat info {};
        // Links are not followed, so a link to a folder reaches the link branch instead of being
        // walked.
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            // A folder with nothing at its place goes in whole; one that meets an existing
            // folder is merged item by item.
            if (writer_.adoptFolder(place, folder, name)) continue;
            if (!writer_.makeFolder(place)) throw ArchiveError::pathTraversalBlocked(place);
            UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner) SystemError::throwOperation(errno, "open", path / name);
            moveFolder(inner.get(), path / name, place);
        } else if (S_ISLNK(info.st_mode)) {
            if (writer_.adoptLink(place, folder, name) == DestinationWriter::LinkPlacing::outside)
                throw ArchiveError::pathTraversalBlocked(place);
        } else if (S_ISREG(info.st_mode)) {
            std::optional<DestinationWriter::File> file = writer_.prepareFile(place);
            if (!file) throw ArchiveError::pathTraversalBlocked(place);
            // On false the file stays in the staging folder and the walk goes on.
            if (writer_.open(*file, DestinationWriter::Writing::byRename)) {
                writer_.adopt(*file, folder, name);
            }
        }
    }
}

}  // namespace kavo
