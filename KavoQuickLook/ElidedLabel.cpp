/*
 * Shortens the text only while painting, so text() keeps the full string, and gives a minimum
 * width of 0 so that a layout may squeeze the label.
 */
#include "ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace kavo {

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

}  // namespace kavo
