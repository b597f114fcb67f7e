#include "ArchivePreviewPresenter.h"

#include <limits>

namespace kavo::preview {

Screen screenFor(bool loading, bool needsPassword, bool hasError, bool hasArchive) {
    if (loading) return Screen::loading;
    if (needsPassword) return Screen::password;
    if (hasError) return Screen::error;
    if (!hasArchive) return Screen::empty;
    return Screen::listing;
}

std::vector<qsizetype> filterPaths(const QStringList& paths, const QString& query) {
    const QString needle = query.trimmed();
    std::vector<qsizetype> shown;
    shown.reserve(std::size_t(paths.size()));
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (needle.isEmpty() || paths[i].contains(needle, Qt::CaseInsensitive)) shown.push_back(i);
    }
    return shown;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

QString summary(qsizetype shown, qsizetype total, const QString& sizeText) {
    if (shown == total) return QStringLiteral("%1 个条目 · 解压后约 %2").arg(QString::number(shown), sizeText);
    return QStringLiteral("匹配 %1 / %2 个条目 · 约 %3").arg(QString::number(shown), QString::number(total), sizeText);
}

std::optional<QString> noMatchLine(const QString& query, qsizetype shown, qsizetype total) {
    if (shown != 0 || total == 0) return std::nullopt;
    return QStringLiteral("没有匹配「") + query + QStringLiteral("」的条目");
}

QString sizeCell(bool isDirectory, const QString& sizeText) {
    return isDirectory ? QStringLiteral("\u2014") : sizeText;
}

}  // namespace kavo::preview
