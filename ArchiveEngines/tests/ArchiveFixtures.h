#pragma once

#include <ctime>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

private:
    fs::path path_;
};

// Writes `contents` to `path`, creating its parent folders.
void writeFile(const fs::path& path, std::string_view contents);
std::string readFile(const fs::path& path);

// Every item below `root`, as relative paths with a "/" after folders, sorted.
std::vector<std::string> treeListing(const fs::path& root);

// Every item below `root` but those below `skip`, with a file's contents or a link's target,
// so that a test can show nothing outside a destination changed.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip);

// One entry of a generated archive. Paths and names are raw bytes, written as given.
struct FixtureEntry {
    enum class Type { file, directory, symlink, hardlink };
    Type type = Type::file;
    std::string path;
    std::string data;  // a file's contents, or a link's target
    std::time_t mtime = 1700000000;
};
FixtureEntry file(std::string path, std::string data);
FixtureEntry folder(std::string path);
FixtureEntry symlink(std::string path, std::string target);
FixtureEntry hardlink(std::string path, std::string target);

// How to write it with libarchive: a format and filters by libarchive's names, writer
// options ("zip:hdrcharset=GB18030"), and a passphrase for zip encryption.
struct FixtureFormat {
    std::string format = "zip";
    std::vector<std::string> filters;
    std::string options;
    std::optional<std::string> passphrase;
};
FixtureFormat archiveFormat(std::string format, std::string options = {}, std::vector<std::string> filters = {},
                            std::optional<std::string> passphrase = std::nullopt);
void writeArchive(const fs::path& out, const FixtureFormat& format, const std::vector<FixtureEntry>& entries);

// A filter alone over plain bytes (no archive inside), e.g. a gzip file.
void writeFiltered(const fs::path& out, const std::string& filter, std::string_view data);

// An lzh archive of stored files, level-0 headers.
void writeLzh(const fs::path& out, const std::vector<FixtureEntry>& files);

// Bytes that do not compress, the same on every call.
std::string noise(std::size_t size);

// Runs a shell command; returns its exit status.
int run(const std::string& command);
std::string shellQuoted(const fs::path& path);

}  // namespace kavo::test

namespace kavo::test {

// One archive of a readable format, made on demand, with what it holds.
struct FormatSample {
    std::string name;
    std::function<void(const fs::path& archive)> make;
    std::vector<FixtureEntry> contents;  // what listing and extraction must find
};

// A sample of every format and filter the libarchive engine reads.
std::vector<FormatSample> formatSamples();

}  // namespace kavo::test
