#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <functional>

namespace kavo::test {

// Runs the event loop until `done` holds or `limitMs` passes; true when it holds.
// Waits on work the test started (queued model calls), not on wall-clock time.
bool processEventsUntil(const std::function<bool()>& done, int limitMs = 5000);
// Runs what the event loop has queued, including deferred deletions.
void drainEvents();

// Where the screenshot tests write their pictures (in the build tree).
QString screenshotFolder();

}  // namespace kavo::test
