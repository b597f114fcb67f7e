#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kavo {

class AppDelegate;
class AppSettings;
class ApplicationService;
class DBusNotifier;
class DesktopFileManager;
class FolderOpener;
class MainViewModel;
class OpenRequests;
class Scheduler;
class TimerScheduler;
class XPCConnectionProvider;
class XPCEngineProxy;

// The application's object graph, built in a fixed order: the single instance first (a
// later launch hands over its arguments and ends before anything else is made), then the
// settings, the engine connection and proxy, the password store, the desktop services and
// the main view model; the calls that arrived meanwhile are replayed after that.
class KavoApplication : public QObject {
    Q_OBJECT
public:
    // `uris`: the launch's arguments as URIs (see launchUris).
    explicit KavoApplication(QStringList uris, QObject* parent = nullptr);
    // The model goes first (it cancels and waits for its jobs), then the engine's proxy and connection.
    ~KavoApplication() override;

    // The exit code when this process is done at once (its arguments went to the running
    // kavo), nothing when it goes on to run the event loop. `beforeRequests` runs once the
    // model exists and before any request reaches it (the program shows its window there, so
    // the window comes before the engine that the first request starts).
    std::optional<int> start(const std::function<void()>& beforeRequests = {});

    // Cancels the active tasks, waits a bounded time for their last records, then quits.
    void requestQuit();
    // A hidden window keeps tasks running; once the last one ends, the application quits.
    void setWindowHidden(bool hidden);

    MainViewModel& model() const { return *model_; }
    AppSettings& settings() const { return *settings_; }
    AppDelegate& delegate() const { return *delegate_; }
    Scheduler& scheduler() const;

    // Command-line arguments as URIs: file: and kavo: URIs (and other scheme://) as they are,
    // paths made absolute here and turned into file: URIs byte for byte.
    static QStringList launchUris(int argc, char** argv);

signals:
    void activationRequested(const QString& activationToken);
    // Time to leave the event loop: the tasks are over or were cancelled.
    void quitRequested();

private:
    void build();
    void listUserFolders();
    void quitWhenIdle();

    QStringList uris_;
    bool windowHidden_ = false;
    bool quitting_ = false;
    bool quitRequestedOnce_ = false;

    std::unique_ptr<TimerScheduler> scheduler_;
    std::unique_ptr<ApplicationService> service_;
    std::unique_ptr<OpenRequests> openRequests_;
    std::unique_ptr<AppSettings> settings_;
    std::shared_ptr<XPCConnectionProvider> provider_;
    std::shared_ptr<XPCEngineProxy> proxy_;
    std::unique_ptr<FolderOpener> folderOpener_;
    std::unique_ptr<DBusNotifier> notifier_;
    std::unique_ptr<DesktopFileManager> fileManager_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<MainViewModel> model_;
};

}  // namespace kavo
