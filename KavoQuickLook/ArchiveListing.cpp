#include "ArchiveListing.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cctype>
#include <limits>
#include <memory>
#include <string_view>

#include "ArchiveNameEncoding.h"
#include "ListingSource.h"

namespace kavo {
namespace {

// libarchive converts entry names through the thread's character type. The process locale
// is not ours to trust (QApplication sets it from the environment, "C" included), so each
// scan reads under C.UTF-8 on its own thread and puts the thread back afterwards.
class ThreadUtf8Locale {
public:
    ThreadUtf8Locale() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0))) {
        if (utf8_) previous_ = ::uselocale(utf8_);
    }
    ~ThreadUtf8Locale() {
        if (!utf8_) return;
        ::uselocale(previous_);
        ::freelocale(utf8_);
    }
    ThreadUtf8Locale(const ThreadUtf8Locale&) = delete;
    ThreadUtf8Locale& operator=(const ThreadUtf8Locale&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = locale_t(0);
};

struct ReaderFree {
    void operator()(struct archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<struct archive, ReaderFree>;

// One reading of the archive: its source first, so that it outlives the reader.
struct Reading {
    std::unique_ptr<ListingSource> source;
    Reader reader;
    bool open = false;

    // Whether the open failed because the scan was stopped or ran out of time.
    bool interrupted() const { return source && source->interrupted(); }
};

Reading openReading(const std::filesystem::path& file, bool legacyNames, std::stop_token stop,
                    const ListingClock& now, ListingSource::TimePoint deadline) {
    Reading reading;
    reading.source = ListingSource::open(file, std::move(stop), now, deadline);
    if (!reading.source) return reading;
    reading.reader.reset(archive_read_new());
    if (!reading.reader) return reading;
    archive_read_support_filter_all(reading.reader.get());
    archive_read_support_format_all(reading.reader.get());
    if (legacyNames) {
        for (const char* module : {"zip", "rar", "tar"}) {
            archive_read_set_format_option(reading.reader.get(), module, "hdrcharset", "GB18030");
        }
    }
    reading.open = reading.source->openReader(reading.reader.get()) == ARCHIVE_OK;
    return reading;
}

bool isHeader(int status) { return status == ARCHIVE_OK || status == ARCHIVE_WARN; }

// A compressed word list passes libarchive's mtree test; it is no archive.
bool readsAsMtree(struct archive* reader) {
    return (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_MTREE;
}

bool needsLegacyNames(struct archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    return !name || !ArchiveNameEncoding::isUTF8(name) || ArchiveNameEncoding::hasCP437Artifacts(name);
}

bool mentionsPassword(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "encrypt" also covers the RAR reader's "Encryption is not supported".
    for (std::string_view word : {"passphrase", "password", "encrypt"}) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

std::string failureText(struct archive* reader) {
    const char* text = archive_error_string(reader);
    if (!text || !*text) return ListingTexts::unreadable;
    if (mentionsPassword(text)) return ListingTexts::passwordNeeded;
    return text;
}

PreviewResult failed(std::string text) {
    PreviewResult result;
    result.failure = std::move(text);
    return result;
}

}  // namespace

std::int64_t ArchiveListing::saturatingAdd(std::int64_t a, std::int64_t b) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    return a > most - b ? most : a + b;
}

PreviewResult ArchiveListing::scan(const std::filesystem::path& file, std::stop_token stop, const ListingClock& now,
                                   const ListingLimits& limits) {
    ThreadUtf8Locale locale;
    // One time limit for the whole scan, the names' probe included: probing a compressed
    // tar skips through every entry's data before the next name.
    const auto deadline = now() + limits.timeLimit;
    PreviewResult result;
    bool mtree = false;

    // The reading that probes the names goes on to list, unless they call for GB18030.
    Reading reading = openReading(file, false, stop, now, deadline);
    auto readHeader = [&](struct archive_entry** entry) {
        const int status = archive_read_next_header(reading.reader.get(), entry);
        if (isHeader(status) && readsAsMtree(reading.reader.get())) {
            mtree = true;
            return int(ARCHIVE_FATAL);
        }
        return status;
    };
    auto add = [&](struct archive_entry* entry) {
        PreviewEntry item;
        const char* name = archive_entry_pathname(entry);
        item.name = name ? name : ListingTexts::unnamedEntry;
        item.isDirectory = archive_entry_filetype(entry) == AE_IFDIR;
        item.size = item.isDirectory ? 0 : archive_entry_size(entry);
        if (!item.isDirectory && item.size > 0) result.totalBytes = saturatingAdd(result.totalBytes, item.size);
        result.entries.push_back(std::move(item));
        ++result.seenCount;
        // Stops at the limit even when nothing follows: finding out could mean skipping
        // through all of the last entry's data.
        if (reading.source->expired() || result.seenCount == limits.maxEntries) result.truncated = true;
    };

    int status = ARCHIVE_OK;
    bool legacy = false;
    for (int probed = 0; reading.open && probed < limits.probedNames && !result.truncated;) {
        struct archive_entry* entry = nullptr;
        status = readHeader(&entry);
        if (!isHeader(status)) break;
        if (!entry) continue;
        if (needsLegacyNames(entry)) {
            legacy = true;
            break;
        }
        add(entry);
        ++probed;
    }
    if (legacy) {
        result = PreviewResult();
        reading.reader.reset();  // before the source it reads from
        reading = openReading(file, true, stop, now, deadline);
    }
    if (!reading.open) {
        if (!reading.interrupted()) return failed(ListingTexts::openFailure);
        result.truncated = true;
        return result;
    }

    while (isHeader(status) && !result.truncated) {
        struct archive_entry* entry = nullptr;
        status = readHeader(&entry);
        if (isHeader(status) && entry) add(entry);
    }
    if (result.truncated || status == ARCHIVE_EOF) return result;
    if (mtree) return failed(ListingTexts::openFailure);
    if (reading.interrupted()) {
        // Out of time (or stopped) inside a read: what was listed stands, as at the limit.
        result.truncated = true;
        return result;
    }
    if (result.entries.empty()) return failed(failureText(reading.reader.get()));
    // A later header that fails leaves the entries read so far.
    return result;
}

}  // namespace kavo
