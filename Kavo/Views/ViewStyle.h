#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QWidget;

namespace kavo::style {

// The few colours and text sizes every view shares, so the windows read as one program.
enum class Tone { accent, success, warning, failure, secondary, tertiary };
QColor color(Tone tone, const QWidget* widget = nullptr);

enum class TextSize { largeTitle, title, headline, body, callout, caption, caption2 };
QFont font(TextSize size, const QWidget* widget = nullptr);

// An icon of the bundled set (":/kavo/icons/<name>.svg"), drawn in one colour at `logicalSize`
// device-independent pixels, sharp on high-density screens.
QPixmap iconPixmap(const QString& name, int logicalSize, const QColor& color, qreal devicePixelRatio = 1.0);
QIcon icon(const QString& name, const QColor& color);
// Whether the bundled set has this icon (tests check every name a presenter hands out).
bool hasIcon(const QString& name);

// Draws the widget's text in one of the tones (a label's secondary line).
void setTextTone(QWidget* widget, Tone tone);
// The side of the large symbol over a centred message or a sheet's title.
inline constexpr int largeSymbolSize = 44;

}  // namespace kavo::style
