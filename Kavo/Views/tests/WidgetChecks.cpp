/*
 * Walks the widgets below a root and compares the size the layout gave each text widget with the
 * size Qt says it needs. The checks are EXPECTs, so one run reports every offender.
 */
#include "WidgetChecks.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>

#include "MiddleElidedLabel.h"

namespace kavo::test {

void expectNothingClipped(QWidget* root) {
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Visibility is judged relative to `root`, so `root` itself need not be shown, while
        // explicitly hidden children are skipped.
        if (!widget->isVisibleTo(root)) continue;
        const bool hasText = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
                             qobject_cast<QComboBox*>(widget);
        if (!hasText) continue;
        const QString name = [&] {
            if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
            return qobject_cast<QComboBox*>(widget)->currentText();
        }();
        // Middle-eliding labels shorten on purpose; word-wrapped labels grow in height.
        const bool elides = qobject_cast<MiddleElidedLabel*>(widget) != nullptr;
        const auto* label = qobject_cast<QLabel*>(widget);
        const bool wraps = label && label->wordWrap();
        if (!elides && !wraps) {
            // Width is held to the full size hint, height only to the minimum hint, so losing some
            // vertical padding passes.
            EXPECT_GE(widget->width(), widget->sizeHint().width()) << name.toStdString() << " is cut short";
            EXPECT_GE(widget->height(), widget->minimumSizeHint().height()) << name.toStdString() << " is squashed";
        }
        // A wrapped label's needed height depends on its width: if its text takes 48 pixels at the
        // current width, a height of 47 fails.
        if (wraps) {
            EXPECT_GE(widget->height(), label->heightForWidth(widget->width())) << name.toStdString() << " is cut off";
        }
        if (QWidget* parent = widget->parentWidget()) {
            // Geometry is in the parent's coordinates: in a parent 100 wide, a widget 20 wide
            // passes at x = 80 and fails at x = 81.
            EXPECT_TRUE(parent->rect().contains(widget->geometry())) << name.toStdString() << " sticks out";
        }
    }
}

}  // namespace kavo::test
