/*
 * Holds three engines and picks one by format, with separate rules for reading and writing. The
 * rules differ: gzip, bzip2 and xz are written by the 7-Zip engine but read by libarchive, and RAR
 * has its own engine for reading only. engineForReading() detects the format from the file and
 * then applies engine().
 */
#include "EngineRegistry.h"

#include "Engine/FormatDetector.h"
#include "LibarchiveEngine.h"
#include "RarEngine.h"
#include "SevenZipEngine.h"

namespace kavo {

// Without a path the 7-Zip engine is still created, so choosing it gives an engine and not null.
EngineRegistry::EngineRegistry(std::optional<std::filesystem::path> sevenZipBinaryURL)
    : libarchive_(std::make_shared<LibarchiveEngine>(bombLimit)),
      sevenZip_(std::make_shared<SevenZipEngine>(std::move(sevenZipBinaryURL))),
      rar_(std::make_shared<RarEngine>()) {}

EngineRegistry::EngineRegistry(std::shared_ptr<ArchiveEngine> libarchive, std::shared_ptr<ArchiveEngine> sevenZip,
                               std::shared_ptr<ArchiveEngine> rar)
    : libarchive_(std::move(libarchive)), sevenZip_(std::move(sevenZip)), rar_(std::move(rar)) {}

std::shared_ptr<ArchiveEngine> EngineRegistry::engineForReading(const std::filesystem::path& url) const {
    return engine(FormatDetector().detect(url));
}

std::shared_ptr<ArchiveEngine> EngineRegistry::engine(FormatType format) const {
    switch (format) {
    case FormatType::sevenZ: return sevenZip_;
    case FormatType::rar: return rar_;
    default: return libarchive_;  // unknown content too: libarchive reports what it finds
    }
}

std::shared_ptr<ArchiveEngine> EngineRegistry::engineForWriting(FormatType format) const {
    switch (format) {
    case FormatType::sevenZ:
    case FormatType::gzip:
    case FormatType::bzip2:
    case FormatType::xz: return sevenZip_;
    default: return libarchive_;
    }
}

}  // namespace kavo
