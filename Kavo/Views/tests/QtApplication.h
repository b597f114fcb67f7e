#pragma once

#include <QString>

class QWidget;

namespace kavo::test {

// Saves what the widget shows as <name>.png in the build tree's screenshot folder and
// returns the file's path.
QString saveScreenshot(QWidget* widget, const QString& name);

}  // namespace kavo::test
