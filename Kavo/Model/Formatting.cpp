#include "Formatting.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace kavo {

QString formatByteCount(std::int64_t bytes) {
    const QLocale locale(QLocale::Chinese, QLocale::China);
    if (bytes < 0) bytes = 0;
    return locale.formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat);
}

std::int64_t percentValue(double fraction) {
    // Nothing done yet is the least a task can show: negative and NaN read 0.
    if (std::isnan(fraction) || fraction <= 0) return 0;
    const double percent = std::trunc(fraction * 100.0);
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (percent >= limit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(percent);
}

QString percentText(double fraction) { return QString::number(qlonglong(percentValue(fraction))) + QLatin1Char('%'); }

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t sumEntrySizes(const std::vector<ArchiveEntry>& entries) {
    std::int64_t total = 0;
    for (const ArchiveEntry& entry : entries) total = saturatingAdd(total, entry.size);
    return total;
}

}  // namespace kavo
