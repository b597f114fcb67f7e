/*
 * Works out where an extracted entry may go and marks written files with an extended attribute.
 * safeDestination() turns an entry name into a path below the root, and resolveOverwrite() settles
 * what happens when something is already there. The functions share no state.
 */
#include "ExtractionGuard.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Support/FreeName.h"

namespace kavo {

std::optional<std::filesystem::path> ExtractionGuard::safeDestination(std::string_view entryPath,
                                                                      const std::filesystem::path& root) {
    // The copy is changed below, and the views in `kept` point into it, so it has to outlive the
    // building of the destination.
    std::string path(entryPath);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (!path.empty() && path.front() == '/') return std::nullopt;

    std::vector<std::string_view> kept;
    std::string_view rest = path;
    while (true) {
        std::size_t slash = rest.find('/');
        std::string_view component = rest.substr(0, slash);
        // Refused even where it would stay inside, as in "a/../b". Since backslashes are already
        // slashes, "a\..\b" is refused as well.
        if (component == "..") return std::nullopt;
        // "./a//b/" keeps "a" and "b", while "./" keeps nothing and is refused below.
        if (!component.empty() && component != ".") kept.push_back(component);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (kept.empty()) return std::nullopt;

    std::filesystem::path destination = root;
    for (std::string_view component : kept) destination /= std::filesystem::path(component);
    return destination;
}

void ExtractionGuard::quarantine(int fd) {
    (void)::fsetxattr(fd, quarantineAttribute, quarantineValue.data(), quarantineValue.size(), 0);
}

void ExtractionGuard::quarantine(const std::filesystem::path& path) {
    // Works on unreadable files too; on a link it fails (no user attributes on links).
    (void)::lsetxattr(path.c_str(), quarantineAttribute, quarantineValue.data(), quarantineValue.size(), 0);
}

bool isJunkPath(std::string_view p) {
    auto startsWith = [&](std::string_view prefix) { return p.substr(0, prefix.size()) == prefix; };
    // Matches the whole first component, so "__MACOSX2/a" is not junk.
    if (p == "__MACOSX" || startsWith("__MACOSX/")) return true;
    if (p == ".Spotlight-V100" || startsWith(".Spotlight-V100/")) return true;
    if (p == ".Trashes" || startsWith(".Trashes/")) return true;

    std::string_view last = p;
    while (!last.empty() && last.back() == '/') last.remove_suffix(1);
    if (std::size_t slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
    return last == ".DS_Store";
}

std::optional<std::filesystem::path> resolveOverwrite(const std::filesystem::path& dest,
                                                      ExtractionRequest::OverwriteMode mode) {
    if (!existsNoFollow(dest)) return dest;
    switch (mode) {
    case ExtractionRequest::OverwriteMode::skip: return std::nullopt;
    // Decides the location only; the existing item is still there when this returns.
    case ExtractionRequest::OverwriteMode::overwrite: return dest;
    case ExtractionRequest::OverwriteMode::rename: return freeName(dest);
    }
    // Reached by a mode value that no case names, which then counts as skip.
    return std::nullopt;
}

}  // namespace kavo
