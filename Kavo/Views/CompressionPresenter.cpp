#include "CompressionPresenter.h"

#include <QDir>
#include <QFileInfo>

namespace kavo::compression {

namespace {
// Stand-in until the shared helper is merged in.
QString deletingLastExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}
}  // namespace

QString title(const QStringList& sources) {
    if (sources.size() == 1) {
        return QStringLiteral("压缩 “") + QFileInfo(sources.front()).fileName() + QStringLiteral("”");
    }
    return QStringLiteral("压缩 %1 个项目").arg(sources.size());
}

std::vector<FormatType> writableFormats(bool singleRegularFile) {
    std::vector<FormatType> formats;
    for (FormatType format : allFormatTypes) {
        if (!supportsCompression(format) || format == FormatType::zstd) continue;
        const bool singleStream = format == FormatType::gzip || format == FormatType::bzip2 || format == FormatType::xz;
        if (singleStream && !singleRegularFile) continue;
        formats.push_back(format);
    }
    return formats;
}

const std::vector<FilterChoice>& filterChoices() {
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
    case FormatType::tar:
        switch (filter) {
        case Filter::gzip: return QStringLiteral("tar.gz");
        case Filter::bzip2: return QStringLiteral("tar.bz2");
        case Filter::xz: return QStringLiteral("tar.xz");
        case Filter::zstd: return QStringLiteral("tar.zst");
        case Filter::none: break;
        }
        return QStringLiteral("tar");
    default: return QString::fromUtf8(rawValue(format).data(), qsizetype(rawValue(format).size()));
    }
}

QString defaultDestination(const QStringList& sources, FormatType format, Filter filter, const QString& temporaryFolder) {
    const QString folder = sources.isEmpty() ? temporaryFolder : QFileInfo(sources.front()).path();
    const QString base = sources.size() == 1 ? deletingLastExtension(QFileInfo(sources.front()).fileName())
                                             : QStringLiteral("Archive");
    return QDir(folder).filePath(base + QLatin1Char('.') + destinationExtension(format, filter));
}

std::optional<QString> passwordToPass(FormatType format, bool usePassword, const QString& text) {
    if (!usePassword || text.isEmpty() || !supportsEncryption(format)) return std::nullopt;
    return text;
}

QString levelText(int level) {
    return QStringLiteral("压缩级别 ") + QString::number(level);
}

}  // namespace kavo::compression
