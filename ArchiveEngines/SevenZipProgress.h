#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kavo {

// Turns the percentages 7zz prints with -bsp1 into byte counts, one report per change.
class SevenZipProgress {
public:
    explicit SevenZipProgress(std::int64_t totalBytes) : totalBytes_(totalBytes) {}

    // Calls report(done, total) when the segment starts with a percentage not reported yet.
    template <class Report>
    void feed(std::string_view segment, Report&& report) {
        if (std::optional<std::int64_t> percent = percentPrefix(segment)) feedPercent(*percent, report);
    }
    template <class Report>
    void feedPercent(std::int64_t percent, Report&& report) {
        if (percent == last_) return;
        last_ = percent;
        report(completedBytes(totalBytes_, percent), totalBytes_);
    }

    // The percentage at the start of one progress segment ("  7% 3 - a.txt" gives 7).
    static std::optional<std::int64_t> percentPrefix(std::string_view segment);
    // The count of items done that follows the percentage ("  7% 3 - a.txt" gives 3). 7zz
    // takes the items in the listing's order, folders and files alike.
    static std::optional<std::int64_t> itemsDone(std::string_view segment);
    // total × percent / 100 without overflow, held in the 64-bit range.
    static std::int64_t completedBytes(std::int64_t total, std::int64_t percent);

private:
    std::int64_t totalBytes_;
    std::int64_t last_ = -1;
};

}  // namespace kavo
