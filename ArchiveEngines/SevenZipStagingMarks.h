#pragma once

#include <filesystem>

namespace kavo {

// Marks every regular file 7zz wrote into its private staging folder, before the move puts
// them in place: one attribute write per file is most of the move's time on many small files,
// so the folders are shared out among a few threads. Links are never marked.
class SevenZipStagingMarks {
public:
    static void markAll(const std::filesystem::path& staging);
};

}  // namespace kavo
