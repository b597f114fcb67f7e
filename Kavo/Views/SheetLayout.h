#pragma once

#include <QColor>
#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kavo {

// The common frame of the small question sheets: a fixed width, 24 points of margin, 16 of
// spacing, a large icon and a centred title on top.
QVBoxLayout* questionSheetLayout(QDialog* sheet, int width);
// Once the sheet's contents are in: its height follows them.
void fixSheetHeight(QDialog* sheet);
QLabel* sheetIcon(QDialog* sheet, const QString& iconName, const QColor& color);
// The title in the headline font, centred; a long name is shortened in its middle to fit the
// sheet (the full text is the tooltip).
QLabel* sheetTitle(QDialog* sheet, const QString& text, int width);
// The bottom row: "取消" (Escape) on the left, the default button (Return) on the right,
// disabled until the sheet enables it.
struct SheetButtons {
    QPushButton* cancel;
    QPushButton* confirm;
};
SheetButtons addSheetButtons(QDialog* sheet, QVBoxLayout* layout, const QString& confirmText);

}  // namespace kavo
