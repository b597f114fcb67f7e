/*
 * Answers a table view's questions about one listing kept in a vector: a row number is an index
 * into that vector, with the name in the first column and the text from PreviewPresenter::sizeCell
 * in the second. Texts and colours are worked out when the view asks for them. The list changes
 * only as a whole, through setEntries, so row numbers keep their meaning between two calls.
 */
#include "PreviewEntriesModel.h"

#include <QGuiApplication>
#include <QPalette>

#include "PreviewPresenter.h"

namespace kavo {

void PreviewEntriesModel::setEntries(std::vector<PreviewEntry> entries) {
    // The swap has to lie between the two reset calls: attached views then drop their old indexes
    // and ask for the row count again.
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

int PreviewEntriesModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and the cells of a flat table have no rows below them.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int PreviewEntriesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Column::columns; }

QVariant PreviewEntriesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const PreviewEntry& entry = entries_[static_cast<std::size_t>(index.row())];
    const bool nameColumn = index.column() == Column::name;
    switch (role) {
    case Qt::DisplayRole:
        return nameColumn ? QString::fromStdString(entry.name) : PreviewPresenter::sizeCell(entry);
    case Qt::ToolTipRole:
        return nameColumn ? QVariant(QString::fromStdString(entry.name)) : QVariant();
    case Qt::ForegroundRole:
        // Folders and sizes in the secondary colour.
        if (nameColumn && !entry.isDirectory) return {};
        return QGuiApplication::palette().brush(QPalette::PlaceholderText);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter | (nameColumn ? Qt::AlignLeft : Qt::AlignRight));
    default:
        return {};
    }
}

QVariant PreviewEntriesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return section == Column::name ? QStringLiteral("名称") : QStringLiteral("大小");
    if (role == Qt::TextAlignmentRole && section == Column::size) {
        return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignRight);
    }
    return {};
}

}  // namespace kavo
