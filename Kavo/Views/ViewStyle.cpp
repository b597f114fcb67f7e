/*
 * Turns the shared tones and text sizes into concrete colours and fonts, taken from a given widget
 * or from the application when there is none, and paints the bundled SVG icons in one colour. Icon
 * lookups go through iconPath, which registers the resources first. The results are snapshots: a
 * later palette or font change does not reach them.
 */
#include "ViewStyle.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidget>

// The icons live in this static library; a static library's resource must be registered by hand.
static void registerIcons() {
    // The macro declares the resource's init function where it stands, so it must expand at global
    // scope; inside kavo::style the linker would look for a namespaced symbol.
    Q_INIT_RESOURCE(icons);
}

namespace kavo::style {

namespace {

QPalette paletteOf(const QWidget* widget) {
    return widget ? widget->palette() : QApplication::palette();
}

QString iconPath(const QString& name) {
    static const bool registered = (registerIcons(), true);
    (void)registered;
    return QStringLiteral(":/kavo/icons/%1.svg").arg(name);
}

}  // namespace

QColor color(Tone tone, const QWidget* widget) {
    const QPalette palette = paletteOf(widget);
    QColor text = palette.color(QPalette::WindowText);
    switch (tone) {
    case Tone::accent: return palette.color(QPalette::Highlight);
    case Tone::success: return QColor(0x2e, 0x9d, 0x4f);
    case Tone::warning: return QColor(0xe6, 0x7e, 0x10);
    case Tone::failure: return QColor(0xd9, 0x36, 0x2b);
    case Tone::secondary: text.setAlphaF(0.62f); return text;
    case Tone::tertiary: text.setAlphaF(0.38f); return text;
    }
    return text;
}

QFont font(TextSize size, const QWidget* widget) {
    QFont f = widget ? widget->font() : QApplication::font();
    // pointSizeF() is -1 for a font sized in pixels, and 10 pt stands in then. A 12 pt base gives
    // a 24 pt large title.
    const qreal base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    auto scaled = [&](qreal factor, QFont::Weight weight) {
        f.setPointSizeF(base * factor);
        f.setWeight(weight);
        return f;
    };
    switch (size) {
    case TextSize::largeTitle: return scaled(2.0, QFont::Normal);
    case TextSize::title: return scaled(1.35, QFont::Medium);
    case TextSize::headline: return scaled(1.0, QFont::DemiBold);
    case TextSize::body: return f;
    case TextSize::callout: return scaled(0.95, QFont::Normal);
    case TextSize::caption: return scaled(0.88, QFont::Normal);
    case TextSize::caption2: return scaled(0.85, QFont::Normal);
    }
    return f;
}

QPixmap iconPixmap(const QString& name, int logicalSize, const QColor& color, qreal devicePixelRatio) {
    const int side = qRound(logicalSize * devicePixelRatio);
    QPixmap pixmap(side, side);
    // A new pixmap holds undefined pixels, and SourceIn below needs zero alpha outside the
    // drawing.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(iconPath(name));
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, side, side));
    // Keep the drawing's shape (and its white cut-outs' absence), take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    // Set last, so the painting above works in raw pixels: 16 at ratio 1.5 is a 24-pixel side that
    // still lays out as 16.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon icon(const QString& name, const QColor& color) {
    QIcon result;
    for (int size : {16, 24, 32, 48}) result.addPixmap(iconPixmap(name, size, color));
    return result;
}

bool hasIcon(const QString& name) {
    return QFile::exists(iconPath(name)) && QSvgRenderer(iconPath(name)).isValid();
}

void setTextTone(QWidget* widget, Tone tone) {
    QPalette palette = widget->palette();
    // Both calls read the widget's palette before setPalette changes it. Alpha is replaced, not
    // multiplied, so secondary set twice stays at 0.62.
    palette.setColor(QPalette::WindowText, color(tone, widget));
    palette.setColor(QPalette::Text, color(tone, widget));
    widget->setPalette(palette);
}

}  // namespace kavo::style
