/*
 * Connects the main window to KavoApplication and turns its close event into hiding or quitting.
 * One event filter watches two objects: the widget for Close, and its native window for Expose,
 * which exists only once the widget has been shown. Hiding and re-activating are both reported
 * through setWindowHidden, because KavoApplication ends the program after the last task only while
 * the window is hidden or a quit is under way.
 */
#include "AppWindows.h"

#include "KavoApplication.h"
#include "MainViewModel.h"
#include "MainWindowView.h"
#include "SettingsView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

namespace kavo {

namespace {

// Hands the launcher's token to the windowing system, so the compositor or window manager
// lets the window take the focus it was asked to take.
void useActivationToken(const QString& token) {
    if (token.isEmpty()) return;
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(u"wayland")) {
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());  // read by the next activation request
    } else if (platform == u"xcb") {
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        using SetStartupId = void (*)(const char*);
        using Generic = void (*)();
        // The platform plugin answers with an untyped function pointer, or null if it has no such
        // function. In that case the token is dropped and the window is raised without it.
        if (const auto function = native ? native->nativeResourceFunctionForIntegration("setstartupid") : nullptr) {
            reinterpret_cast<SetStartupId>(reinterpret_cast<Generic>(function))(token.toUtf8().constData());
        }
    }
}

}  // namespace

AppWindows::AppWindows(KavoApplication& application, FileChooser& chooser, QObject* parent)
    : QObject(parent), application_(application), chooser_(chooser) {
    MainWindowView::Dependencies dependencies;
    dependencies.model = &application.model();
    dependencies.scheduler = &application.scheduler();
    dependencies.fileChooser = &chooser;
    main_ = std::make_unique<MainWindowView>(dependencies);
    main_->installEventFilter(this);

    connect(main_.get(), &MainWindowView::settingsRequested, this, &AppWindows::showSettings);
    connect(main_.get(), &MainWindowView::quitRequested, &application, &KavoApplication::requestQuit);
    connect(&application, &KavoApplication::activationRequested, this, &AppWindows::activate);
}

SettingsView* AppWindows::settingsWindow() const {
    return settings_;
}

AppWindows::~AppWindows() {
    // The settings window has no parent and a QPointer does not own it, so it is deleted here. If
    // it was closed before, the pointer is already null and the delete does nothing.
    delete settings_.data();
}

void AppWindows::showMainWindow() {
    main_->show();
    // The handle is null until the native window exists, hence after show. Repeated calls do no
    // harm: Qt keeps a filter object only once per watched object.
    if (QWindow* window = main_->windowHandle()) window->installEventFilter(this);
}

void AppWindows::showSettings() {
    if (!settings_) {
        settings_ = new SettingsView(application_.settings(), chooser_);
        // Closing destroys the window and clears the QPointer, so the next showSettings builds a
        // new one.
        settings_->setAttribute(Qt::WA_DeleteOnClose);
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void AppWindows::activate(const QString& activationToken) {
    // The token has to be in place before activateWindow below, which makes the request that uses
    // it.
    useActivationToken(activationToken);
    // Cleared before the window is shown, because while it is set the end of the last task quits
    // the application.
    application_.setWindowHidden(false);
    if (main_->isMinimized()) main_->showNormal();
    showMainWindow();
    main_->raise();
    main_->activateWindow();
}

bool AppWindows::eventFilter(QObject* watched, QEvent* event) {
    if (watched == main_.get() && event->type() == QEvent::Close) {
        if (application_.model().hasActiveTasks()) {
            // The tasks go on behind the hidden window; the last one to end quits.
            event->ignore();
            main_->hide();
            if (settings_) settings_->close();
            // Comes last, since it quits at once if no task is active any more.
            application_.setWindowHidden(true);
        } else {
            application_.requestQuit();
        }
        // The widget's own close handling does not get the event. Qt then goes by its accepted
        // flag: ignored above while tasks run, left as it was when quitting.
        return true;
    }
    // Expose is also sent when a window stops being visible, so isExposed is asked as well; the
    // flag keeps firstShown to a single emission.
    if (!shownOnce_ && watched == main_->windowHandle() && event->type() == QEvent::Expose &&
        main_->windowHandle()->isExposed()) {
        shownOnce_ = true;
        emit firstShown();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kavo
