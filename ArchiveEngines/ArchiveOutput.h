#pragma once

#include <filesystem>

namespace kavo {

// A new archive written under a temporary name beside its destination (in a private folder
// there, so on the same file system) and put in place only once it is complete. Until then
// an existing file at the destination is untouched; dropped uncommitted, nothing is left.
class ArchiveOutput {
public:
    // Throws the mapped ArchiveError when the destination's folder cannot take the file.
    explicit ArchiveOutput(const std::filesystem::path& destination);
    ~ArchiveOutput();
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    // Where the archive is written.
    const std::filesystem::path& path() const { return path_; }
    // Renames the finished archive over the destination.
    void commit();

private:
    std::filesystem::path destination_;
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

}  // namespace kavo
