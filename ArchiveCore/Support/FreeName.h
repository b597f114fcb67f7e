#pragma once

#include <filesystem>
#include <functional>

namespace kavo {

// True when something, a dangling symbolic link included, is at `path`.
bool existsNoFollow(const std::filesystem::path& path);

// The first free name beside `planned`: its name without the last extension, a space, a
// number from 2 upward, and the extension ("report.pdf" -> "report 2.pdf",
// "data.tar.gz" -> "data.tar 2.gz", "README" -> "README 2").
std::filesystem::path freeName(const std::filesystem::path& planned);
// The same, with the caller saying which names are taken (for names that something else is
// about to create as well as names that exist).
std::filesystem::path freeName(const std::filesystem::path& planned,
                               const std::function<bool(const std::filesystem::path&)>& isTaken);

}  // namespace kavo
