#include "SevenZipEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "ArchiveOutput.h"
#include "DestinationTree.h"
#include "DestinationWriter.h"
#include "ExtractionGuard.h"
#include "LibarchiveEngine.h"
#include "StreamJob.h"
#include "Support/Cancellation.h"
#include "Support/UniqueFd.h"
#include "Support/Utf8.h"
#include "SystemError.h"

#ifndef KAVO_SOURCE_DIR
#define KAVO_SOURCE_DIR ""
#endif

namespace kavo {

namespace fs = std::filesystem;

// One thread per running extraction or compression. Finished threads are joined when the
// next one starts, the rest when the engine goes.
class SevenZipEngine::Workers {
public:
    ~Workers() {
        std::lock_guard lock(mutex_);
        for (Worker& worker : workers_) worker.thread.join();
    }

    // Runs `task(stop, onEvent)` on a new thread behind a fresh stream; the stream's end, from
    // either side, requests the stop.
    template <class Event, class Task>
    EventStream<Event> stream(Task task) {
        return EventStream<Event>::make([&](const typename EventStream<Event>::Continuation& c) {
            auto stop = std::make_shared<std::stop_source>();
            c.onTermination([stop](StreamTermination) { stop->request_stop(); });
            start([c, stop, task = std::move(task)] {
                runStreamJob(c, [&] { task(stop->get_token(), [&c](Event event) { c.yield(std::move(event)); }); });
            });
        });
    }

private:
    void start(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([job = std::move(job), done] {
                                job();
                                done->store(true);
                            }),
                            done});
    }

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Worker> workers_;
};

namespace {

constexpr std::string_view whitespace = " \t";

std::string_view trim(std::string_view text) {
    std::size_t first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(whitespace);
    return text.substr(first, last - first + 1);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (true) {
        std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

// A signed decimal integer with an optional sign and nothing else.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// The first `count` code points of valid UTF-8 text.
std::string_view firstCharacters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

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
    if (start != std::string_view::npos) {
        whole.remove_prefix(start);
        whole = whole.substr(0, whole.find('.'));
    }
    const std::string copy(whole);
    std::tm fields{};
    const char* end = ::strptime(copy.c_str(), "%Y-%m-%d %H:%M:%S", &fields);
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

// Turns the program's percentages into progress events, one per change.
class PercentGate {
public:
    explicit PercentGate(std::int64_t totalBytes) : totalBytes_(totalBytes) {}

    template <class Emit>
    void feed(std::string_view segment, Emit&& emit) {
        std::optional<std::int64_t> percent = SevenZipEngine::percentPrefix(segment);
        if (!percent || *percent == last_) return;
        last_ = *percent;
        emit(SevenZipEngine::completedBytes(totalBytes_, *percent), totalBytes_);
    }

private:
    std::int64_t totalBytes_;
    std::int64_t last_ = -1;
};

// The password's way to the program, for a command that reads it from standard input when
// it has no "-p" (listing, extraction) or only a bare one (adding).
void addPassword(SevenZipEngine::Command& command, const std::optional<std::string>& password, bool bareSwitch) {
    if (!password) {
        command.arguments.push_back("-p-");
    } else if (password->find('\n') != std::string::npos) {
        command.arguments.push_back("-p" + *password);
    } else {
        if (bareSwitch) command.arguments.push_back("-p");
        command.input = *password + "\n";
    }
}

fs::path standardized(const fs::path& path) {
    fs::path normal = fs::absolute(path).lexically_normal();
    if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();  // a trailing "/"
    return normal;
}

std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : standardized(path)) parts.push_back(part.native());
    return parts;
}

fs::path programFolder() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

// Moves what 7zz wrote into the staging folder into place through the destination writer:
// folders made, files moved under the overwrite and free-name rules, links only when they
// lead inside. Anything that would land outside refuses the whole archive.
class StagingMove {
public:
    StagingMove(DestinationWriter& writer, std::stop_token stop) : writer_(writer), stop_(std::move(stop)) {}

    void moveFolder(int folder, const fs::path& path, const std::string& relative) {
        for (const std::string& name : sortedNames(folder)) {
            if (stop_.stop_requested()) throw CancellationError();
            const std::string place = relative.empty() ? name : relative + "/" + name;
            struct stat info {};
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(info.st_mode)) {
                // A folder with nothing at its place goes in whole; one that meets an existing
                // folder is merged item by item.
                if (writer_.adoptFolder(place, folder, name, path / name)) continue;
                if (!writer_.makeFolder(place)) throw ArchiveError::pathTraversalBlocked(place);
                UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!inner) SystemError::throwOperation(errno, "open", path / name);
                moveFolder(inner.get(), path / name, place);
            } else if (S_ISLNK(info.st_mode)) {
                if (writer_.adoptLink(place, folder, name) == DestinationWriter::LinkPlacing::outside)
                    throw ArchiveError::pathTraversalBlocked(place);
            } else if (S_ISREG(info.st_mode)) {
                std::optional<DestinationWriter::File> file = writer_.prepareFile(place);
                if (!file) throw ArchiveError::pathTraversalBlocked(place);
                if (writer_.open(*file, DestinationWriter::Writing::byRename)) {
                    writer_.adopt(*file, folder, name, path / name);
                }
            }
        }
    }

private:
    static std::vector<std::string> sortedNames(int folder) {
        std::vector<std::string> names;
        int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* directory = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!directory) {
            if (fd >= 0) ::close(fd);
            return names;
        }
        while (const dirent* item = ::readdir(directory)) {
            const std::string_view name = item->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(directory);
        std::sort(names.begin(), names.end());
        return names;
    }

    DestinationWriter& writer_;
    std::stop_token stop_;
};

// The folder, relative to the destination, that 7zz puts an entry in. It drops the "." and
// ".." parts and a leading "/" of a path (only a folder entry still has them here).
std::string landingFolder(std::string_view entryPath) {
    std::string folder;
    std::string_view last;
    while (true) {
        const std::size_t slash = entryPath.find_first_of("/\\");
        const std::string_view part = entryPath.substr(0, slash);
        if (!part.empty() && part != "." && part != "..") {
            if (!last.empty()) {
                if (!folder.empty()) folder += '/';
                folder += last;
            }
            last = part;
        }
        if (slash == std::string_view::npos) return folder;
        entryPath.remove_prefix(slash + 1);
    }
}

// The path check reads only the text, and 7zz follows a link it meets on its way: a link
// already in an existing destination could lead it outside. Each entry's folder is looked up
// beneath the destination, nothing made; one that leads outside refuses the whole archive.
void refuseLinksLeadingOutside(const std::vector<ArchiveEntry>& entries, const fs::path& destination) {
    std::error_code error;
    if (!fs::is_directory(destination, error)) return;  // a new destination holds no links
    DestinationTree tree(destination);
    std::unordered_set<std::string> looked;
    for (const ArchiveEntry& entry : entries) {
        std::string folder = landingFolder(entry.path);
        if (looked.count(folder)) continue;
        if (tree.folder(folder, false) == -EXDEV) throw ArchiveError::pathTraversalBlocked(entry.path);
        looked.insert(std::move(folder));
    }
}

}  // namespace

SevenZipEngine::SevenZipEngine(std::optional<fs::path> binaryURL)
    : resolvedBinaryURL_(binaryURL ? std::move(binaryURL) : defaultBinaryURL()),
      workers_(std::make_unique<Workers>()) {}

SevenZipEngine::~SevenZipEngine() = default;

std::set<FormatType> SevenZipEngine::supportedFormats() const {
    return {FormatType::sevenZ, FormatType::gzip, FormatType::bzip2, FormatType::xz};
}

std::optional<fs::path> SevenZipEngine::defaultBinaryURL() {
    return locateBinary(std::getenv("KAVO_7ZZ_PATH"), fs::path(KAVO_SOURCE_DIR), programFolder());
}

std::optional<fs::path> SevenZipEngine::locateBinary(const char* environmentValue, const fs::path& sourceTree,
                                                     const fs::path& folder) {
    std::vector<fs::path> candidates;
    if (environmentValue && *environmentValue) candidates.emplace_back(environmentValue);
    if (!sourceTree.empty()) candidates.push_back(sourceTree / "Vendor/bin/7zz");
    if (!folder.empty()) candidates.push_back(folder / "bin/7zz");
    for (const fs::path& candidate : candidates) {
        if (SevenZipProcess::isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// ---- Commands ----

SevenZipEngine::Command SevenZipEngine::listCommand(const std::string& archive,
                                                    const std::optional<std::string>& password) {
    Command command{{"l", "-slt"}, std::nullopt};
    addPassword(command, password, false);
    command.arguments.insert(command.arguments.end(), {"-spd", "--", archive});
    return command;
}

SevenZipEngine::Command SevenZipEngine::extractCommand(const std::string& archive,
                                                       ExtractionRequest::OverwriteMode mode,
                                                       const std::optional<std::string>& password) {
    const char* overwrite = mode == ExtractionRequest::OverwriteMode::skip        ? "-aos"
                            : mode == ExtractionRequest::OverwriteMode::overwrite ? "-aoa"
                                                                                  : "-aou";
    Command command{{"x", "-y", "-bso0", "-bsp1", overwrite}, std::nullopt};
    addPassword(command, password, false);
    command.arguments.insert(command.arguments.end(), {"-spd", "--", archive});
    return command;
}

SevenZipEngine::Command SevenZipEngine::compressCommand(const CompressionRequest& request,
                                                        const std::string& destination,
                                                        const std::vector<std::string>& names) {
    const char* type = request.format == FormatType::sevenZ  ? "7z"
                       : request.format == FormatType::gzip  ? "gzip"
                       : request.format == FormatType::bzip2 ? "bzip2"
                                                             : "xz";
    Command command{{"a", std::string("-t") + type, "-mx" + std::to_string(request.compressionLevel), "-bso0", "-bsp1"},
                    std::nullopt};
    // Only 7z is encrypted, headers (and so the names) included.
    if (request.password && request.format == FormatType::sevenZ) {
        command.arguments.push_back("-mhe=on");
        addPassword(command, request.password, true);
    }
    // "-sae": the archive goes exactly where asked, without an extension added.
    command.arguments.insert(command.arguments.end(), {"-sae", "-spd", "--", destination});
    command.arguments.insert(command.arguments.end(), names.begin(), names.end());
    return command;
}

// ---- Output ----

std::vector<ArchiveEntry> SevenZipEngine::parseListing(std::string_view text) {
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
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, equals));
        if (key == "Path" && block.path) endBlock();
        block.set(key, trim(line.substr(equals + 1)));
    }
    endBlock();
    return entries;
}

std::optional<Timestamp> SevenZipEngine::parseDate(std::string_view text) {
    LocalTime localTime;
    return parseDateWith(text, localTime);
}

ArchiveError SevenZipEngine::mapFailure(const RunResult& result, bool passwordProvided, std::string_view archive) {
    const std::string_view excerpt = firstCharacters(result.stderrText, 200);
    if (result.signaled) {
        return ArchiveError::internalError("7zz signal " + std::to_string(result.status) + ": " + std::string(excerpt));
    }

    enum class Finding { none, damage, data, password };
    Finding finding = Finding::none;
    std::optional<int> systemErrno;  // the first "errno=N" the program printed
    std::string systemLine;          // the error line that held it
    std::optional<std::string> dangerousLink;
    const std::vector<std::string_view> lines = splitLines(result.stderrText);
    // 7zz may name the archive more than once ("<archive> : <archive>"): every copy goes.
    auto dropArchive = [&](std::string_view& text) {
        bool dropped = false;
        while (!archive.empty() && startsWith(text, archive)) {
            text.remove_prefix(archive.size());
            if (startsWith(text, " : ")) text.remove_prefix(3);
            dropped = true;
        }
        return dropped;
    };
    // The program's words for an archive it cannot read, in its error lines and its
    // "ERRORS:" block.
    auto isDamage = [](const std::string& phrase) {
        for (std::string_view words : {"cannot open the file as", "can not open the file as", "unexpected end of archive",
                                       "headers error", "is not archive", "unsupported method",
                                       "there are data after the end", "unavailable data", "missing volume"}) {
            if (phrase.find(words) != std::string::npos) return true;
        }
        return false;
    };
    bool inErrorBlock = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (const std::size_t at = line.find("errno="); at != std::string_view::npos && !systemErrno) {
            int code = 0;
            const std::string_view digits = line.substr(at + 6);
            if (std::from_chars(digits.data(), digits.data() + digits.size(), code).ec == std::errc()) {
                systemErrno = code;
                systemLine = std::string(startsWith(line, "ERROR: ") ? line.substr(7) : line);
            }
        }
        if (line == "ERRORS:") {
            inErrorBlock = true;
            continue;
        }
        if (trim(line).empty()) inErrorBlock = false;
        if (inErrorBlock || startsWith(line, "Open ERROR: ")) {
            if (isDamage(lowercased(line)) && finding == Finding::none) finding = Finding::damage;
            continue;
        }
        if (!startsWith(line, "ERROR: ")) continue;
        std::string_view message = line.substr(7);
        // "ERROR: <archive> : <message>", or the message on the next line; otherwise
        // "ERROR: <message> : <entry>". What follows " : " is a name or a system detail.
        if (dropArchive(message) && message.empty() && i + 1 < lines.size()) {
            message = lines[i + 1];
            dropArchive(message);
        }
        const std::size_t detail = message.find(" : ");
        const std::string phrase = lowercased(message.substr(0, detail));
        auto has = [&](std::string_view words) { return phrase.find(words) != std::string::npos; };
        if (has("wrong password?") || has("cannot open encrypted archive") || has("can not open encrypted archive")) {
            finding = Finding::password;
        } else if ((has("data error") || has("crc failed")) && finding != Finding::password) {
            finding = Finding::data;
        } else if (has("dangerous link path") && detail != std::string_view::npos && !dangerousLink) {
            const std::string_view rest = message.substr(detail + 3);
            dangerousLink = std::string(rest.substr(0, rest.find(" : ")));
        } else if (isDamage(phrase) && finding == Finding::none) {
            finding = Finding::damage;
        }
    }

    if (finding == Finding::password) {
        return passwordProvided ? ArchiveError::wrongPassword() : ArchiveError::passwordRequired();
    }
    // A failing system call is never the archive's fault, whatever else the program says;
    // but a link the program refused explains the writes through it that failed.
    if (systemErrno && SystemError::isNoSpace(*systemErrno)) return ArchiveError::diskFull();
    if (dangerousLink) return ArchiveError::pathTraversalBlocked(sanitizeUtf8(*dangerousLink));
    if (systemErrno) {
        if (lowercased(systemLine).find("output file") != std::string::npos) {
            return ArchiveError::ioError(sanitizeUtf8(systemLine));
        }
        return SystemError::reading(*systemErrno, archive);
    }
    if (finding == Finding::data) {
        return passwordProvided ? ArchiveError::wrongPassword() : ArchiveError::corruptArchive();
    }
    if (finding == Finding::damage) return ArchiveError::corruptArchive();
    return ArchiveError::internalError("7zz exit " + std::to_string(result.status) + ": " + std::string(excerpt));
}

std::optional<std::int64_t> SevenZipEngine::percentPrefix(std::string_view segment) {
    std::size_t percent = segment.find('%');
    if (percent == std::string_view::npos) return std::nullopt;
    return parseInteger(trim(segment.substr(0, percent)));
}

std::int64_t SevenZipEngine::completedBytes(std::int64_t total, std::int64_t percent) {
    __int128 product = static_cast<__int128>(total) * percent / 100;
    return static_cast<std::int64_t>(std::clamp<__int128>(product, INT64_MIN, INT64_MAX));
}

// ---- Compression's working folder ----

fs::path SevenZipEngine::commonParent(const std::vector<fs::path>& sources) {
    if (sources.empty()) return fs::temp_directory_path();
    std::vector<std::string> common = components(sources.front());
    for (std::size_t i = 1; i < sources.size(); ++i) {
        std::vector<std::string> parts = components(sources[i]);
        auto [mismatch, ignored] = std::mismatch(common.begin(), common.end(), parts.begin(), parts.end());
        common.erase(mismatch, common.end());
    }
    for (const fs::path& source : sources) {
        if (components(source).size() == common.size()) {
            if (common.size() >= 2) common.pop_back();
            break;
        }
    }
    fs::path base = "/";
    for (std::size_t i = 1; i < common.size(); ++i) base /= common[i];
    return base;
}

std::vector<std::string> SevenZipEngine::relativeNames(const std::vector<fs::path>& sources, const fs::path& base) {
    const std::size_t n = components(base).size();
    std::vector<std::string> names;
    for (const fs::path& source : sources) {
        std::vector<std::string> parts = components(source);
        if (parts.size() <= n) {
            std::string last = standardized(source).filename().native();
            names.push_back(last.empty() ? "." : last);
            continue;
        }
        std::string name;
        for (std::size_t i = n; i < parts.size(); ++i) {
            if (i > n) name += '/';
            name += parts[i];
        }
        names.push_back(std::move(name));
    }
    return names;
}

// ---- Operations ----

std::vector<ArchiveEntry> SevenZipEngine::list(const fs::path& url, const std::optional<std::string>& password,
                                               std::stop_token stop) {
    std::error_code error;
    if (!fs::exists(url, error)) throw ArchiveError::fileNotFound(url);
    Command command = listCommand(url.native(), password);
    SevenZipProcess::Options options;
    options.input = command.input;
    options.collectStdout = true;
    RunResult result = SevenZipProcess::run(resolvedBinaryURL_, command.arguments, options, stop);
    // The program may trap the termination and exit normally: our own token decides.
    if (stop.stop_requested()) throw CancellationError();
    if (result.status == 0 && !result.signaled) return parseListing(result.stdoutText);
    throw mapFailure(result, password.has_value(), url.native());
}


ExtractionStream SevenZipEngine::extract(const ExtractionRequest& request) {
    return workers_->stream<ExtractionProgress>([this, request](std::stop_token stop, const auto& onEvent) {
        extractTask(request, stop, onEvent);
    });
}

CompressionStream SevenZipEngine::compress(const CompressionRequest& request) {
    return workers_->stream<CompressionProgress>([this, request](std::stop_token stop, const auto& onEvent) {
        compressTask(request, stop, onEvent);
    });
}

void SevenZipEngine::extractTask(const ExtractionRequest& request, std::stop_token stop,
                                 const std::function<void(ExtractionProgress)>& onEvent) {
    const fs::path archive = fs::absolute(request.sourceURL);
    const fs::path destination = fs::absolute(request.destinationURL);

    const std::vector<ArchiveEntry> entries = list(request.sourceURL, request.password, stop);
    // One unsafe file path refuses the whole archive, before anything is written.
    for (const ArchiveEntry& entry : entries) {
        if (!entry.isDirectory && !ExtractionGuard::safeDestination(entry.path, destination))
            throw ArchiveError::pathTraversalBlocked(entry.path);
    }
    refuseLinksLeadingOutside(entries, destination);
    if (stop.stop_requested()) throw CancellationError();

    // 7zz writes into a private folder inside the destination: on the same file system, and
    // beyond the reach of links that appear in the destination meanwhile.
    DestinationWriter writer(destination, request.overwriteMode);
    try {
        const fs::path staging = writer.makeStagingFolder();
        onEvent(ExtractionProgress::starting(static_cast<std::int64_t>(entries.size())));

        std::int64_t totalBytes = 0;
        for (const ArchiveEntry& entry : entries)
            totalBytes = saturatingAdd(totalBytes, std::max<std::int64_t>(entry.size, 0));
        PercentGate gate(totalBytes);

        const Command command = extractCommand(archive.native(), request.overwriteMode, request.password);
        SevenZipProcess::Options options;
        options.workingDirectory = staging;
        options.input = command.input;
        options.segmenting = SevenZipProcess::Segmenting::progress;
        options.onSegment = [&](std::string_view segment) {
            gate.feed(segment, [&](std::int64_t done, std::int64_t total) {
                onEvent(ExtractionProgress::progress(done, total));
            });
        };
        const RunResult result = SevenZipProcess::run(resolvedBinaryURL_, command.arguments, options, stop);
        if (stop.stop_requested()) throw CancellationError();
        if (result.status != 0 || result.signaled) {
            // The password decrypts only entries the listing shows as encrypted; with none, a
            // data error is damage, not a wrong password.
            const bool encrypted = std::any_of(entries.begin(), entries.end(),
                                               [](const ArchiveEntry& entry) { return entry.isEncrypted; });
            throw mapFailure(result, request.password.has_value() && encrypted, archive.native());
        }

        UniqueFd stagingFd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!stagingFd) SystemError::throwOperation(errno, "open", staging);
        StagingMove(writer, stop).moveFolder(stagingFd.get(), staging, "");
        writer.removeStaging();
    } catch (...) {
        writer.rollback();
        throw;
    }
    for (const ArchiveEntry& entry : entries) onEvent(ExtractionProgress::entryCompleted(entry.path));
    onEvent(ExtractionProgress::completed());
}

void SevenZipEngine::compressTask(const CompressionRequest& request, std::stop_token stop,
                                  const std::function<void(CompressionProgress)>& onEvent) {
    if (!supportedFormats().count(request.format)) throw ArchiveError::unsupportedFormat(request.format);
    for (const fs::path& source : request.sourceURLs) {
        std::error_code error;
        if (!fs::exists(source, error)) throw ArchiveError::fileNotFound(source);
    }
    onEvent(CompressionProgress::starting());

    const fs::path base = commonParent(request.sourceURLs);
    const std::vector<std::string> names = relativeNames(request.sourceURLs, base);
    ArchiveOutput output(request.destinationURL);
    const std::string destination = output.path().native();
    const Command command = compressCommand(request, destination, names);

    std::int64_t totalBytes = 0;
    for (const fs::path& source : request.sourceURLs)
        totalBytes = saturatingAdd(totalBytes, LibarchiveEngine::treeSize(source, false));
    PercentGate gate(totalBytes);

    SevenZipProcess::Options options;
    options.workingDirectory = base;
    options.input = command.input;
    options.segmenting = SevenZipProcess::Segmenting::progress;
    options.onSegment = [&](std::string_view segment) {
        gate.feed(segment, [&](std::int64_t done, std::int64_t total) {
            onEvent(CompressionProgress::progress(done, total));
        });
    };
    RunResult result = SevenZipProcess::run(resolvedBinaryURL_, command.arguments, options, stop);
    if (stop.stop_requested()) throw CancellationError();
    if (result.status != 0 || result.signaled)
        throw mapFailure(result, request.password.has_value(), destination);
    output.commit();
    onEvent(CompressionProgress::completed());
}

}  // namespace kavo
