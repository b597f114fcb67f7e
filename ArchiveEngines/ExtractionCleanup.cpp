/*
 * Takes back an extraction's files and folders, using a flag set before the run and two lists
 * filled during it.
 */
#include "ExtractionCleanup.h"

#include <algorithm>
#include <system_error>

#include "Support/FreeName.h"

namespace kavo {

// `root` is initialised before `rootExisted`, so the member is read here; the parameter has been
// moved from.
ExtractionCleanup::ExtractionCleanup(std::filesystem::path root)
    : root(std::move(root)), rootExisted(existsNoFollow(this->root)) {}

void ExtractionCleanup::rollback() const noexcept {
    std::error_code ignored;
    if (!rootExisted) {
        std::filesystem::remove_all(root, ignored);
        return;
    }
    ownedFiles.forEach([&](std::string_view file) { std::filesystem::remove(root / file, ignored); });

    // Deeper folders first, so that nested empty folders all go.
    std::vector<std::string> dirs = createdDirs;
    // Length stands in for depth, a path being longer than its parent: "a/b" (3) goes before "a"
    // (1).
    std::stable_sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& dir : dirs) {
        std::error_code error;
        const std::filesystem::path place = root / dir;
        if (std::filesystem::is_empty(place, error) && !error) std::filesystem::remove(place, ignored);
    }
}

}  // namespace kavo
