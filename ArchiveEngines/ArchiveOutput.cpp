/*
 * Builds an archive inside a fresh private folder next to the destination and renames it into
 * place, so readers see either the old file or the whole new one.
 */
#include "ArchiveOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "SystemError.h"

namespace kavo {

namespace fs = std::filesystem;

ArchiveOutput::ArchiveOutput(const fs::path& destination) : destination_(fs::absolute(destination)) {
    std::string pattern = (destination_.parent_path() / ".kavo-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) throw SystemError::writing(errno, destination_);
    folder_ = pattern;
    path_ = folder_ / destination_.filename();
}

ArchiveOutput::~ArchiveOutput() {
    if (folder_.empty()) return;
    std::error_code ignored;
    // Runs after commit() too, when only the emptied folder is left to remove.
    fs::remove_all(folder_, ignored);
}

void ArchiveOutput::commit() {
    if (std::rename(path_.c_str(), destination_.c_str()) != 0) {
        SystemError::throwOperation(errno, "rename", destination_);
    }
}

}  // namespace kavo
