#pragma once

#include <filesystem>
#include <functional>

namespace kavo {

// The path with the last extension of its last component removed: "photos.tar.gz" ->
// "photos.tar", "notes" -> "notes"; a name that starts with its only dot (".config") keeps it.
std::filesystem::path deletingLastExtension(const std::filesystem::path& path);

// True when the bytes of the path are valid UTF-8 (a path that is not cannot go to the engine).
bool isUtf8Path(const std::filesystem::path& path);

}  // namespace kavo
