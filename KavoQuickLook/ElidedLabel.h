#pragma once

#include <QLabel>

namespace kavo {

// A one-line label that shortens its text in the middle when it does not fit, so that both
// the start of a long file name and its extension stay visible.
class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kavo
