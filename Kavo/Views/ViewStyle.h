#pragma once

class QWidget;

// The few text styles the windows share: a headline, a caption, the secondary colour, small
// controls; sizes relative to the application font, so they follow the desktop's setting.
namespace kavo::style {

inline constexpr int largeSymbol = 44;

void headline(QWidget* widget);
void caption(QWidget* widget);
void callout(QWidget* widget);
void secondary(QWidget* widget);
void small(QWidget* widget);

}  // namespace kavo::style
