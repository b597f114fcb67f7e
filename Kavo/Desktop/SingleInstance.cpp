/*
 * Decides at launch whether this process serves the application's bus name or passes its arguments
 * to the process that does. The object is exported first, then the name is requested; if the
 * request does not succeed, the object is withdrawn and a blocking call goes to the current owner.
 * The result is a Role, and error is filled only for Role::failed and only when the caller gave a
 * pointer.
 */
#include "SingleInstance.h"

#include "ApplicationService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace kavo {

namespace {
constexpr int kForwardTimeoutMs = 10000;
}

SingleInstance::Role SingleInstance::claimOrForward(QDBusConnection bus, ApplicationService& service,
                                                    const QStringList& uris, QString* error) {
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return Role::standalone;
    }
    const QString name = QString::fromLatin1(ApplicationService::busName);
    const QString path = QString::fromLatin1(ApplicationService::objectPath);
    if (!bus.registerObject(path, &service, QDBusConnection::ExportAllSlots)) {
        if (error) *error = bus.lastError().message();
        return Role::failed;
    }
    // Not queueing gives an immediate answer and keeps this process from inheriting the name
    // later, after it has already forwarded its arguments.
    const auto claimed = bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    if (claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceRegistered) {
        return Role::primary;
    }
    // This process will not serve calls, so its object leaves the bus before the arguments are
    // sent.
    bus.unregisterObject(path);

    auto call = QDBusMessage::createMethodCall(name, path, QString::fromLatin1(ApplicationService::interfaceName),
                                               uris.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    if (!uris.isEmpty()) {
        call << uris;
    }
    // Both methods end with a map of platform data, so Activate gets just the map and Open gets
    // the URIs followed by it.
    call << QVariantMap();
    const QDBusMessage reply = bus.call(call, QDBus::Block, kForwardTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error) *error = reply.errorMessage();
        return Role::failed;
    }
    return Role::forwarded;
}

}  // namespace kavo
