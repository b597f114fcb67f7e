#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ArchiveFixtures.h"

namespace kavo::test {

// Archives the preview tests read, made here with libarchive, rar and 7zz.
fs::path zipOf(const fs::path& out, const std::vector<FixtureEntry>& entries);
// `count` small files in a zip.
fs::path manyFiles(const fs::path& out, int count);
// RAR5 with encrypted headers (rar a -hp), and 7z with encrypted headers (7zz -mhe=on).
fs::path encryptedRar5(const fs::path& dir);
fs::path encrypted7z(const fs::path& dir);
// A tar of `good` files whose next header is damaged.
fs::path tarDamagedAfter(const fs::path& out, int good);
// A 7z whose header (at its end) is damaged: it opens, its first entry fails.
fs::path sevenZipDamagedHeader(const fs::path& dir);
// A word list, gzip-compressed: libarchive takes it for an mtree specification.
fs::path gzippedText(const fs::path& out);
// A GNU tar of two sparse files that claim 2^62 bytes each, with no data.
fs::path hugeSparseTar(const fs::path& out);
// A bzip2-compressed tar whose first file is 400 MB of zeros in a few KB, then one small file.
fs::path bzip2BombTar(const fs::path& out);
// A gzip-compressed tar whose first file is `bigBytes` of noise, then three small files.
fs::path bigFirstEntryTarGz(const fs::path& out, std::size_t bigBytes);

}  // namespace kavo::test
