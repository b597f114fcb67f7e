#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "DestinationWriter.h"

namespace kavo {

// Moves what 7zz wrote into the staging folder into place through the destination writer:
// folders made, files moved under the overwrite and free-name rules, links only when they
// lead inside. Anything that would land outside refuses the whole archive.
class SevenZipStagingMove {
public:
    SevenZipStagingMove(DestinationWriter& writer, std::stop_token stop) : writer_(writer), stop_(std::move(stop)) {}

    // Moves the contents of `folder` (open, at `path`) to `relative` below the destination.
    void moveFolder(int folder, const std::filesystem::path& path, const std::string& relative);

private:
    DestinationWriter& writer_;
    std::stop_token stop_;
};

}  // namespace kavo
