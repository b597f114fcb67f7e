/*
 * Presents an archive listing as a flat, filterable table. entries_ and paths_ run in parallel,
 * and shown_ holds indices into both, so filtering never copies or reorders an entry. Either a new
 * listing or a new query leads to refilter(), which rebuilds shown_ and the byte total inside a
 * model reset. The cell lookups then go from row to index to entry.
 */
#include "PreviewEntriesModel.h"

#include <QColor>
#include <QPalette>

#include "ArchivePreviewPresenter.h"
#include "Formatting.h"
#include "ViewStyle.h"

namespace kavo {

PreviewEntriesModel::PreviewEntriesModel(QObject* parent)
    : QAbstractTableModel(parent),
      folderIcon_(style::icon(QStringLiteral("folder"), style::color(style::Tone::accent))),
      fileIcon_(style::icon(QStringLiteral("doc"), style::color(style::Tone::secondary))),
      lockIcon_(style::icon(QStringLiteral("lock"), style::color(style::Tone::warning))) {}

// The query survives a new listing, so the new entries appear already filtered. paths_ must be
// rebuilt in full before refilter(), which matches against it and uses the resulting positions on
// entries_.
void PreviewEntriesModel::setEntries(const std::vector<ArchiveEntry>& entries) {
    beginResetModel();
    entries_ = entries;
    paths_.clear();
    paths_.reserve(qsizetype(entries_.size()));
    for (const ArchiveEntry& entry : entries_) paths_.append(QString::fromStdString(entry.path));
    refilter();
    endResetModel();
}

void PreviewEntriesModel::setQuery(const QString& query) {
    // A reset makes attached views drop their selection, so an unchanged query must not cause one.
    if (query == query_) return;
    beginResetModel();
    query_ = query;
    refilter();
    endResetModel();
}

// Call only between beginResetModel() and endResetModel(), since it changes the row count.
// Example: if entries 0 and 3 of five match, shown_ is {0, 3}, row 1 reads entries_[3], and
// shownBytes_ adds up the sizes of those two.
void PreviewEntriesModel::refilter() {
    shown_ = preview::filterPaths(paths_, query_);
    shownBytes_ = 0;
    for (qsizetype i : shown_) shownBytes_ = saturatingAdd(shownBytes_, entries_[std::size_t(i)].size);
}

int PreviewEntriesModel::rowCount(const QModelIndex& parent) const {
    // A flat table has no children, so a valid parent yields 0. Qt counts rows in int, hence the
    // cap at INT_MAX for larger listings.
    return parent.isValid() ? 0 : int(std::min<std::size_t>(shown_.size(), INT_MAX));
}

int PreviewEntriesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant PreviewEntriesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || std::size_t(index.row()) >= shown_.size()) return {};
    const qsizetype at = shown_[std::size_t(index.row())];
    const ArchiveEntry& entry = entries_[std::size_t(at)];
    switch (index.column()) {
    case name:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return paths_[at];
        if (role == Qt::DecorationRole) return entry.isDirectory ? folderIcon_ : fileIcon_;
        break;
    case size:
        if (role == Qt::DisplayRole) return preview::sizeCell(entry.isDirectory, formatByteCount(entry.size));
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::ForegroundRole) return style::color(style::Tone::secondary);
        break;
    case encrypted:
        // Leaves the cell of an unencrypted entry blank for every role, tooltip included.
        if (!entry.isEncrypted) break;
        if (role == Qt::DecorationRole) return lockIcon_;
        if (role == Qt::ToolTipRole) return QStringLiteral("加密条目");
        break;
    default: break;
    }
    return {};
}

QVariant PreviewEntriesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole) {
        // Titles sit over their cells: sizes on the right, the lock in the middle.
        const Qt::Alignment horizontal = section == size ? Qt::AlignRight : section == encrypted ? Qt::AlignHCenter : Qt::AlignLeft;
        return QVariant::fromValue(horizontal | Qt::AlignVCenter);
    }
    // Row headers and the remaining roles keep Qt's default behaviour; only the column titles are
    // supplied below.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case name: return QStringLiteral("名称");
    case size: return QStringLiteral("大小");
    case encrypted: return QStringLiteral("加密");
    default: return {};
    }
}

}  // namespace kavo
