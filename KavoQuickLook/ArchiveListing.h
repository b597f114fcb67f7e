#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kavo {

// One listed entry: the path as libarchive gives it (UTF-8), its size (0 for a folder).
struct PreviewEntry {
    std::string name;
    std::int64_t size = 0;
    bool isDirectory = false;
};

struct PreviewResult {
    std::vector<PreviewEntry> entries;
    std::int64_t seenCount = 0;
    // Sizes above 0 of the files listed; held at the largest value instead of overflowing.
    std::int64_t totalBytes = 0;
    bool truncated = false;       // stopped at the entry or time limit
    std::optional<std::string> failure;  // why nothing could be listed
};

using ListingClock = std::function<std::chrono::steady_clock::time_point()>;

struct ListingLimits {
    int probedNames = 12;
    std::int64_t maxEntries = 4000;
    std::chrono::steady_clock::duration timeLimit = std::chrono::seconds(2);
};

// Lists an archive with libarchive alone, reading headers only. Never throws: a failure
// becomes `failure` text or a shorter list. Blocks the calling thread; `stop` ends the
// reading at its next block, as the time limit does.
namespace ArchiveListing {

PreviewResult scan(const std::filesystem::path& file, std::stop_token stop = {},
                   const ListingClock& now = std::chrono::steady_clock::now, const ListingLimits& limits = {});

// a + b for non-negative values, held at the largest 64-bit value.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

}  // namespace ArchiveListing

// The user texts of a listing that cannot go on.
namespace ListingTexts {
inline constexpr const char* openFailure = "这个压缩包打不开，可能已损坏，或者是 kavo 还不支持的格式。";
inline constexpr const char* passwordNeeded = "这个包加了密码，预览看不了内容，需要用 kavo 打开并输入密码。";
inline constexpr const char* unreadable = "读不出包里的内容。";
inline constexpr const char* unnamedEntry = "（无法识别的文件名）";
}  // namespace ListingTexts

}  // namespace kavo
