/*
 * Gives the tests one QApplication and ways to run its event loop by hand. The environment is
 * registered during static initialization and set up by googletest before the first test, so
 * widgets can exist only from then until tear-down.
 */
#include "ViewsTestApp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEvent>
#include <QFont>
#include <QThread>

namespace kavo::test {

namespace {

// One QApplication for the whole test program, on the offscreen platform unless told otherwise.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so they must outlive this function.
        static int argc = 1;
        static char name[] = "kavo-views-tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        QApplication::setStyle(QStringLiteral("Fusion"));
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

bool processEventsUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // `done` is asked before the clock, so a condition that already holds succeeds even with a
        // limit of 0.
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Without a running exec() loop, processEvents() leaves deleteLater() objects alone, so
        // their deletion is sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::yieldCurrentThread();
    }
    return true;
}

void drainEvents() {
    // Handlers may post further events; a chain longer than three rounds can stay queued.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QString screenshotFolder() {
    QDir folder(QStringLiteral(KAVO_SCREENSHOT_DIR));
    folder.mkpath(QStringLiteral("."));
    return folder.absolutePath();
}

}  // namespace kavo::test
