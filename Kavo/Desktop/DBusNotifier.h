#pragma once

#include "TaskNotifier.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace kavo {

// Posts "task finished" notifications to the desktop's notification server
// (org.freedesktop.Notifications). Fire and forget: nothing blocks, no reply is awaited
// by the caller, and without a server nothing happens.
class DBusNotifier : public QObject, public TaskNotifier {
    Q_OBJECT
public:
    explicit DBusNotifier(QDBusConnection bus, QObject* parent = nullptr);

    void notifyFinished(const QString& label, bool success) override;
    // Notification servers on this desktop need no permission: nothing to ask.

    // Servers that announce "body-markup" parse the body; names must not become markup.
    static QString escapeMarkup(const QString& text);

signals:
    // After each notifyFinished: whether the notification was handed to a server.
    void settled(bool posted);

private:
    void post(const QString& summary, const QString& body);

    QDBusConnection bus_;
};

}  // namespace kavo
