#include "PathNames.h"

#include "Support/Utf8.h"

namespace kavo {

std::filesystem::path deletingLastExtension(const std::filesystem::path& path) {
    // stem() keeps a leading-dot name whole (".config") and drops only the last extension.
    if (!path.has_filename()) return path;
    return path.parent_path() / path.stem();
}

bool isUtf8Path(const std::filesystem::path& path) { return isValidUtf8(path.native()); }

}  // namespace kavo
