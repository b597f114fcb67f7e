/*
 * Walks a folder tree with several threads and quarantines its regular files. The threads share
 * one list of folders still to be read, guarded by one mutex; a folder is read without the lock,
 * and the subfolders it yields go back on the list. The calling thread works beside the helpers.
 * What cannot be opened or examined is passed over without an error.
 */
#include "SevenZipStagingMarks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ExtractionGuard.h"
#include "WritePool.h"

namespace kavo {

namespace fs = std::filesystem;

namespace {

// Marks the files of one folder (by path: the staging folder is private) and gives its folders.
std::vector<std::string> markFolder(const std::string& folder) {
    std::vector<std::string> folders;
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
    if (!directory) return folders;
    while (const dirent* item = ::readdir(directory.get())) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = item->d_type;
        // Some file systems leave d_type unset. The look-up does not follow links, so a link stays
        // DT_UNKNOWN and is left alone.
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(directory.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        std::string path = folder + "/" + item->d_name;
        if (type == DT_DIR) {
            folders.push_back(std::move(path));
        } else if (type == DT_REG) {
            ExtractionGuard::quarantine(fs::path(std::move(path)));
        }
    }
    return folders;
}

}  // namespace

void SevenZipStagingMarks::markAll(const fs::path& staging) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> waiting{staging.native()};
    unsigned busy = 0;
    auto work = [&] {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return !waiting.empty() || busy == 0; });
            if (waiting.empty()) return;  // and nobody can find more
            std::string folder = std::move(waiting.back());
            waiting.pop_back();
            // Counted under the same lock as the removal above; otherwise another thread could see
            // an empty list with busy at 0 and leave too early.
            ++busy;
            lock.unlock();
            std::vector<std::string> found;
            try {
                found = markFolder(folder);
            } catch (...) {
                // Marking is best effort, as everywhere; no exception leaves a helper thread.
            }
            lock.lock();
            --busy;
            try {
                for (std::string& inner : found) waiting.push_back(std::move(inner));
            } catch (...) {
            }
            // Wakes all, since one folder may yield work for several threads and the last one to
            // finish must release the rest.
            changed.notify_all();
        }
    };
    // Declared after the state the threads use, so they are joined before it is destroyed.
    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < WritePool::defaultThreads(); ++i) helpers.emplace_back(work);
    work();
}

}  // namespace kavo
