/*
 * Turns a path into a ShowItems call on the session's file manager and reports the outcome through
 * settled. reveal returns at once; the reply or the timeout comes back later through the event
 * loop and ends either in settled(true) or in fallBack, which opens the parent folder and emits
 * settled(false). openContainingFolder goes straight to the opener and emits nothing. The opener
 * is held by reference, so it must outlive this object.
 */
#include "DesktopFileManager.h"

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

DesktopFileManager::DesktopFileManager(QDBusConnection bus, FolderOpener& opener, std::chrono::milliseconds timeout,
                                       QObject* parent)
    : QObject(parent), bus_(std::move(bus)), opener_(opener), timeout_(timeout) {}

QString DesktopFileManager::qtPath(const std::filesystem::path& item) {
    return QString::fromStdString(item.string());
}

void DesktopFileManager::openContainingFolder(const std::filesystem::path& item) {
    opener_.openFolder(QFileInfo(qtPath(item)).absolutePath());
}

QString DesktopFileManager::uriFor(const QString& path) {
    return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
}

void DesktopFileManager::reveal(const std::filesystem::path& item) {
    const QString path = qtPath(item);
    if (!bus_.isConnected()) {
        // With no bus there is nothing to wait for, so settled(false) is emitted before reveal
        // returns; a listener has to be connected beforehand.
        fallBack(path);
        return;
    }
    auto show = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("/org/freedesktop/FileManager1"),
                                               QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id; the id is left empty.
    show << QStringList{uriFor(path)} << QString();
    // As a child of this object the watcher goes away with it, so the lambda cannot run on a
    // destroyed manager.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(show, int(timeout_.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* w) {
        // The watcher is still emitting finished here, so it may only be deleted once control is
        // back in the event loop.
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

void DesktopFileManager::fallBack(const QString& path) {
    // absolutePath drops the last component without looking at the disk: "/srv/out/a #1" gives
    // "/srv/out".
    opener_.openFolder(QFileInfo(path).absolutePath());
    emit settled(false);
}

}  // namespace kavo
