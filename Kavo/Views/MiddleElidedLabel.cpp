/*
 * Keeps the given text in full_ and derives the visible text from it again after each new text,
 * resize or font change, so a label that grows wide enough later shows the whole text once more.
 */
#include "MiddleElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

namespace kavo {

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
    // Ignored lets the layout choose the width whatever the text's length; with a policy that
    // honours sizeHint() a long path would widen the window instead of being shortened.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

void MiddleElidedLabel::setFullText(const QString& text) {
    full_ = text;
    elide();
    updateGeometry();
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

QSize MiddleElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void MiddleElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) elide();
}

void MiddleElidedLabel::elide() {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, contentsRect().width());
    setText(shown);
    setToolTip(shown == full_ ? QString() : full_);
}

}  // namespace kavo
