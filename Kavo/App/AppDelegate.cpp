/*
 * Sorts what the desktop sends and passes each kind on by its own route. URIs are tried as command
 * URLs first, then as local paths, and what is neither is reported as failed. The model is looked
 * up afresh at each delivery, so the same request either acts at once or is parked, depending on
 * whether a model exists at that moment. Parked archives and a parked compression are kept apart,
 * and the latter leaves only through handOverHeldCompression.
 */
#include "AppDelegate.h"

#include "ApplicationService.h"
#include "CommandURL.h"
#include "LocalPaths.h"
#include "MainViewModel.h"
#include "OpenRequests.h"
#include "TaskNotifier.h"
#include "UserTexts.h"

#include <QLoggingCategory>
#include <QUrl>

namespace kavo {

namespace {

Q_LOGGING_CATEGORY(lcOpen, "kavo.open", QtInfoMsg)

std::vector<std::filesystem::path> toPaths(const QStringList& paths) {
    std::vector<std::filesystem::path> out;
    out.reserve(std::size_t(paths.size()));
    for (const QString& path : paths) {
        out.emplace_back(path.toStdString());
    }
    return out;
}

}  // namespace

AppDelegate::AppDelegate(OpenRequests& parked, TaskNotifier* notifier, QObject* parent)
    : QObject(parent), parked_(parked), notifier_(notifier) {}

void AppDelegate::handle(const ApplicationCall& call) {
    switch (call.kind) {
    case ApplicationCall::Kind::activate:
        emit activationRequested(call.activationToken);
        break;
    case ApplicationCall::Kind::open:
        open(call.uris);
        break;
    case ApplicationCall::Kind::activateAction:
        if (call.action == u"extract") {
            extractAction(call.uris);
        } else {
            qCWarning(lcOpen) << "unknown action" << call.action;
        }
        break;
    }
}

void AppDelegate::open(const QStringList& uris) {
    qCInfo(lcOpen, "open urls 收到 %lld 个", qlonglong(uris.size()));
    std::vector<std::filesystem::path> collected;
    QStringList unreachable;
    for (const QString& uri : uris) {
        qCDebug(lcOpen).noquote() << "open uri" << uri;
        // For the URIs a.zip, a command and b.zip, the command runs first and then a.zip and b.zip
        // go out in a single delivery.
        if (const auto command = CommandURL::parse(uri)) {
            perform(*command);
        } else if (auto path = localPathForUri(uri)) {
            collected.push_back(std::move(*path));
        } else {
            unreachable.append(uri);
        }
    }
    if (!collected.empty()) {
        deliver(collected);
    }
    reportUnreachable(unreachable);
}

void AppDelegate::extractAction(const QStringList& items) {
    std::vector<std::filesystem::path> files;
    for (const QString& item : items) {
        // Takes absolute paths as they are and file URLs through localPathForUri. A relative name
        // such as "a.zip" is neither and is passed over without a report, unlike in open.
        if (item.startsWith(u'/')) {
            files.emplace_back(item.toStdString());
        } else if (QUrl(item).isLocalFile()) {
            if (auto path = localPathForUri(item)) files.push_back(std::move(*path));
        }
    }
    if (!files.empty()) {
        // Asked for only when something is left to extract, so a request with no usable file does
        // not bring up the window.
        emit activationRequested(QString());
        deliver(files);
    }
}

void AppDelegate::perform(const CommandURL& command) {
    // A command without paths does nothing at all; it does not raise the window either.
    if (command.paths.isEmpty()) {
        return;
    }
    emit activationRequested(QString());
    qCInfo(lcOpen, "指令 %s 带 %lld 个路径", qUtf8Printable(command.hostForLog()), qlonglong(command.paths.size()));
    const auto paths = toPaths(command.paths);
    MainViewModel* model = MainViewModel::current();
    if (command.command == CommandURL::Command::Compress) {
        if (model) {
            model->setCompressionSources(paths);
        } else {
            parked_.holdCompression(paths);
        }
    } else if (!model) {
        parked_.enqueue(paths);  // extracted later with the destination from the settings
    } else if (command.command == CommandURL::Command::Extract) {
        // Extract puts the results beside each archive. The remaining commands leave the
        // destination to the default of extractArchives, as deliver does.
        model->extractArchives(paths, AppSettings::DestinationMode::sameFolder);
    } else {
        model->extractArchives(paths);
    }
}

void AppDelegate::deliver(const std::vector<std::filesystem::path>& paths) {
    if (MainViewModel* model = MainViewModel::current()) {
        qCInfo(lcOpen, "deliver 直达 ViewModel，%lld 个", qlonglong(paths.size()));
        model->extractArchives(paths);
    } else {
        qCWarning(lcOpen, "deliver 时 ViewModel 还没建好，先攒着");
        parked_.enqueue(paths);
    }
}

// Checks for the model before taking anything, so a held compression stays parked when nobody
// could receive it. Calling this with nothing held does no harm.
void AppDelegate::handOverHeldCompression() {
    MainViewModel* model = MainViewModel::current();
    if (!model) {
        return;
    }
    if (auto items = parked_.takeCompression()) {
        model->setCompressionSources(std::move(*items));
    }
}

void AppDelegate::reportUnreachable(const QStringList& uris) {
    const QString reason = QString::fromUtf8(texts::locationNotLocal);
    for (const QString& uri : uris) {
        qCWarning(lcOpen).noquote() << "no local file for" << uri;
        const QString name = QUrl(uri).fileName().isEmpty() ? uri : QUrl(uri).fileName();
        // With a model the item becomes a failed task and the window is brought up to show it.
        // Without one a notification has to do, and if there is no notifier either, the log line
        // above is the only trace.
        if (MainViewModel* model = MainViewModel::current()) {
            model->addFailedTask(name, reason);
            emit activationRequested(QString());
        } else if (notifier_) {
            notifier_->notifyFinished(QStringLiteral("%1：%2").arg(name, reason), false);
        }
    }
}

}  // namespace kavo
