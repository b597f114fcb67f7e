#include "ViewStyle.h"

#include <QPalette>
#include <QWidget>

namespace kavo::style {

namespace {
void scaleFont(QWidget* widget, double factor) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    widget->setFont(font);
}
}  // namespace

void headline(QWidget* widget) {
    QFont font = widget->font();
    font.setBold(true);
    widget->setFont(font);
}

void caption(QWidget* widget) { scaleFont(widget, 0.85); }

void callout(QWidget* widget) { scaleFont(widget, 0.95); }

void secondary(QWidget* widget) {
    QPalette palette = widget->palette();
    const QColor text = palette.color(QPalette::WindowText);
    QColor muted = text;
    muted.setAlphaF(0.6);
    palette.setColor(QPalette::WindowText, muted);
    palette.setColor(QPalette::Text, muted);
    widget->setPalette(palette);
}

void small(QWidget* widget) { scaleFont(widget, 0.9); }

}  // namespace kavo::style
