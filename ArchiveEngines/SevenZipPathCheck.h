#pragma once

#include <filesystem>
#include <vector>

#include "Engine/ArchiveEngine.h"

namespace kavo {

// The checks of a listing's paths against the destination that refuse a whole archive.
class SevenZipPathCheck {
public:
    // An unsafe file path, or an existing link on the way (see refuseLinksLeadingOutside).
    static void refuseUnsafe(const std::vector<ArchiveEntry>& entries, const std::filesystem::path& destination);
    // The path check reads only the text, and links in an existing destination could lead an
    // entry outside. Each entry's folder is looked up beneath the destination, nothing made;
    // one that leads outside refuses the whole archive.
    static void refuseLinksLeadingOutside(const std::vector<ArchiveEntry>& entries,
                                          const std::filesystem::path& destination);
};

}  // namespace kavo
