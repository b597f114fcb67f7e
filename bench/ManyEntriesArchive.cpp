/*
 * Streams a gzip-compressed tar of generated files through libarchive, with no source tree on
 * disk. The bytes go to the partial path that madeArchive hands over. One entry object is reused
 * for all headers, and a file's data must follow its own header before the next one.
 */
#include "ManyEntriesArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "BenchCorpus.h"

namespace kavo::bench {
namespace {

using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
using Entry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// libarchive's codes fall as they get worse, so ARCHIVE_OK and ARCHIVE_WARN pass, while
// ARCHIVE_FAILED and ARCHIVE_FATAL throw.
void check(archive* writer, int result) {
    if (result < ARCHIVE_WARN) throw std::runtime_error(std::string("libarchive: ") + archive_error_string(writer));
}

void writeArchive(const std::string& path, int count) {
    Writer writer(archive_write_new(), &archive_write_free);
    check(writer.get(), archive_write_set_format_pax_restricted(writer.get()));
    check(writer.get(), archive_write_add_filter_gzip(writer.get()));
    check(writer.get(), archive_write_open_filename(writer.get(), path.c_str()));
    Entry entry(archive_entry_new(), &archive_entry_free);
    auto header = [&](const std::string& name, mode_t type, mode_t permissions, std::int64_t size) {
        archive_entry_clear(entry.get());
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), type);
        archive_entry_set_perm(entry.get(), permissions);
        archive_entry_set_size(entry.get(), size);
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        check(writer.get(), archive_write_header(writer.get(), entry.get()));
    };
    for (int i = 0; i < count; ++i) {
        const std::string folder = "d" + std::to_string(i / 1000);
        // A folder's header precedes its first file: i = 1000 writes d1, then d1/f1000 with "1000"
        // and a newline, 5 bytes.
        if (i % 1000 == 0) header(folder, AE_IFDIR, 0755, 0);
        const std::string data = std::to_string(i) + "\n";
        header(folder + "/f" + std::to_string(i), AE_IFREG, 0644, static_cast<std::int64_t>(data.size()));
        // Success is a byte count rather than a status, so only a negative result goes to check.
        if (archive_write_data(writer.get(), data.data(), data.size()) < 0) check(writer.get(), ARCHIVE_FATAL);
    }
    // Closing writes the archive's end and can fail; the free in Writer's deleter would discard
    // that result.
    check(writer.get(), archive_write_close(writer.get()));
}

}  // namespace

std::filesystem::path manyEntriesArchive(const std::filesystem::path& path, int count) {
    return madeArchive(path, [&](const std::string& partial) { writeArchive(partial, count); });
}

}  // namespace kavo::bench
