#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <vector>

namespace kavo {

struct ApplicationCall;
struct CommandURL;
class OpenRequests;
class TaskNotifier;

// What the desktop hands the running application: files and URIs to open, command URLs,
// the "extract" action, and re-activation. Everything goes on to the main view model, or
// waits in OpenRequests while there is none.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(OpenRequests& parked, TaskNotifier* notifier, QObject* parent = nullptr);

    void handle(const ApplicationCall& call);

    // Command URLs are performed at once, in order; the other URIs are delivered together after.
    void open(const QStringList& uris);
    // The "extract" action: files only, anything else is ignored.
    void extractAction(const QStringList& items);

    // A compress command that arrived before the model: hands it over once one exists.
    void handOverHeldCompression();

signals:
    // Re-activation: show the window (with the launcher's token, when it gave one).
    void activationRequested(const QString& activationToken);

private:
    void perform(const CommandURL& command);
    void deliver(const std::vector<std::filesystem::path>& paths);
    // Items with no local file: said, never silently dropped.
    void reportUnreachable(const QStringList& uris);

    OpenRequests& parked_;
    TaskNotifier* notifier_;
};

}  // namespace kavo
