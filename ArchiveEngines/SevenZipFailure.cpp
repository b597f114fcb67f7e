#include "SevenZipFailure.h"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "SevenZipText.h"
#include "Support/Utf8.h"
#include "SystemError.h"

namespace kavo {

namespace {

using namespace sevenZipText;

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (true) {
        std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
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

}  // namespace

ArchiveError SevenZipFailure::map(const RunResult& result, bool passwordProvided, std::string_view archive) {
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

}  // namespace kavo
