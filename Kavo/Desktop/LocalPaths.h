#pragma once

#include <QString>

#include <filesystem>
#include <optional>

namespace kavo {

// The local file behind a URI the desktop handed over: a file: URI's path byte for byte (a
// name that is not UTF-8 stays as it is on disk), or for other schemes (sftp:, smb: from the
// file manager) the path GIO offers for a mounted location. nullopt when there is none.
std::optional<std::filesystem::path> localPathForUri(const QString& uri);

}  // namespace kavo
