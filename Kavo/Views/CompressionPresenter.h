#pragma once

#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

#include "Models/ArchiveRequest.h"
#include "Models/FormatType.h"

namespace kavo::compression {

using Filter = CompressionRequest::CompressionFilter;
using Paths = std::vector<std::filesystem::path>;

// "压缩 “name”" for one item, "压缩 N 个项目" otherwise.
QString title(const Paths& sources);

// The formats offered: zip, 7z and tar always; gzip, bzip2 and xz only for one regular file,
// the one input those single-stream formats can take.
std::vector<FormatType> writableFormats(bool singleRegularFile);

// The tar filters offered, with their labels (zstd is written but not offered here).
struct FilterChoice {
    Filter filter;
    QString label;
};
const std::vector<FilterChoice>& filterChoices();

// Only zip and 7z write encrypted archives.
bool supportsEncryption(FormatType format);

QString destinationExtension(FormatType format, Filter filter);

// Beside the first source, named after it (or "Archive" for several), with the format's
// extension; with no sources, in the temporary folder.
std::filesystem::path defaultDestination(const Paths& sources, FormatType format, Filter filter,
                                         const std::filesystem::path& temporaryFolder);

// The password handed to the model: only when the toggle is on, the text is not empty and the
// chosen format can encrypt, exactly as typed.
std::optional<QString> passwordToPass(FormatType format, bool usePassword, const QString& text);

QString levelText(int level);

}  // namespace kavo::compression
