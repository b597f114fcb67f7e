/*
 * Turns the choices made in the compression sheet into its title, format list, default path and
 * password. The functions keep no state beyond one constant list and do not touch the disk; the
 * caller finds out whether the source is a single regular file. Format and filter together give
 * the extension, which in turn completes the default destination.
 */
#include "CompressionPresenter.h"

#include "PathNames.h"

namespace kavo::compression {

QString title(const Paths& sources) {
    if (sources.size() == 1) {
        return QStringLiteral("压缩 “") + QString::fromStdString(sources.front().filename().string()) +
               QStringLiteral("”");
    }
    // An empty list also ends up here and is counted as 0 items.
    return QStringLiteral("压缩 %1 个项目").arg(sources.size());
}

std::vector<FormatType> writableFormats(bool singleRegularFile) {
    std::vector<FormatType> formats;
    for (FormatType format : allFormatTypes) {
        // zstd is left out by name, even if it counts as supported for compression.
        if (!supportsCompression(format) || format == FormatType::zstd) continue;
        const bool singleStream = format == FormatType::gzip || format == FormatType::bzip2 || format == FormatType::xz;
        if (singleStream && !singleRegularFile) continue;
        formats.push_back(format);
    }
    return formats;
}

const std::vector<FilterChoice>& filterChoices() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::vector<FilterChoice> choices = {
        {Filter::none, QStringLiteral("无")},
        {Filter::gzip, QStringLiteral("gzip (.tar.gz)")},
        {Filter::bzip2, QStringLiteral("bzip2 (.tar.bz2)")},
        {Filter::xz, QStringLiteral("xz (.tar.xz)")},
    };
    return choices;
}

bool supportsEncryption(FormatType format) {
    return format == FormatType::zip || format == FormatType::sevenZ;
}

QString destinationExtension(FormatType format, Filter filter) {
    switch (format) {
    case FormatType::sevenZ: return QStringLiteral("7z");
    case FormatType::gzip: return QStringLiteral("gz");
    case FormatType::bzip2: return QStringLiteral("bz2");
    // Only tar looks at the filter: tar with xz gives "tar.xz", while 7z with xz is still "7z".
    case FormatType::tar:
        switch (filter) {
        case Filter::gzip: return QStringLiteral("tar.gz");
        case Filter::bzip2: return QStringLiteral("tar.bz2");
        case Filter::xz: return QStringLiteral("tar.xz");
        case Filter::zstd: return QStringLiteral("tar.zst");
        case Filter::none: break;
        }
        return QStringLiteral("tar");
    default: {
        const std::string_view raw = rawValue(format);
        // A string_view need not end in a null character, so its length is passed along.
        return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    }
    }
}

std::filesystem::path defaultDestination(const Paths& sources, FormatType format, Filter filter,
                                         const std::filesystem::path& temporaryFolder) {
    const std::filesystem::path folder = sources.empty() ? temporaryFolder : sources.front().parent_path();
    // For /a/x and /b/y as tar with xz the result is /a/Archive.tar.xz: the first source decides
    // the folder, and the shared name replaces both.
    const std::string base =
        sources.size() == 1 ? deletingLastExtension(sources.front().filename()).string() : std::string("Archive");
    return folder / (base + '.' + destinationExtension(format, filter).toStdString());
}

std::optional<QString> passwordToPass(FormatType format, bool usePassword, const QString& text) {
    // The format is checked here as well because the sheet only hides its encryption row. A box
    // ticked for zip stays ticked after switching to tar, and its password must not be passed on.
    if (!usePassword || text.isEmpty() || !supportsEncryption(format)) return std::nullopt;
    return text;
}

QString levelText(int level) {
    return QStringLiteral("压缩级别 ") + QString::number(level);
}

}  // namespace kavo::compression
