#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <QUuid>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "UITask.h"

namespace kavo::preview {

// What the detail pane shows; the first state that applies wins, in this order.
enum class Screen { loading, password, error, empty, listing };
Screen screenFor(bool loading, bool needsPassword, bool hasError, bool hasArchive);

// The indices of the entries whose path contains the trimmed query, case-insensitively,
// in listing order. A query that trims to nothing keeps every entry.
std::vector<qsizetype> filterPaths(const QStringList& paths, const QString& query);

// The line under the archive's name, with the byte total already formatted.
QString summary(qsizetype shown, qsizetype total, const QString& sizeText);

// Shown over the table when a filter hides every entry of a non-empty listing.
std::optional<QString> noMatchLine(const QString& query, qsizetype shown, qsizetype total);

// The size cell: an em dash for folders, the formatted size otherwise.
QString sizeCell(bool isDirectory, const QString& sizeText);

// The row whose output the header's reveal button shows: the first extraction of the previewed
// archive decides, and only when it has finished and its output still exists.
std::optional<QUuid> revealTask(const std::vector<UITask>& tasks, const std::filesystem::path& previewed,
                                const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace kavo::preview
