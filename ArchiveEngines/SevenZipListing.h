#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "Engine/ArchiveEngine.h"

namespace kavo {

// Reads 7zz's technical listing ("l -slt").
class SevenZipListing {
public:
    // The entries, in order.
    static std::vector<ArchiveEntry> parse(std::string_view text);
    // "2024-03-01 10:20:30.1234567" as local time (TZ), whole seconds.
    static std::optional<Timestamp> parseDate(std::string_view text);
};

}  // namespace kavo
