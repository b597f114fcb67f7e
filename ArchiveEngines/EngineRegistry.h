#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "Engine/ArchiveEngine.h"
#include "Models/FormatType.h"

namespace kavo {

// One engine of each kind, and which of them reads or writes what. Engines are shared: an
// operation that is running keeps its engine alive when a later configuration replaces
// the registry.
class EngineRegistry final {
public:
    // The smallest decompression-bomb limit of the libarchive engine: 4 GiB.
    static constexpr std::int64_t bombLimit = std::int64_t{1} << 32;

    // The libarchive, 7-Zip and RAR engines, created in that order.
    explicit EngineRegistry(std::optional<std::filesystem::path> sevenZipBinaryURL);
    // Given engines in the same three roles; for tests of what sits above the registry.
    EngineRegistry(std::shared_ptr<ArchiveEngine> libarchive, std::shared_ptr<ArchiveEngine> sevenZip,
                   std::shared_ptr<ArchiveEngine> rar);

    // The engine that lists and extracts the archive at `url`, chosen by its content.
    // Throws ArchiveError::fileNotFound when it cannot be read.
    std::shared_ptr<ArchiveEngine> engineForReading(const std::filesystem::path& url) const;
    // The engine that writes `format`; formats nobody writes go to libarchive, which refuses them.
    std::shared_ptr<ArchiveEngine> engineForWriting(FormatType format) const;
    // The reading rule applied to a format that is already known.
    std::shared_ptr<ArchiveEngine> engine(FormatType format) const;

    const std::shared_ptr<ArchiveEngine>& libarchive() const { return libarchive_; }
    const std::shared_ptr<ArchiveEngine>& sevenZip() const { return sevenZip_; }
    const std::shared_ptr<ArchiveEngine>& rar() const { return rar_; }

private:
    std::shared_ptr<ArchiveEngine> libarchive_;
    std::shared_ptr<ArchiveEngine> sevenZip_;
    std::shared_ptr<ArchiveEngine> rar_;
};

}  // namespace kavo
