#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kavo {

// What one extraction created, so that a failed or cancelled run can undo it.
// Owned by the run's worker thread.
struct ExtractionCleanup {
    std::filesystem::path root;
    bool rootExisted = false;
    // Kept as plain strings relative to `root` (or absolute): a path object also holds its
    // parsed parts, several times the memory of the text, and an archive may hold hundreds
    // of thousands of entries, whose short relative names mostly need no allocation at all.
    std::vector<std::string> ownedFiles;   // files and links written, in order
    std::vector<std::string> createdDirs;  // folders created, in order

    // Records whether something is at `root` now, before the run creates anything.
    explicit ExtractionCleanup(std::filesystem::path root);

    // A destination the run created goes whole. Inside an existing folder only what the run
    // recorded goes, and a recorded folder only when it is empty. Never throws.
    void rollback() const noexcept;
};

}  // namespace kavo
