#pragma once

#include <QString>
#include <QtGlobal>

#include "ArchiveListing.h"

namespace kavo {

// The texts of the preview window, from a listing.
namespace PreviewPresenter {

// A byte count in decimal units, KB at least ("0 KB", "1 KB", "1.5 MB", "2.25 GB").
QString formattedSize(qint64 bytes);

// What the window shows above and instead of the table.
struct Page {
    QString title;
    QString detail;
    QString emptyText;  // shown in place of the table when not empty
};
Page page(const QString& fileName, qint64 fileSize, const PreviewResult& result);

// The size column of one row: "—" for a folder.
QString sizeCell(const PreviewEntry& entry);

inline constexpr const char* emptyArchive = "这个包里没有文件——可能是空包，或者内容 kavo 读不出来。";

}  // namespace PreviewPresenter

}  // namespace kavo
