/*
 * Draws the empty pane as a centred column of icon, title and hints inside a dashed border. A
 * FileDropTarget owns the hover state and passes dropped files to the handler. Each hover change
 * runs refresh(), which asks presentDropZone() for the look, updates the labels and schedules a
 * repaint; paintEvent() reads the same hover state for the border.
 */
#include "DropZoneView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "DropZonePresenter.h"
#include "FileDrop.h"
#include "ViewStyle.h"

namespace kavo {

namespace {
constexpr int iconSize = 46;
constexpr int hintIconSize = 12;
constexpr qreal borderWidth = 2.0;
constexpr qreal cornerRadius = 16.0;
// Room between the border and the pane's edges, so the border does not touch the toolbar.
constexpr int outerMargin = 14;
}  // namespace

DropZoneView::DropZoneView(DropHandler onDrop, QWidget* parent)
    : QWidget(parent), dropTarget_(new FileDropTarget(this, std::move(onDrop))) {
    setObjectName(QStringLiteral("dropZone"));
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignCenter);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("dropZoneTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(style::font(style::TextSize::title, this));

    hints_ = new QWidget(this);
    auto* hintsLayout = new QVBoxLayout(hints_);
    hintsLayout->setContentsMargins(0, 2, 0, 0);
    hintsLayout->setSpacing(9);
    for (const DropZoneHint& hint : dropZoneHints()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(9);
        auto* hintIcon = new QLabel(hints_);
        hintIcon->setFixedWidth(16);
        hintIcon->setAlignment(Qt::AlignCenter);
        // The label keeps only a rendered pixmap, so the icon's name is stored beside it for
        // refresh() to render again in new colours.
        hintIcon->setProperty("iconName", hint.iconName);
        hintIcons_.append(hintIcon);
        auto* text = new QLabel(hint.text, hints_);
        text->setFont(style::font(style::TextSize::callout, this));
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, style::color(style::Tone::secondary, this));
        text->setPalette(palette);
        row->addWidget(hintIcon);
        row->addWidget(text);
        row->addStretch();
        hintsLayout->addLayout(row);
    }

    auto* column = new QVBoxLayout;
    column->setSpacing(18);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    column->addWidget(hints_, 0, Qt::AlignHCenter);

    auto* outer = new QVBoxLayout(this);
    // That is 38 on each side. The border covers 14 to 16, which leaves 22 between its inner edge
    // and the content.
    outer->setContentsMargins(outerMargin + 24, outerMargin + 24, outerMargin + 24, outerMargin + 24);
    outer->addStretch();
    outer->addLayout(column);
    outer->addStretch();

    // The signal's argument is not needed: the target stores the new state before it emits, so
    // hovering() is already current in refresh().
    connect(dropTarget_, &FileDropTarget::hoveringChanged, this, &DropZoneView::refresh);
    // Fills in the icons and the title for the first time, so it has to follow the creation of
    // every label it touches.
    refresh();
}

bool DropZoneView::hovering() const {
    return dropTarget_->hovering();
}

void DropZoneView::refresh() {
    const DropZonePresentation look = presentDropZone(hovering());
    const QColor iconColor = style::color(look.emphasised ? style::Tone::accent : style::Tone::secondary, this);
    icon_->setPixmap(style::iconPixmap(look.iconName, iconSize, iconColor, devicePixelRatioF()));
    title_->setText(look.title);
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText,
                     look.emphasised ? this->palette().color(QPalette::WindowText)
                                     : style::color(style::Tone::secondary, this));
    // This sends a palette change to the label, not to this view, so changeEvent() does not call
    // refresh() again.
    title_->setPalette(palette);
    hints_->setVisible(look.showsHints);
    for (QLabel* hintIcon : hintIcons_) {
        hintIcon->setPixmap(style::iconPixmap(hintIcon->property("iconName").toString(), hintIconSize,
                                              style::color(style::Tone::tertiary, this), devicePixelRatioF()));
    }
    update();
}

void DropZoneView::changeEvent(QEvent* event) {
    // The colours are baked into the pixmaps, so a theme change needs them rendered anew.
    if (event->type() == QEvent::PaletteChange) refresh();
    QWidget::changeEvent(event);
}

void DropZoneView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor stroke = style::color(hovering() ? style::Tone::accent : style::Tone::secondary, this);
    // At rest the border has half its tone's opacity: an alpha of 1.0 becomes 0.5.
    if (!hovering()) stroke.setAlphaF(stroke.alphaF() * 0.5f);
    QPen pen(stroke, borderWidth, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // 8.0 / 2.0 gives 4 pen widths, so dashes and gaps are each 8 logical pixels long.
    pen.setDashPattern({8.0 / borderWidth, 8.0 / borderWidth});  // in units of the pen width
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The stroke is centred on its path: 14 + 1 puts the path at 15 and the stroke's outer edge at
    // exactly 14.
    const qreal inset = outerMargin + borderWidth / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius, cornerRadius);
}

}  // namespace kavo
