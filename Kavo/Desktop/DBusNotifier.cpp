/*
 * Sends a desktop notification in two steps: it asks the server for its capabilities without
 * blocking, then posts the message with the body escaped to suit. A request ends in a settled
 * signal, false when the bus is down, the query fails or the message cannot be sent.
 */
#include "DBusNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QVariantMap>

namespace kavo {

namespace {

Q_LOGGING_CATEGORY(lcNotify, "kavo.notify", QtWarningMsg)

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kTimeoutMs = 5000;

}  // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

// Works in a single pass, so the ampersands it inserts are not escaped again: a<b&c becomes
// a&lt;b&amp;c.
QString DBusNotifier::escapeMarkup(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': escaped += QLatin1String("&amp;"); break;
        case u'<': escaped += QLatin1String("&lt;"); break;
        case u'>': escaped += QLatin1String("&gt;"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

void DBusNotifier::notifyFinished(const QString& label, bool success) {
    const QString summary = success ? QStringLiteral("处理完成") : QStringLiteral("处理失败");
    // Here settled fires before the method returns, so a listener must already be connected.
    if (!bus_.isConnected()) {
        emit settled(false);
        return;
    }
    // Whether the body is markup depends on the server, so ask it first.
    const auto ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask, kTimeoutMs), this);
    // The strings are captured by value because the reply arrives after this method has returned;
    // with this as context, the callback is dropped if the notifier is destroyed first.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, summary, label](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> capabilities = *w;
        // A server that stays silent for kTimeoutMs ends up here too.
        if (capabilities.isError()) {
            qCDebug(lcNotify) << "no notification server:" << capabilities.error().message();
            emit settled(false);
            return;
        }
        const bool markup = capabilities.value().contains(QStringLiteral("body-markup"));
        post(summary, markup ? escapeMarkup(label) : label);
    });
}

// A true result means the message was queued for sending, not that the server showed it.
void DBusNotifier::post(const QString& summary, const QString& body) {
    auto notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("com.kavo.Kavo")}};
    // The explicit uint and int matter because argument types form the D-Bus signature; -1 leaves
    // the expiry to the server.
    notify << QStringLiteral("kavo") << uint(0) << QString() << summary << body << QStringList() << hints
           << int(-1);
    // The id in the reply is of no use: notifications never replace one another.
    emit settled(bus_.send(notify));
}

}  // namespace kavo
