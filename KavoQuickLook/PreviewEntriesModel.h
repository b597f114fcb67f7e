#pragma once

#include <QAbstractTableModel>

#include <vector>

#include "ArchiveListing.h"

namespace kavo {

// The listed entries as a table of name and size; replaced as a whole.
class PreviewEntriesModel final : public QAbstractTableModel {
public:
    enum Column { name, size, columns };

    using QAbstractTableModel::QAbstractTableModel;

    void setEntries(std::vector<PreviewEntry> entries);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<PreviewEntry> entries_;
};

}  // namespace kavo
