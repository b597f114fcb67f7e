/*
 * Builds the pieces of a small question dialog, with questionSheetLayout first and fixSheetHeight
 * last, once everything is in. The icon and the title only get the sheet as parent, so the caller
 * has to add them to the layout; addSheetButtons adds its row itself. The sheet and its title need
 * the same width.
 */
#include "SheetLayout.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ViewStyle.h"

namespace kavo {

namespace {
constexpr int margin = 24;
}

QVBoxLayout* questionSheetLayout(QDialog* sheet, int width) {
    sheet->setFixedWidth(width);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(16);
    return layout;
}

void fixSheetHeight(QDialog* sheet) {
    QLayout* layout = sheet->layout();
    const int width = sheet->width();
    // Wrapped labels make the height depend on the width, which has to be fixed by now.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    sheet->setFixedHeight(height);
}

QLabel* sheetIcon(QDialog* sheet, const QString& iconName, const QColor& color) {
    auto* icon = new QLabel(sheet);
    icon->setPixmap(style::iconPixmap(iconName, 34, color, sheet->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    return icon;
}

QLabel* sheetTitle(QDialog* sheet, const QString& text, int width) {
    auto* title = new QLabel(sheet);
    const QFont font = style::font(style::TextSize::headline, sheet);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    // Both margins come off the width: a sheet of 400 leaves 352 for the title.
    title->setText(QFontMetrics(font).elidedText(text, Qt::ElideMiddle, width - 2 * margin));
    title->setToolTip(text);
    title->setObjectName(QStringLiteral("sheetTitle"));
    return title;
}

SheetButtons addSheetButtons(QDialog* sheet, QVBoxLayout* layout, const QString& confirmText) {
    auto* cancel = new QPushButton(QStringLiteral("取消"), sheet);
    // Otherwise cancel would take over Return whenever it has the focus.
    cancel->setAutoDefault(false);
    auto* confirm = new QPushButton(confirmText, sheet);
    confirm->setDefault(true);
    confirm->setEnabled(false);
    auto* row = new QHBoxLayout;
    row->addWidget(cancel);
    row->addStretch();
    row->addWidget(confirm);
    layout->addLayout(row);
    // confirm is returned unconnected: what it does is up to the caller.
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    return {cancel, confirm};
}

}  // namespace kavo
