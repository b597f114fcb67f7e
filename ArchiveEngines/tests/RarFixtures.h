#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::test {

namespace fs = std::filesystem;

// The RAR4 archives that come with the tests (the rar program writes only RAR5).
fs::path rar4Fixture(std::string_view name);

// Runs `rar` in `dir` with the given arguments, never prompting; fails the test when it fails.
void rar(const fs::path& dir, std::vector<std::string> args);

// RAR5 surgery for archives the rar program refuses to make. Each rewrites `archive` in place
// and fixes the header checksums.
// Replaces `from` with `to` (same length) inside every file header's name.
void renameRar5Entries(const fs::path& archive, std::string_view from, std::string_view to);
// Drops every file header with its data: what is left is an archive without entries.
void emptyRar5(const fs::path& archive);

}  // namespace kavo::test
