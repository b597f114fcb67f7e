/*
 * Builds the archives and file trees that tests work on, and turns trees into values that can be
 * compared. A list of entries goes to libarchive, to a hand-written LZH writer or, as real files
 * in a scratch folder, to a command line tool. formatSamples pairs each such writer with the
 * entries its archive is meant to hold, and runs none of them itself. Writers report a failed step
 * by throwing std::runtime_error.
 */
#include "ArchiveFixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavo::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kavo-libarchive-XXXXXX").native();
    // mkdtemp writes the chosen name over the X's in place, so the string itself becomes the path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void writeFile(const fs::path& path, std::string_view contents) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + path.native());
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> treeListing(const fs::path& root) {
    std::vector<std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string item = it->path().lexically_relative(root).native();
        // is_directory follows links, so a link to a folder has to be excluded to be listed
        // without the slash. The walk does not descend into such links either.
        if (it->is_directory() && !it->is_symlink()) item += "/";
        items.push_back(item);
    }
    // Directory iteration has no fixed order; sorting makes two listings comparable.
    std::sort(items.begin(), items.end());
    return items;
}

// Maps relative paths to file contents, to "-> target" for links and to "/" for the rest. `skip`
// is left out with everything below it; paths are compared as text, so it must be spelled as the
// walk from `root` spells it.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip) {
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        std::string key = it->path().lexically_relative(root).native();
        // Links come first because is_regular_file follows them and would record the target's
        // contents instead.
        if (it->is_symlink()) {
            items[key] = "-> " + fs::read_symlink(it->path()).native();
        } else if (it->is_regular_file()) {
            items[key] = readFile(it->path());
        } else {
            items[key] = "/";
        }
    }
    return items;
}

FixtureEntry file(std::string path, std::string data) {
    return {FixtureEntry::Type::file, std::move(path), std::move(data)};
}
FixtureEntry folder(std::string path) { return {FixtureEntry::Type::directory, std::move(path), {}}; }
FixtureEntry symlink(std::string path, std::string target) {
    return {FixtureEntry::Type::symlink, std::move(path), std::move(target)};
}
FixtureEntry hardlink(std::string path, std::string target) {
    return {FixtureEntry::Type::hardlink, std::move(path), std::move(target)};
}

FixtureFormat archiveFormat(std::string format, std::string options, std::vector<std::string> filters,
                            std::optional<std::string> passphrase) {
    return {std::move(format), std::move(filters), std::move(options), std::move(passphrase)};
}

namespace {

// libarchive's codes fall as the trouble grows, so warnings pass and only ARCHIVE_FAILED and
// ARCHIVE_FATAL throw.
void check(struct archive* a, int status, const char* step) {
    if (status < ARCHIVE_WARN) {
        throw std::runtime_error(std::string(step) + ": " + (archive_error_string(a) ? archive_error_string(a) : "?"));
    }
}

}  // namespace

// The format and filters are chosen before the options, which address them by name, as
// "zip:compression=store" does. All settings must be in place before the file is opened.
void writeArchive(const fs::path& out, const FixtureFormat& format, const std::vector<FixtureEntry>& entries) {
    struct archive* a = archive_write_new();
    check(a, archive_write_set_format_by_name(a, format.format.c_str()), "format");
    for (const auto& filter : format.filters) check(a, archive_write_add_filter_by_name(a, filter.c_str()), "filter");
    if (!format.options.empty()) check(a, archive_write_set_options(a, format.options.c_str()), "options");
    if (format.passphrase) check(a, archive_write_set_passphrase(a, format.passphrase->c_str()), "passphrase");
    check(a, archive_write_open_filename(a, out.c_str()), "open");
    for (const auto& item : entries) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_copy_pathname(e, item.path.c_str());
        archive_entry_set_mtime(e, item.mtime, 0);
        switch (item.type) {
        case FixtureEntry::Type::file:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            // The size goes into the header, ahead of the data, so it must be known here and match
            // the bytes written below.
            archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
            break;
        case FixtureEntry::Type::directory:
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
            archive_entry_set_size(e, 0);
            break;
        case FixtureEntry::Type::symlink:
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_perm(e, 0777);
            archive_entry_copy_symlink(e, item.data.c_str());
            archive_entry_set_size(e, 0);
            break;
        case FixtureEntry::Type::hardlink:
            // A hard link is a regular file without data of its own; item.data names the entry it
            // shares contents with.
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_copy_hardlink(e, item.data.c_str());
            archive_entry_set_size(e, 0);
            break;
        }
        check(a, archive_write_header(a, e), ("header of " + item.path).c_str());
        if (item.type == FixtureEntry::Type::file && !item.data.empty()) {
            // A successful write returns a byte count, not a status, so any negative result is
            // passed to check as fatal.
            if (archive_write_data(a, item.data.data(), item.data.size()) < 0) check(a, ARCHIVE_FATAL, "data");
        }
        archive_entry_free(e);
    }
    // Closing writes what is still buffered and the archive's end, so its status is checked before
    // the handle is freed.
    check(a, archive_write_close(a), "close");
    archive_write_free(a);
}

// The raw format adds no container: the output is just `data` run through the filter. It takes a
// single regular file and stores no name, so none is set.
void writeFiltered(const fs::path& out, const std::string& filter, std::string_view data) {
    struct archive* a = archive_write_new();
    check(a, archive_write_set_format_raw(a), "format");
    check(a, archive_write_add_filter_by_name(a, filter.c_str()), "filter");
    check(a, archive_write_open_filename(a, out.c_str()), "open");
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    check(a, archive_write_header(a, e), "header");
    if (!data.empty() && archive_write_data(a, data.data(), data.size()) < 0) check(a, ARCHIVE_FATAL, "data");
    archive_entry_free(e);
    check(a, archive_write_close(a), "close");
    archive_write_free(a);
}

namespace {

// Works from the lowest bit up, starting at 0, so empty data gives 0. The single byte 0x01 gives
// 0xC0C1.
std::uint16_t crc16(std::string_view data) {
    std::uint16_t crc = 0;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

void putLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

// Stores the data unpacked, so both sizes are equal, and treats every entry as a file. The header
// counts 22 bytes plus the name, without its own size and checksum bytes: "readme.txt" gives 32.
// The size must fit one byte, which limits names to 233 bytes.
void writeLzh(const fs::path& out, const std::vector<FixtureEntry>& files) {
    std::string archive;
    for (const auto& item : files) {
        std::string header = "-lh0-";
        putLE(header, static_cast<std::uint32_t>(item.data.size()), 4);  // packed size
        putLE(header, static_cast<std::uint32_t>(item.data.size()), 4);  // original size
        putLE(header, 0x0000, 2);  // DOS time 00:00:00
        // The year counts from 1980 in the top seven bits: 0x5821 holds 44, then month 1 and day
        // 1. The low byte 0x21 is written first.
        putLE(header, 0x5821, 2);  // DOS date 2024-01-01
        header += '\x20';          // attribute: archive
        header += '\x00';          // header level 0
        header += static_cast<char>(item.path.size());
        header += item.path;
        putLE(header, crc16(item.data), 2);
        unsigned sum = 0;
        for (unsigned char byte : header) sum += byte;
        archive += static_cast<char>(header.size());
        archive += static_cast<char>(sum & 0xFF);
        archive += header;
        archive += item.data;
    }
    // A zero where the next header's size would stand ends the archive.
    archive += '\0';
    writeFile(out, archive);
}

// Gives the same hard-to-compress bytes on every call, and a shorter result is a prefix of a
// longer one. The state must not start at 0, since shifts and XOR would keep it there.
std::string noise(std::size_t size) {
    std::string out(size, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (char& c : out) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        c = static_cast<char>(state);
    }
    return out;
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    // A shell ended by a signal, or one that could not be started, gives -1; a command the shell
    // cannot find gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.native()) {
        // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace kavo::test

namespace kavo::test {

std::vector<FormatSample> formatSamples() {
    std::string binary;
    // The values run from 0 to 250 and repeat after 251 bytes (0, 138, 25 and so on), so the file
    // holds zero bytes, line ends and non-ASCII bytes.
    for (int i = 0; i < 5000; ++i) binary += static_cast<char>((i * 7919) % 251);
    const std::vector<FixtureEntry> full = {
        folder("docs"), file("docs/readme.txt", "hello\n"), file("data.bin", binary),
        symlink("link", "docs/readme.txt"),
    };
    const std::vector<FixtureEntry> noLinks = {folder("docs"), file("docs/readme.txt", "hello\n"),
                                               file("data.bin", binary)};
    const std::vector<FixtureEntry> flat = {file("readme.txt", "hello\n"), file("data.bin", binary)};
    const std::vector<FixtureEntry> filesOnly = {file("docs/readme.txt", "hello\n"), file("data.bin", binary)};

    auto byLibarchive = [](FixtureFormat format, std::vector<FixtureEntry> entries) {
        // Captured by copy, because the returned samples outlive this function's locals.
        return [format, entries](const fs::path& out) { writeArchive(out, format, entries); };
    };
    // Writes the entries as files in a scratch folder and archives them with `command`
    // (run there, with the archive's path appended).
    auto byTool = [](std::string command, std::vector<FixtureEntry> entries) {
        return [command, entries](const fs::path& out) {
            // Lying beside the archive, the scratch folder is on the same file system, which the
            // rename below needs. `out` must be absolute, since the command runs after a cd.
            const fs::path scratch = out.native() + ".src";
            for (const auto& e : entries) {
                if (e.type == FixtureEntry::Type::file) writeFile(scratch / e.path, e.data);
            }
            std::string inputs;
            for (const auto& e : entries) {
                if (e.type == FixtureEntry::Type::file) inputs += " " + shellQuoted(e.path);
            }
            std::string line = "cd " + shellQuoted(scratch) + " && " + command;
            // `command` must contain {out}; without it the replace throws std::out_of_range.
            size_t at = line.find("{out}");
            // Named with an extension, so that no tool adds its own.
            const fs::path made = scratch / "made.archive";
            line.replace(at, 5, shellQuoted(made));
            line += inputs + " >/dev/null";
            if (run(line) != 0) throw std::runtime_error("failed: " + line);
            fs::rename(made, out);
            fs::remove_all(scratch);
        };
    };

    std::vector<FormatSample> samples = {
        {"zip", byLibarchive(test::archiveFormat("zip"), full), full},
        {"zip-stored", byLibarchive(test::archiveFormat("zip", "zip:compression=store"), full), full},
        {"tar-ustar", byLibarchive(test::archiveFormat("ustar"), full), full},
        {"tar-pax", byLibarchive(test::archiveFormat("pax"), full), full},
        {"tar-gnu", byLibarchive(test::archiveFormat("gnutar"), full), full},
        {"cpio-odc", byLibarchive(test::archiveFormat("cpio"), full), full},
        {"cpio-newc", byLibarchive(test::archiveFormat("newc"), full), full},
        {"iso9660", byLibarchive(test::archiveFormat("iso9660"), full), full},
        {"ar-bsd", byLibarchive(test::archiveFormat("arbsd"), flat), flat},
        {"ar-svr4", byLibarchive(test::archiveFormat("ar"), flat), flat},
        {"warc", byLibarchive(test::archiveFormat("warc"), filesOnly), filesOnly},
        {"lzh", [flat](const fs::path& out) { writeLzh(out, flat); }, flat},
        {"cab", byTool("gcab -c -z {out}", filesOnly), filesOnly},
    };
    // The tool is needed only when a sample's writer is called; if it is missing, the shell's 127
    // makes that call throw.
    for (const char* method : {"BZip2", "LZMA", "PPMd", "XZ"}) {
        samples.push_back({std::string("zip-") + method,
                           byTool(std::string("7zz a -tzip -mm=") + method + " {out}", filesOnly), filesOnly});
    }
    for (const char* filter : {"gzip", "bzip2", "xz", "lzma", "lzip", "zstd", "lz4", "compress"}) {
        samples.push_back({std::string("tar-") + filter, byLibarchive(test::archiveFormat("pax", "", {filter}), full),
                           full});
    }
    samples.push_back({"cpio-xz", byLibarchive(test::archiveFormat("newc", "", {"xz"}), full), full});
    return samples;
}

}  // namespace kavo::test
