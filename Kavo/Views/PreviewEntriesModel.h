#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "Models/ArchiveEntry.h"

namespace kavo {

// The preview's table: the listing's entries that pass the filter, in listing order, as the
// columns 名称, 大小 and 加密. The paths are converted once per listing, not per keystroke.
class PreviewEntriesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { name, size, encrypted, columnCount_ };

    explicit PreviewEntriesModel(QObject* parent = nullptr);

    void setEntries(const std::vector<ArchiveEntry>& entries);
    void setQuery(const QString& query);

    qsizetype totalCount() const { return paths_.size(); }
    qsizetype shownCount() const { return qsizetype(shown_.size()); }
    // The sizes of the shown entries, folders included, summed without overflow.
    std::int64_t shownBytes() const { return shownBytes_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void refilter();

    std::vector<ArchiveEntry> entries_;
    QStringList paths_;
    QString query_;
    std::vector<qsizetype> shown_;
    std::int64_t shownBytes_ = 0;
    QIcon folderIcon_, fileIcon_, lockIcon_;
};

}  // namespace kavo
