/*
 * Writes zip and tar archives through libarchive. compressBlocking() sets up a writer, adds up the
 * source sizes for the progress total, then hands each source to one CompressionRun, which walks
 * folders depth first and streams file data in blocks. Links are followed, so the archive holds
 * plain folders and files. Errors and cancellation travel as exceptions, and the output is
 * committed only after the writer has closed without error.
 */
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "ArchiveOutput.h"
#include "CancelFlag.h"
#include "ExtractionGuard.h"
#include "LibarchiveEngine.h"
#include "LibarchiveSupport.h"
#include "Support/Cancellation.h"
#include "Support/Utf8.h"
#include "SystemError.h"

namespace kavo {

// Gives the names in the order the file system returns them, so a caller that needs a fixed order
// sorts. A folder that cannot be opened gives an empty list, the same as an empty folder.
std::vector<std::string> folderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const struct dirent* item = ::readdir(dir)) {
        std::string_view name = item->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

namespace {

std::int64_t folderSize(const std::filesystem::path& folder, bool skipJunk) {
    std::int64_t total = 0;
    for (const std::string& name : folderNames(folder)) {
        const std::filesystem::path child = folder / name;
        struct stat own;
        // lstat looks at the link itself, so a link to a folder is not taken for a folder and the
        // recursion cannot circle through it.
        if (::lstat(child.c_str(), &own) != 0) continue;
        // The walk goes into real folders only, junk ones too; links are not walked.
        if (S_ISDIR(own.st_mode)) {
            total += folderSize(child, skipJunk);
            continue;
        }
        if (skipJunk && isJunkPath(name)) continue;
        struct stat target;
        // stat follows the link here: a link to a 500-byte file counts 500, while a broken link or
        // one to a folder counts nothing.
        if (::stat(child.c_str(), &target) != 0 || S_ISDIR(target.st_mode)) continue;
        total += target.st_size;
    }
    return total;
}

}  // namespace

// A link given as `url` is followed. A missing source counts 0 here; addSource() is what reports
// it.
std::int64_t LibarchiveEngine::treeSize(const std::filesystem::path& url, bool skipJunk) {
    struct stat info;
    if (::stat(url.c_str(), &info) != 0) return 0;
    if (!S_ISDIR(info.st_mode)) return info.st_size;
    return folderSize(url, skipJunk);
}

namespace {

struct WriterFree {
    void operator()(struct archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(struct archive_entry* entry) const { archive_entry_free(entry); }
};
using Entry = std::unique_ptr<struct archive_entry, EntryFree>;

// A header that libarchive only warns about (a name it had to convert) is still written.
void writeHeader(struct archive* writer, struct archive_entry* entry) {
    // libarchive's codes fall as things get worse (OK 0, WARN -20, FAILED -25, FATAL -30), so
    // "less than WARN" lets a warning pass and throws from FAILED on.
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) throw LibarchiveEngine::mapError(writer, false);
}

// The last component of a source path, trailing slashes ignored.
std::string lastComponent(const std::filesystem::path& source) {
    // filename() of "docs/" is empty, so the slash goes first and "docs" comes out.
    std::string text = source.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::filesystem::path(text).filename().native();
}

// One compression: writes the sources' files and folders through one libarchive writer.
class CompressionRun {
public:
    // The writer is borrowed, and `cancel` and `onEvent` are kept as references: all three must
    // outlive the run.
    CompressionRun(struct archive* writer, const CancelFlag& cancel, std::int64_t total, bool skipJunk,
                   const std::function<void(CompressionProgress)>& onEvent)
        : writer_(writer), cancel_(cancel), total_(total), skipJunk_(skipJunk), onEvent_(onEvent) {}

    void addSource(const std::filesystem::path& source) {
        checkCancel();
        // Entry names are text; a name that is not UTF-8 is written with replacement characters.
        const std::string name = sanitizeUtf8(lastComponent(source));
        struct stat info;
        if (::stat(source.c_str(), &info) != 0) throw ArchiveError::fileNotFound(source);
        if (S_ISDIR(info.st_mode)) {
            addDirectoryEntry(name);
            // The source folder itself goes on the stack before its contents are walked, so that a
            // link inside leading back to it is recognised.
            walkPath_.push_back({info.st_dev, info.st_ino});
            addContents(source, name);
            walkPath_.pop_back();
        } else {
            addFile(source, name);
        }
    }

private:
    void checkCancel() const {
        if (cancel_.isCancelled()) throw CancellationError();
    }

    void addDirectoryEntry(const std::string& entryName) {
        Entry entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), entryName.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
        writeHeader(writer_, entry.get());
    }

    void addContents(const std::filesystem::path& folder, const std::string& prefix) {
        std::vector<std::string> names = folderNames(folder);
        // Sorting makes the entry order independent of the file system's listing order.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            checkCancel();
            // Just the bare name is tested, not the path within the archive, so the position of a
            // folder does not matter to the rule.
            if (skipJunk_ && isJunkPath(name)) continue;
            const std::filesystem::path child = folder / name;
            const std::string entryName = prefix + "/" + sanitizeUtf8(name);
            struct stat info;
            if (::stat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                addDirectoryEntry(entryName);
                // Links are followed, but never back into a folder the walk is already inside.
                std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
                // Device and inode identify a folder whatever path led to it. With "a/loop"
                // linking to "a", the entry "a/loop" is written but stays empty. Only enclosing
                // folders are on the stack, so two sibling links to one outside folder are both
                // written in full.
                if (std::find(walkPath_.begin(), walkPath_.end(), id) != walkPath_.end()) continue;
                walkPath_.push_back(id);
                addContents(child, entryName);
                walkPath_.pop_back();
            } else {
                addFile(child, entryName);
            }
        }
    }

    void addFile(const std::filesystem::path& file, const std::string& entryName) {
        struct stat info;
        bool known = ::stat(file.c_str(), &info) == 0;
        // The header carries the size and is written before the data. When stat fails, as for a
        // broken link, the size is 0 and the result is an empty entry without a time.
        const std::int64_t size = known ? info.st_size : 0;

        Entry entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), entryName.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), size);
        if (known) archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, 0);
        writeHeader(writer_, entry.get());
        // Nothing is opened for an empty entry. This also keeps the run from hanging on a named
        // pipe, which reports size 0 and whose open would wait for a writer.
        if (size < 1) return;

        // Closes the descriptor on every way out, including the exceptions for cancellation and
        // failed writes.
        struct Closer {
            int fd;
            ~Closer() {
                if (fd >= 0) ::close(fd);
            }
        } in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
        if (in.fd < 0) throw ArchiveError::ioError("无法读取: " + displayText(file));
        while (true) {
            checkCancel();
            ssize_t got = ::read(in.fd, buffer_.data(), buffer_.size());
            // A read interrupted by a signal is tried again, after another look at the cancel
            // flag.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw SystemError::reading(errno, file);
            if (got == 0) return;
            la_ssize_t put = archive_write_data(writer_, buffer_.data(), static_cast<std::size_t>(got));
            if (put < 0) throw LibarchiveEngine::mapError(writer_, false);
            // libarchive takes no more than the size declared in the header, so what it accepted
            // is counted rather than what was read: if 100 bytes were declared and the file has
            // since grown to 120, 100 are added.
            written_ += put;
            onEvent_(CompressionProgress::progress(written_, total_));
        }
    }

    struct archive* writer_;
    const CancelFlag& cancel_;
    const std::int64_t total_;
    const bool skipJunk_;
    const std::function<void(CompressionProgress)>& onEvent_;
    // One buffer serves all files of the run. A file of 100,000 bytes usually takes reads of
    // 65,536 and 34,464, then one of 0 that ends the loop.
    std::vector<char> buffer_ = std::vector<char>(65536);
    std::int64_t written_ = 0;
    std::vector<std::pair<dev_t, ino_t>> walkPath_;  // the folders the walk is inside
};

}  // namespace

void LibarchiveEngine::compressBlocking(const CompressionRequest& request, const CancelFlag& cancel,
                                        const std::function<void(CompressionProgress)>& onEvent) {
    // Refused before a writer or an output exists, so there is nothing to undo.
    if (request.format != FormatType::zip && request.format != FormatType::tar) {
        throw ArchiveError::unsupportedFormat(request.format);
    }
    std::unique_ptr<struct archive, WriterFree> owner(archive_write_new());
    struct archive* writer = owner.get();
    if (!writer) throw ArchiveError::internalError("archive_write_new 分配失败");

    using Filter = CompressionRequest::CompressionFilter;
    if (request.format == FormatType::tar) {
        // A tar archive is never encrypted; a password is ignored.
        archive_write_set_format_pax_restricted(writer);
        switch (request.filter) {
        case Filter::none: break;
        case Filter::gzip: archive_write_add_filter_gzip(writer); break;
        case Filter::bzip2: archive_write_add_filter_bzip2(writer); break;
        case Filter::xz: archive_write_add_filter_xz(writer); break;
        case Filter::zstd: archive_write_add_filter_zstd(writer); break;
        }
    } else {
        archive_write_set_format_zip(writer);
        // The "zip:" prefix addresses the option to the zip format; level 6 becomes
        // "zip:compression-level=6".
        const std::string level = "zip:compression-level=" + std::to_string(request.compressionLevel);
        archive_write_set_options(writer, level.c_str());
        if (request.password) {
            // Both results are checked because a libarchive built without the needed cryptography
            // refuses the option, and going on would write the files unencrypted.
            if (archive_write_set_options(writer, "zip:encryption=aes256") != ARCHIVE_OK ||
                archive_write_set_passphrase(writer, request.password->c_str()) != ARCHIVE_OK) {
                throw mapError(writer, true);
            }
        }
    }
    ArchiveOutput output(request.destinationURL);
    // Format, filters, options and passphrase have to be set before this call, since opening
    // starts the archive.
    if (archive_write_open_filename(writer, output.path().c_str()) != ARCHIVE_OK) {
        throw mapError(writer, false);
    }

    // Serves the progress events only; entry sizes come from a fresh stat in addFile().
    std::int64_t total = 0;
    for (const auto& source : request.sourceURLs) total += treeSize(source, request.skipJunkFiles);
    onEvent(CompressionProgress::starting());

    CompressionRun run(writer, cancel, total, request.skipJunkFiles, onEvent);
    for (const auto& source : request.sourceURLs) run.addSource(source);
    // Closing can still fail: it flushes the filter and writes the archive's ending, such as the
    // zip central directory. It therefore comes before commit(), and an exception up to here skips
    // both the commit and the completed event.
    if (archive_write_close(writer) != ARCHIVE_OK) throw mapError(writer, request.password.has_value());
    output.commit();
    onEvent(CompressionProgress::completed());
}

}  // namespace kavo
