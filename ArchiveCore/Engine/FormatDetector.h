#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "Models/FormatType.h"

namespace kavo {

// Recognises a format from a file's leading bytes, never from its name.
class FormatDetector {
public:
    // Throws ArchiveError::fileNotFound(url) when the file cannot be opened or read.
    FormatType detect(const std::filesystem::path& url) const;
    FormatType detect(std::span<const std::uint8_t> head) const;
};

}  // namespace kavo
