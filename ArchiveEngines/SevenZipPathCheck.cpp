#include "SevenZipPathCheck.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "DestinationTree.h"
#include "ExtractionGuard.h"
#include "Models/ArchiveError.h"

namespace kavo {

namespace fs = std::filesystem;

namespace {

// The folder, relative to the destination, that 7zz puts an entry in. It drops the "." and
// ".." parts and a leading "/" of a path (only a folder entry still has them here).
std::string landingFolder(std::string_view entryPath) {
    std::string folder;
    std::string_view last;
    while (true) {
        const std::size_t slash = entryPath.find_first_of("/\\");
        const std::string_view part = entryPath.substr(0, slash);
        if (!part.empty() && part != "." && part != "..") {
            if (!last.empty()) {
                if (!folder.empty()) folder += '/';
                folder += last;
            }
            last = part;
        }
        if (slash == std::string_view::npos) return folder;
        entryPath.remove_prefix(slash + 1);
    }
}

}  // namespace

void SevenZipPathCheck::refuseLinksLeadingOutside(const std::vector<ArchiveEntry>& entries, const fs::path& destination) {
    std::error_code error;
    if (!fs::is_directory(destination, error)) return;  // a new destination holds no links
    DestinationTree tree(destination);
    std::unordered_set<std::string> looked;
    for (const ArchiveEntry& entry : entries) {
        std::string folder = landingFolder(entry.path);
        if (looked.count(folder)) continue;
        if (tree.folder(folder, false) == -EXDEV) throw ArchiveError::pathTraversalBlocked(entry.path);
        looked.insert(std::move(folder));
    }
}

void SevenZipPathCheck::refuseUnsafe(const std::vector<ArchiveEntry>& entries, const fs::path& destination) {
    for (const ArchiveEntry& entry : entries) {
        if (!entry.isDirectory && !ExtractionGuard::safeDestination(entry.path, destination))
            throw ArchiveError::pathTraversalBlocked(entry.path);
    }
    refuseLinksLeadingOutside(entries, destination);
}

}  // namespace kavo
