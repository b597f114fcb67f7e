/*
 * Decides what the archive preview shows, in functions without state of their own: which screen,
 * which entries, which texts and which task to reveal.
 */
#include "ArchivePreviewPresenter.h"

namespace kavo::preview {

// The order is the precedence: a reload hides an old error, and the password screen wins over an
// error.
Screen screenFor(bool loading, bool needsPassword, bool hasError, bool hasArchive) {
    if (loading) return Screen::loading;
    if (needsPassword) return Screen::password;
    if (hasError) return Screen::error;
    if (!hasArchive) return Screen::empty;
    return Screen::listing;
}

// Returns positions in paths, in their original order; a blank query keeps them all.
std::vector<qsizetype> filterPaths(const QStringList& paths, const QString& query) {
    const QString needle = query.trimmed();
    std::vector<qsizetype> shown;
    shown.reserve(std::size_t(paths.size()));
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (needle.isEmpty() || paths[i].contains(needle, Qt::CaseInsensitive)) shown.push_back(i);
    }
    return shown;
}

QString summary(qsizetype shown, qsizetype total, const QString& sizeText) {
    if (shown == total) return QStringLiteral("%1 个条目 · 解压后约 %2").arg(QString::number(shown), sizeText);
    return QStringLiteral("匹配 %1 / %2 个条目 · 约 %3").arg(QString::number(shown), QString::number(total), sizeText);
}

std::optional<QString> noMatchLine(const QString& query, qsizetype shown, qsizetype total) {
    // An archive without entries is empty, not a failed search, so it gets no line.
    if (shown != 0 || total == 0) return std::nullopt;
    return QStringLiteral("没有匹配「") + query + QStringLiteral("」的条目");
}

QString sizeCell(bool isDirectory, const QString& sizeText) {
    return isDirectory ? QStringLiteral("\u2014") : sizeText;
}

std::optional<QUuid> revealTask(const std::vector<UITask>& tasks, const std::filesystem::path& previewed,
                                const std::function<bool(const std::filesystem::path&)>& exists) {
    for (const UITask& task : tasks) {
        if (task.kind != UITask::Kind::extract || task.sourceURL != previewed) continue;
        // The first extraction of this archive decides alone: if it is still active or its output
        // is gone, later rows are not tried.
        if (task.isActive() || !task.outputURL || !exists(*task.outputURL)) return std::nullopt;
        return task.id;
    }
    return std::nullopt;
}

}  // namespace kavo::preview
