/*
 * Turns 7zz's block-per-entry text into archive entries and its date strings into timestamps. The
 * parser walks the text line by line and skips what stands before the first dashed line. It then
 * gathers keys and values in a block, which becomes an entry at a blank line, at a second path or
 * at the end of the text. The block holds views into the caller's text, which must stay alive
 * until the parse returns. One minute cache serves all dates of a parse.
 */
#include "SevenZipListing.h"

#include <array>
#include <ctime>

#include "SevenZipText.h"
#include "Support/Utf8.h"

namespace kavo {

namespace {

using namespace sevenZipText;

// In attributes such as "A_ lrwxrwxrwx" the last word is the Unix mode string, so 'l' matches and
// the "A_" before it is passed over.
bool lastAttributeWordStartsWith(std::string_view attributes, char c) {
    std::string_view word = trim(attributes);
    if (std::size_t space = word.find_last_of(whitespace); space != std::string_view::npos)
        word.remove_prefix(space + 1);
    return !word.empty() && word.front() == c;
}

// Local time as seconds since 1970. mktime looks at the zone file again on every call, which
// costs more than all the rest of a large listing; so each minute's start is computed once
// and a second within it is checked with localtime_r, which keeps the zone it has.
class LocalTime {
public:
    std::optional<std::time_t> seconds(std::tm fields) {
        const std::array<int, 5> minute = {fields.tm_year, fields.tm_mon, fields.tm_mday, fields.tm_hour, fields.tm_min};
        if (!minuteStart_ || minute != minute_) {
            std::tm start = fields;
            start.tm_sec = 0;
            start.tm_isdst = -1;
            std::time_t value = std::mktime(&start);
            minute_ = minute;
            minuteStart_ = value == static_cast<std::time_t>(-1) ? std::nullopt : std::optional(value);
        }
        if (minuteStart_) {
            // 10:20:30 becomes the start of 10:20 plus 30. A second of 60 would land on 10:21:00,
            // so the comparison fails and the full mktime below decides; the same happens when the
            // minute does not exist in local time.
            std::time_t candidate = *minuteStart_ + fields.tm_sec;
            std::tm check{};
            if (::localtime_r(&candidate, &check) && check.tm_sec == fields.tm_sec && check.tm_min == fields.tm_min &&
                check.tm_hour == fields.tm_hour && check.tm_mday == fields.tm_mday && check.tm_mon == fields.tm_mon &&
                check.tm_year == fields.tm_year)
                return candidate;
        }
        fields.tm_isdst = -1;  // whichever offset was in force then
        std::time_t value = std::mktime(&fields);
        if (value == static_cast<std::time_t>(-1)) return std::nullopt;
        return value;
    }

private:
    std::array<int, 5> minute_{};
    std::optional<std::time_t> minuteStart_;
};

std::optional<Timestamp> parseDateWith(std::string_view text, LocalTime& localTime) {
    // The fraction of a second is dropped.
    std::string_view whole = text;
    std::size_t start = whole.find_first_not_of('.');
    // Leading dots go first, so that the cut falls at the dot after the seconds. Text of dots
    // alone is left as it is and fails in strptime.
    if (start != std::string_view::npos) {
        whole.remove_prefix(start);
        whole = whole.substr(0, whole.find('.'));
    }
    const std::string copy(whole);
    std::tm fields{};
    const char* end = ::strptime(copy.c_str(), "%Y-%m-%d %H:%M:%S", &fields);
    // strptime stops at the first character it cannot use, so anything left over means the text is
    // more than a date.
    if (!end || *end != '\0') return std::nullopt;
    std::optional<std::time_t> seconds = localTime.seconds(fields);
    if (!seconds) return std::nullopt;
    return Timestamp(std::chrono::duration<double>(static_cast<double>(*seconds)));
}

// The keys of one listing block that make an entry; all others are ignored.
struct ListingBlock {
    std::optional<std::string_view> path, size, attributes, folder, encrypted, modified;

    void set(std::string_view key, std::string_view value) {
        if (key == "Path") path = value;
        else if (key == "Size") size = value;
        else if (key == "Attributes") attributes = value;
        else if (key == "Folder") folder = value;
        else if (key == "Encrypted") encrypted = value;
        else if (key == "Modified") modified = value;
    }

    // The path must be set; endBlock checks that before it calls this. A size that does not parse
    // counts as 0, and a date that does not parse leaves the entry without one.
    ArchiveEntry entry(LocalTime& localTime) const {
        ArchiveEntry entry;
        entry.path = sanitizeUtf8(*path);
        if (size) entry.size = parseInteger(*size).value_or(0);
        entry.isDirectory = (folder && *folder == "+") ||
                            (attributes && (attributes->find('D') != std::string_view::npos ||
                                            lastAttributeWordStartsWith(*attributes, 'd')));
        entry.isSymlink = attributes && lastAttributeWordStartsWith(*attributes, 'l');
        entry.isEncrypted = encrypted && *encrypted == "+";
        if (modified) entry.modifiedDate = parseDateWith(*modified, localTime);
        return entry;
    }
};

}  // namespace

std::vector<ArchiveEntry> SevenZipListing::parse(std::string_view text) {
    std::vector<ArchiveEntry> entries;
    LocalTime localTime;
    ListingBlock block;
    bool inBody = false;
    auto endBlock = [&] {
        if (!block.path || block.path->empty()) return;  // its keys carry over
        entries.push_back(block.entry(localTime));
        block = {};
    };
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (startsWith(line, "----------")) {
            inBody = true;
            continue;
        }
        if (!inBody) continue;
        if (trim(line).empty()) {
            endBlock();
            continue;
        }
        // Only the first equals sign cuts, so "Path = a=b.txt" keeps the path "a=b.txt".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, equals));
        // Without a blank line in between, a second path still starts a new entry instead of
        // replacing the first one's path.
        if (key == "Path" && block.path) endBlock();
        block.set(key, trim(line.substr(equals + 1)));
    }
    endBlock();
    return entries;
}

std::optional<Timestamp> SevenZipListing::parseDate(std::string_view text) {
    LocalTime localTime;
    return parseDateWith(text, localTime);
}

}  // namespace kavo
