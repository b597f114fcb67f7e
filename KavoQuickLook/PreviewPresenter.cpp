/*
 * Turns a finished listing into the strings the preview window shows. The detail line and the size
 * cells both take their figures from formattedSize, which picks the unit and leaves digits and
 * separators to a helper. Nothing is kept between calls but one fixed Chinese locale, so the
 * number format does not follow the user's language settings.
 */
#include "PreviewPresenter.h"

#include <QLocale>

#include <cmath>

namespace kavo {
namespace {

// The number with `decimals` places at most, trailing zeros dropped, digits grouped.
QString number(double value, int decimals) {
    static const QLocale locale(QLocale::Chinese, QLocale::China);
    QString text = locale.toString(value, 'f', decimals);
    // Only a fraction may lose its zeros: without this check "100" would become "1". With two
    // places "2.50" becomes "2.5", and "2.00" becomes "2." and then "2".
    if (decimals > 0) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(locale.decimalPoint())) text.chop(locale.decimalPoint().size());
    }
    return text;
}

}  // namespace

QString PreviewPresenter::formattedSize(qint64 bytes) {
    if (bytes <= 0) return QStringLiteral("0 KB");
    struct Unit {
        double size;
        int decimals;
        const char* name;
    };
    static constexpr Unit units[] = {{1e3, 0, "KB"}, {1e6, 1, "MB"}, {1e9, 2, "GB"}};
    const double value = static_cast<double>(bytes);
    for (std::size_t i = 0; i < std::size(units); ++i) {
        const Unit& unit = units[i];
        const double scale = std::pow(10.0, unit.decimals);
        // A file of a few bytes is 1 KB, never 0; 999,999 bytes is 1 MB, not 1,000 KB.
        const double shown = std::max(std::round(value / unit.size * scale) / scale, i == 0 ? 1.0 : 0.0);
        // The rounded figure decides. 1,500,000 bytes give 1500 KB, which is too large, then 1.5
        // MB. GB is the last unit and takes whatever is left, so 5e12 bytes read "5,000 GB".
        if (shown < 1000 || i + 1 == std::size(units)) {
            return number(shown, unit.decimals) + QLatin1Char(' ') + QLatin1String(unit.name);
        }
    }
    Q_UNREACHABLE();
}

PreviewPresenter::Page PreviewPresenter::page(const QString& fileName, qint64 fileSize, const PreviewResult& result) {
    Page page;
    page.title = fileName;
    const QString size = formattedSize(fileSize);
    // A failed scan shows the file's own size but no item count or unpacked size.
    if (result.failure) {
        page.detail = size + QStringLiteral(" · 打不开");
        page.emptyText = QString::fromStdString(*result.failure);
        return page;
    }
    page.detail = size + QStringLiteral(" · ") + QString::number(result.seenCount) +
                  (result.truncated ? QStringLiteral("+") : QString()) + QStringLiteral(" 项");
    if (result.totalBytes >= 1) page.detail += QStringLiteral(" · 解压后 ") + formattedSize(result.totalBytes);
    if (result.truncated) page.detail += QStringLiteral(" · 只显示前面这些");
    if (result.entries.empty()) page.emptyText = QString::fromUtf8(emptyArchive);
    return page;
}

QString PreviewPresenter::sizeCell(const PreviewEntry& entry) {
    return entry.isDirectory ? QStringLiteral("—") : formattedSize(entry.size);
}

}  // namespace kavo
