#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "DestinationWriter.h"
#include "RarArchive.h"
#include "RarEngine.h"

namespace kavo {

// Writes the entries of one extraction, header by header in archive order, through the
// destination writer: folders, files, hard links and copies of files this run wrote, and links
// that stay inside the destination.
class RarEntryWriter {
public:
    RarEntryWriter(const ExtractionRequest& request, RarEngine::RarSession& session, DestinationWriter& writer);

    // Files up to this size are decoded whole and written on the writer's threads: creating
    // many small files, not decoding them, is what takes the time.
    static constexpr std::int64_t smallFile = 1 << 20;
    static bool decodedWhole(const RARHeaderDataEx& header) {
        return RarArchive::isPlainFile(header) && RarArchive::unpackedSize(header) <= smallFile;
    }

    // Writes the entry whose header `archive` has just read to `relative` below the destination
    // and moves the archive past it. `decoded` is its data when another handle has decoded it
    // already; the archive then only skips it.
    void write(RarArchive& archive, const RARHeaderDataEx& header, const std::string& relative,
               const std::string& shownName, std::optional<std::string> decoded = std::nullopt);

private:
    // Throws what a failed decoding of the entry means, after discarding what was `created` for `file`.
    void checkDecoding(int result, int savedErrno, RarArchive& archive, const RARHeaderDataEx& header,
                       DestinationWriter::File& file, bool created);
    DestinationWriter::Attributes attributes(const RARHeaderDataEx& header) const;

    const ExtractionRequest& request_;
    RarEngine::RarSession& session_;
    DestinationWriter& writer_;
    std::wstring root_;  // links and file copies in the archive resolve against it
    mode_t umask_;
    ChunkWriter chunks_;  // last: its thread ends before the rest goes
};

}  // namespace kavo
