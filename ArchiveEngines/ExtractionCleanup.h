#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "PathArena.h"

namespace kavo {

// What one extraction created, so that a failed or cancelled run can undo it.
// Owned by the run's worker thread.
struct ExtractionCleanup {
    std::filesystem::path root;
    bool rootExisted = false;
    // Relative to `root` (or absolute), as text only: an archive may hold hundreds of
    // thousands of entries. Folders are few, and rollback sorts them.
    PathArena ownedFiles;                  // files and links written, in order
    std::vector<std::string> createdDirs;  // folders created, in order

    // Records whether something is at `root` now, before the run creates anything.
    explicit ExtractionCleanup(std::filesystem::path root);

    // A destination the run created goes whole. Inside an existing folder only what the run
    // recorded goes, and a recorded folder only when it is empty. Never throws.
    void rollback() const noexcept;
};

}  // namespace kavo
