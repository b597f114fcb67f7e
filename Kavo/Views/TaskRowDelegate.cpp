/*
 * Paints the task rows and handles clicks on the cancel button and the open-folder link, which are
 * painted and not widgets. Everything rests on layout(), which works out the rectangles of a row:
 * sizeHint takes its height, paint draws into them and editorEvent tests the pointer against them,
 * so the three agree as long as they go through it. A button, link or hint that the row does not
 * show keeps an empty rectangle, which is neither painted nor hit. From a press to its release,
 * pressedButtonRow_ holds the id of the task concerned.
 */
#include "TaskRowDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>

#include "TaskListModel.h"
#include "TaskQueuePresenter.h"
#include "UITask.h"
#include "UserTexts.h"
#include "ViewStyle.h"

namespace kavo {

namespace {

// Logical pixels; the screen's scale matters only where the icon's pixmap is made.
constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 6;
constexpr int columnSpacing = 12;
constexpr int lineSpacing = 4;
constexpr int progressBarHeight = 6;
constexpr int buttonPadding = 12;

// Measured in layout() and drawn in paint(), so one constant keeps the button wide enough for its
// text.
const QString cancelText = QStringLiteral("取消");

QColor toneColor(TaskRowPresentation::Tone tone, const QWidget* widget) {
    switch (tone) {
    case TaskRowPresentation::Tone::active: return style::color(style::Tone::accent, widget);
    case TaskRowPresentation::Tone::done: return style::color(style::Tone::success, widget);
    case TaskRowPresentation::Tone::cancelled: return style::color(style::Tone::warning, widget);
    case TaskRowPresentation::Tone::failed: return style::color(style::Tone::failure, widget);
    }
    return {};
}

// The height of the wrapped text, cut to lineLimit lines; 0 means no limit. With a line spacing of
// 16 and a limit of 4, a text that wraps to 96 gives 64. The rectangle of 100000 is just tall
// enough not to matter.
int wrappedHeight(const QFont& font, const QString& text, int width, int lineLimit) {
    const QFontMetrics metrics(font);
    const QRect bounds = metrics.boundingRect(QRect(0, 0, std::max(width, 1), 100000), Qt::TextWordWrap, text);
    const int limit = lineLimit > 0 ? lineLimit * metrics.lineSpacing() : bounds.height();
    return std::min(bounds.height(), limit);
}

}  // namespace

TaskRowDelegate::TaskRowDelegate(QAbstractItemView* view) : QStyledItemDelegate(view), view_(view) {}

// Works from the top down, with y as the next free pixel row. In a row at 0 with a body height of
// 16, the label takes 6 to 21, a one-line status starts at 26 and leaves y at 42, and the padding
// below makes 48, unless the icon needs more. Only the left, right and top of rowRect count, not
// its height.
TaskRowDelegate::Geometry TaskRowDelegate::layout(const QRect& rowRect, const TaskRowPresentation& row,
                                                  bool hintVisible) const {
    const QFont body = view_->font();
    const QFont caption = style::font(style::TextSize::caption, view_);
    const QFont caption2 = style::font(style::TextSize::caption2, view_);
    const QFontMetrics bodyMetrics(body);
    Geometry g;

    const int left = rowRect.left() + horizontalPadding;
    // QRect::right() is the last pixel inside: a row of 300 that starts at 0 gives 10 for left and
    // 289 here.
    const int right = rowRect.right() - horizontalPadding;
    int textRight = right;
    QSize cancelSize;
    if (row.showsCancel) {
        cancelSize = QSize(bodyMetrics.horizontalAdvance(cancelText) + 2 * buttonPadding, bodyMetrics.height() + 8);
        // The text keeps clear of the button on all its lines: with a button 60 wide it ends at
        // 289 - 60 - 12 = 217.
        textRight = right - cancelSize.width() - columnSpacing;
    }
    const int textLeft = left + iconSize + columnSpacing;
    // At least 40, so that a very narrow view does not give a zero or negative width.
    const int textWidth = std::max(textRight - textLeft, 40);

    int y = rowRect.top() + verticalPadding;
    g.label = QRect(textLeft, y, textWidth, bodyMetrics.height());
    // bottom() is the last pixel of the label, hence the 1.
    y = g.label.bottom() + 1 + lineSpacing;
    if (row.showsProgress) {
        // Room for the longest percentage, so the bar keeps its length while the digits change.
        const int percentWidth = bodyMetrics.horizontalAdvance(QStringLiteral("100%"));
        const int lineHeight = bodyMetrics.height();
        g.percent = QRect(textLeft + textWidth - percentWidth, y, percentWidth, lineHeight);
        // Centred on the text line: a line of 16 puts the bar of 6 down by 5. It stops 8 before
        // the percentage but is at least 10 wide.
        g.progressBar = QRect(textLeft, y + (lineHeight - progressBarHeight) / 2,
                              std::max(g.percent.left() - 8 - textLeft, 10), progressBarHeight);
        y += lineHeight;
    } else {
        // Only a status that may take several lines is measured; any other gets one line and is
        // shortened when painted.
        const int height = row.statusLineLimit > 1 ? wrappedHeight(body, row.statusText, textWidth, row.statusLineLimit)
                                                   : bodyMetrics.height();
        g.status = QRect(textLeft, y, textWidth, height);
        y += height;
    }
    // Both are needed: the row still runs without progress, and its wait is over.
    if (row.wantsSlowStartHint && hintVisible) {
        y += lineSpacing;
        const int height = wrappedHeight(caption2, QString::fromUtf8(texts::slowStartHint), textWidth, 0);
        g.hint = QRect(textLeft, y, textWidth, height);
        y += height;
    }
    if (row.showsOpenFolder) {
        y += lineSpacing;
        const QFontMetrics metrics(caption);
        g.openFolder = QRect(textLeft, y, metrics.horizontalAdvance(QString::fromUtf8(texts::openContainingFolder)) + 2,
                             metrics.height());
        y += metrics.height();
    }
    y += verticalPadding;
    // A row with little text is still tall enough for the icon and its padding. The icon and the
    // button are centred on this height, because the height of rowRect is arbitrary when sizeHint
    // asks.
    g.height = std::max(y - rowRect.top(), iconSize + 2 * verticalPadding);
    const int middle = rowRect.top() + g.height / 2;
    g.icon = QRect(left, middle - iconSize / 2, iconSize, iconSize);
    // The 1 puts the button's last pixel on `right`: 289 - 60 + 1 = 230, so it covers 230 to 289.
    if (row.showsCancel) g.cancel = QRect(QPoint(right - cancelSize.width() + 1, middle - cancelSize.height() / 2), cancelSize);
    return g;
}

// Goes to the task itself, since the layout needs more than the data roles give. An index of
// another kind of model, or a row that is gone, gives a default Geometry.
TaskRowDelegate::Geometry TaskRowDelegate::geometry(const QRect& rowRect, const QModelIndex& index) const {
    const auto* list = qobject_cast<const TaskListModel*>(index.model());
    const UITask* task = list ? list->taskAt(index.row()) : nullptr;
    if (!task) return {};
    return layout(rowRect, presentTaskRow(*task), list->slowStartHintVisible(task->id));
}

QSize TaskRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // Wrapped texts get their height from the width, so it has to be the viewport's; option.rect
    // is not used for measuring.
    const int width = view_->viewport()->width();
    return QSize(width, geometry(QRect(0, 0, width, 1000), index).height);
}

void TaskRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* list = qobject_cast<const TaskListModel*>(index.model());
    const UITask* task = list ? list->taskAt(index.row()) : nullptr;
    if (!task) return;
    const TaskRowPresentation row = presentTaskRow(*task);
    const Geometry g = layout(option.rect, row, list->slowStartHintVisible(task->id));
    const QWidget* widget = option.widget ? option.widget : view_;
    // This local does not get in the way of the `style::` calls below: a name before :: is looked
    // up among namespaces and types only.
    QStyle* style = widget->style();

    // The copy keeps the row's state, so the widget's style draws the selection as it does in
    // other item views.
    QStyleOptionViewItem background = option;
    background.text.clear();
    background.icon = {};
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    // On the selection's background the icon, hint and link also use this colour in place of their
    // tone colours.
    const QColor primary = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = primary;
    secondary.setAlphaF(0.62f);

    painter->save();
    painter->drawPixmap(g.icon, style::iconPixmap(row.iconName, iconSize,
                                                  selected ? primary : toneColor(row.tone, widget),
                                                  painter->device()->devicePixelRatioF()));

    const QFont body = view_->font();
    painter->setFont(body);
    painter->setPen(primary);
    const QFontMetrics bodyMetrics(body);
    painter->drawText(g.label, Qt::AlignLeft | Qt::AlignVCenter,
                      bodyMetrics.elidedText(row.label, Qt::ElideMiddle, g.label.width()));

    if (row.showsProgress) {
        QStyleOptionProgressBar bar;
        bar.initFrom(widget);
        bar.rect = g.progressBar;
        bar.minimum = 0;
        // The same range that progressBarValue scales to, so a value of 456 fills a little under
        // half.
        bar.maximum = progressMaximum;
        bar.progress = row.progressValue;
        bar.textVisible = false;
        // Styles read the bar's direction from this flag, and initFrom does not set it.
        bar.state |= QStyle::State_Horizontal;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
        painter->setPen(secondary);
        painter->drawText(g.percent, Qt::AlignRight | Qt::AlignVCenter, row.percentText);
    } else {
        painter->setPen(secondary);
        if (row.statusLineLimit > 1) {
            painter->save();
            // Text with more lines than the limit would run on below its rectangle. The clip cuts
            // it there, and the inner restore lifts the clip again for the parts that follow.
            painter->setClipRect(g.status);
            painter->drawText(g.status, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, row.statusText);
            painter->restore();
        } else {
            painter->drawText(g.status, Qt::AlignLeft | Qt::AlignVCenter,
                              bodyMetrics.elidedText(row.statusText, Qt::ElideRight, g.status.width()));
        }
    }
    if (!g.hint.isEmpty()) {
        // The font has to be the one layout() measured with; another would wrap differently and
        // not fit the rectangle.
        painter->setFont(style::font(style::TextSize::caption2, view_));
        painter->setPen(selected ? primary : style::color(style::Tone::warning, widget));
        painter->drawText(g.hint, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromUtf8(texts::slowStartHint));
    }
    if (!g.openFolder.isEmpty()) {
        QFont link = style::font(style::TextSize::caption, view_);
        link.setUnderline(true);
        painter->setFont(link);
        painter->setPen(selected ? primary : style::color(style::Tone::accent, widget));
        painter->drawText(g.openFolder, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(texts::openContainingFolder));
    }
    if (!g.cancel.isEmpty()) {
        QStyleOptionButton button;
        button.initFrom(widget);
        button.rect = g.cancel;
        button.text = cancelText;
        button.state |= QStyle::State_Enabled | QStyle::State_Raised;
        if (pressedButtonRow_ == task->id) button.state |= QStyle::State_Sunken;
        // The hint or the link may have left its own font on the painter.
        painter->setFont(body);
        style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
    }
    painter->restore();
}

// Makes a click out of a press and a release: the press stores the task's id, and the release
// emits a signal if the stored id is that of its own row. Returning true keeps the event from the
// view's own handling; false leaves it to the view.
bool TaskRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    const auto type = event->type();
    // Qt sends the second press of a quick pair as a double click, so that counts as a press here.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    // Worked out again from the present state of the task, as a button may have gone since the row
    // was painted.
    const Geometry g = geometry(option.rect, index);
    const QPoint at = mouse->position().toPoint();
    const bool onCancel = g.cancel.contains(at);
    const bool onOpenFolder = g.openFolder.contains(at);
    if (!onCancel && !onOpenFolder) {
        // A press or release beside the buttons forgets the stored press, so letting go there
        // triggers nothing.
        pressedButtonRow_ = {};
        return false;
    }
    const QUuid id = index.data(TaskListModel::TaskIdRole).toUuid();
    if (type == QEvent::MouseButtonRelease) {
        const bool wasPressed = pressedButtonRow_ == id;
        // Cleared before the signal goes out, as its handlers may change or remove the row.
        pressedButtonRow_ = {};
        view_->viewport()->update();
        if (wasPressed) {
            if (onCancel) emit cancelClicked(id);
            else emit openFolderClicked(id);
        }
    } else {
        pressedButtonRow_ = id;
        view_->viewport()->update();
    }
    return true;  // the press on a button does not select the row
}

}  // namespace kavo
