/*
 * Takes the process from the locale check to its exit code. The launch's arguments go into the
 * application object, whose start() either yields a code that ends main at once or calls back to
 * create and show the window. Quit requests and signals are wired up after that, just before the
 * event loop. A signal goes from its handler through a socket pair to a notifier in the loop,
 * which calls requestQuit().
 */
#include "AppWindows.h"
#include "FileChooser.h"
#include "KavoApplication.h"
#include "Support/ProcessSetup.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcWindow, "kavo.window", QtInfoMsg)

int signalPipe[2] = {-1, -1};

// Runs in signal context, so it keeps to write(), which is async-signal-safe; the Qt work waits
// for the notifier's slot.
void onTerminate(int) {
    const char byte = 1;
    (void)!write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (!kavo::useUtf8Locale()) {
        std::fprintf(stderr, "kavo: cannot select the C.UTF-8 locale\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavo"));
    QApplication::setDesktopFileName(QStringLiteral("com.kavo.Kavo"));
    QApplication::setQuitOnLastWindowClosed(false);  // closing the window may only hide it

    kavo::KavoApplication kavoApp(kavo::KavoApplication::launchUris(argc, argv));
    kavo::DialogFileChooser chooser;
    std::unique_ptr<kavo::AppWindows> windows;
    const auto code = kavoApp.start([&] {
        windows = std::make_unique<kavo::AppWindows>(kavoApp, chooser);
        QObject::connect(windows.get(), &kavo::AppWindows::firstShown, [] { qCInfo(lcWindow) << "main window shown"; });
        windows->showMainWindow();
    });
    if (code) {
        return *code;
    }
    // Queued, so a quit emitted before exec() stays in the event queue until the loop runs; a
    // direct quit() would have no effect there.
    QObject::connect(&kavoApp, &kavo::KavoApplication::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // The session ending (SIGTERM) and Ctrl+C quit as Ctrl+Q does: tasks cancelled, records awaited.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &kavoApp, [&] {
            char byte;
            (void)!read(signalPipe[0], &byte, 1);
            kavoApp.requestQuit();
        });
        struct sigaction action {};
        action.sa_handler = onTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    const int status = app.exec();
    windows.reset();  // the windows before the model they show
    return status;
}
