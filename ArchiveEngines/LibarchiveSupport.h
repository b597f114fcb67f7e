#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct archive;
struct archive_entry;

// Helpers shared by the libarchive engine's reader, extraction and compression.
namespace kavo {

// archive_read_next_header, refusing what is no archive although libarchive reads it.
// Throws ArchiveError::corruptArchive.
int readHeader(struct archive* reader, struct archive_entry** entry);

// The names in a folder, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> folderNames(const std::filesystem::path& folder);

}  // namespace kavo
