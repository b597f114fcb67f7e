#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "ExtractionGuard.h"
#include "LibarchiveEngine.h"
#include "LibarchiveSupport.h"

namespace kavo {

void throwFileError(const std::string& what, const std::filesystem::path& path, int code) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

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
        if (::lstat(child.c_str(), &own) != 0) continue;
        // The walk goes into real folders only, junk ones too; links are not walked.
        if (S_ISDIR(own.st_mode)) {
            total += folderSize(child, skipJunk);
            continue;
        }
        if (skipJunk && isJunkPath(name)) continue;
        struct stat target;
        if (::stat(child.c_str(), &target) != 0 || S_ISDIR(target.st_mode)) continue;
        total += target.st_size;
    }
    return total;
}

}  // namespace

std::int64_t LibarchiveEngine::treeSize(const std::filesystem::path& url, bool skipJunk) {
    struct stat info;
    if (::stat(url.c_str(), &info) != 0) return 0;
    if (!S_ISDIR(info.st_mode)) return info.st_size;
    return folderSize(url, skipJunk);
}

void LibarchiveEngine::compressBlocking(const CompressionRequest&, const CancelFlag&,
                                        const std::function<void(CompressionProgress)>&) {
    throw ArchiveError::internalError("compression is not available yet");
}

}  // namespace kavo
