#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace kavo::preview {

// What the detail pane shows; the first state that applies wins, in this order.
enum class Screen { loading, password, error, empty, listing };
Screen screenFor(bool loading, bool needsPassword, bool hasError, bool hasArchive);

// The indices of the entries whose path contains the trimmed query, case-insensitively,
// in listing order. A query that trims to nothing keeps every entry.
std::vector<qsizetype> filterPaths(const QStringList& paths, const QString& query);

// Adds entry sizes without overflowing: the sum sticks at the int64 bounds.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

// The line under the archive's name, with the byte total already formatted.
QString summary(qsizetype shown, qsizetype total, const QString& sizeText);

// Shown over the table when a filter hides every entry of a non-empty listing.
std::optional<QString> noMatchLine(const QString& query, qsizetype shown, qsizetype total);

// The size cell: an em dash for folders, the formatted size otherwise.
QString sizeCell(bool isDirectory, const QString& sizeText);

}  // namespace kavo::preview
