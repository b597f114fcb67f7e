/*
 * Asks the file manager over D-Bus to select one item and falls back to opening the item's parent
 * folder. Each call to reveal takes one of two ways: without a bus connection it falls back
 * immediately, otherwise an asynchronous call is sent and its watcher decides later. Both ways end
 * in a single settled signal whose argument tells which side did the work. The fallback opener is
 * only referenced and has to live at least as long as this object.
 */
#include "FileManagerReveal.h"

#include "FolderOpener.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

namespace kavo {

namespace {
Q_LOGGING_CATEGORY(lcReveal, "kavo.reveal", QtWarningMsg)
}

FileManagerReveal::FileManagerReveal(QDBusConnection bus, FolderOpener& fallback, std::chrono::milliseconds timeout,
                                     QObject* parent)
    : QObject(parent), bus_(std::move(bus)), fallback_(fallback), timeout_(timeout) {}

QString FileManagerReveal::uriFor(const QString& path) {
    return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
}

void FileManagerReveal::reveal(const QString& path) {
    if (!bus_.isConnected()) {
        fallBack(path);
        return;
    }
    auto show = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("/org/freedesktop/FileManager1"),
                                               QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("ShowItems"));
    show << QStringList{uriFor(path)} << QString();
    // The default timeout of two seconds is passed as 2000 ms; when it runs out, the watcher
    // finishes with an error just as it does when no service answers.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(show, int(timeout_.count())), this);
    // path is captured by value because reveal has long returned when the reply arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<> reply = *w;
        if (reply.isError()) {
            qCDebug(lcReveal) << "no file manager:" << reply.error().message();
            fallBack(path);
            return;
        }
        emit settled(true);
    });
}

void FileManagerReveal::fallBack(const QString& path) {
    fallback_.openFolder(QFileInfo(path).absolutePath());
    emit settled(false);
}

}  // namespace kavo
