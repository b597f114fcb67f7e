#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kavo {

// Seconds since 1970 with the fraction kept, the form in which a date travels.
using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// One entry of an archive listing.
struct ArchiveEntry {
    std::string path;  // valid UTF-8; engines replace undecodable bytes with U+FFFD
    std::int64_t size = 0;
    bool isDirectory = false;
    bool isEncrypted = false;
    bool isSymlink = false;
    std::optional<Timestamp> modifiedDate;

    const std::string& id() const { return path; }
    bool operator==(const ArchiveEntry&) const = default;
};

}  // namespace kavo
