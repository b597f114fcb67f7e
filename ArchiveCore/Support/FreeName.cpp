/*
 * Finds an unused name beside a planned path by trying numbered candidates in order; it creates
 * nothing, so the answer holds only for the moment of the check.
 */
#include "Support/FreeName.h"

#include <sys/stat.h>

#include <string>

namespace kavo {

bool existsNoFollow(const std::filesystem::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

std::filesystem::path freeName(const std::filesystem::path& planned) { return freeName(planned, existsNoFollow); }

std::filesystem::path freeName(const std::filesystem::path& planned,
                               const std::function<bool(const std::filesystem::path&)>& isTaken) {
    const std::filesystem::path folder = planned.parent_path();
    // A leading dot starts no extension, so ".bashrc" becomes ".bashrc 2".
    const std::string stem = planned.stem().native();
    const std::string extension = planned.extension().native();  // with its dot, or empty
    // `planned` itself is never tried.
    for (unsigned long n = 2;; ++n) {
        std::filesystem::path candidate = folder / (stem + " " + std::to_string(n) + extension);
        if (!isTaken(candidate)) return candidate;
    }
}

}  // namespace kavo
