/*
 * Answers whether a name is certainly unused, from a set of folders the run made and one bit table
 * shared by the names of all folders. add() sets three bits per name and surelyFree() looks for
 * one that is unset; bits are never cleared, so removing a file does not free its name.
 */
#include "CreatedNames.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

namespace kavo {

namespace {
// 2^21 bits (256 KiB): at 100,000 names about one in 350 free names still gets looked up.
constexpr std::size_t bitCount = std::size_t(1) << 21;
constexpr int probes = 3;
}  // namespace

bool CreatedNames::identify(int fd, const char* path, Folder& folder) {
    struct stat info;
    // An empty path needs AT_EMPTY_PATH to mean the descriptor itself.
    if (::fstatat(fd, path, &info, *path ? 0 : AT_EMPTY_PATH) != 0) return false;
    folder = {info.st_dev, info.st_ino};
    return true;
}

void CreatedNames::addFolder(Folder folder) { folders_.emplace(folder.device, folder.inode); }

std::uint64_t CreatedNames::hash(Folder folder, std::string_view name) {
    std::uint64_t h = std::hash<std::string_view>{}(name) ^ ((std::uint64_t(folder.device) << 40 ^ folder.inode) * 0x9e3779b97f4a7c15ull);
    // A final mix, so that the probes below take different bits.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

void CreatedNames::add(Folder folder, std::string_view name) {
    if (bits_.empty()) bits_.assign(bitCount / 64, 0);
    std::uint64_t h = hash(folder, name);
    for (int i = 0; i < probes; ++i, h >>= 21) {
        // Each probe takes 21 bits of the hash; bit 130 is bit 2 of word 2.
        const std::size_t bit = h % bitCount;
        bits_[bit / 64] |= std::uint64_t(1) << (bit % 64);
    }
}

bool CreatedNames::surelyFree(Folder folder, std::string_view name) const {
    // A folder the run did not make may hold names that were never recorded.
    if (!folders_.contains({folder.device, folder.inode})) return false;
    if (bits_.empty()) return true;
    std::uint64_t h = hash(folder, name);
    for (int i = 0; i < probes; ++i, h >>= 21) {
        const std::size_t bit = h % bitCount;
        if (!(bits_[bit / 64] & (std::uint64_t(1) << (bit % 64)))) return true;
    }
    return false;
}

}  // namespace kavo
