#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QWidget;

namespace kavo {

class FileChooser;
class KavoApplication;
class MainWindowView;
class SettingsView;

// The program's two windows over a started KavoApplication: the main window and the settings
// window, and the rules that tie the main window's life to the tasks. Closing the main window
// while tasks are active only hides it and the tasks go on; re-activation (and a question
// that opens meanwhile) shows it again; closing it with nothing active, or the quit command,
// ends the application through KavoApplication::requestQuit.
class AppWindows : public QObject {
    Q_OBJECT
public:
    AppWindows(KavoApplication& application, FileChooser& chooser, QObject* parent = nullptr);
    ~AppWindows() override;

    MainWindowView& mainWindow() const { return *main_; }
    // The settings window, while it exists (it is made the first time it is asked for).
    SettingsView* settingsWindow() const;

    void showMainWindow();
    void showSettings();
    // Shows and raises the main window; `activationToken` is the launcher's, when it gave one.
    void activate(const QString& activationToken);

signals:
    // The main window was drawn on the screen for the first time.
    void firstShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KavoApplication& application_;
    FileChooser& chooser_;
    std::unique_ptr<MainWindowView> main_;
    QPointer<SettingsView> settings_;
    bool shownOnce_ = false;
};

}  // namespace kavo
