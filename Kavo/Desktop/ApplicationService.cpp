/*
 * Turns the three D-Bus application methods into ApplicationCall values and funnels them through
 * receive, which runs the handler at once or queues the call until there is one. Setting a handler
 * drains that queue into it. Action parameters are unwrapped to plain strings on the way.
 */
#include "ApplicationService.h"

#include <QDBusArgument>
#include <QDBusVariant>

namespace kavo {

namespace {

// The first key present wins, even if its value is empty; with neither key the token is empty.
QString activationToken(const QVariantMap& platformData) {
    for (const char* key : {"activation-token", "desktop-startup-id"}) {
        if (const auto it = platformData.find(QLatin1String(key)); it != platformData.end()) {
            return it->toString();
        }
    }
    return {};
}

// The strings in an action's parameter: a string, or an array of strings, or several of them.
void appendStrings(const QVariant& value, QStringList& out) {
    // A D-Bus variant is peeled one layer per call, so a string wrapped twice still reaches out;
    // values of unhandled types are dropped without an error.
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        appendStrings(value.value<QDBusVariant>().variant(), out);
    } else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::ArrayType) {
            QStringList strings;
            argument >> strings;
            out += strings;
        }
    } else if (value.userType() == QMetaType::QStringList) {
        out += value.toStringList();
    } else if (value.userType() == QMetaType::QString) {
        out.append(value.toString());
    }
}

}  // namespace

ApplicationService::ApplicationService(QObject* parent) : QObject(parent) {}

void ApplicationService::setHandler(Handler handler) {
    handler_ = std::move(handler);
    // The queue is emptied before the first call runs, so no kept call can be replayed by a later
    // setHandler.
    std::vector<ApplicationCall> kept = std::move(kept_);
    kept_.clear();
    for (const ApplicationCall& call : kept) {
        handler_(call);
    }
}

void ApplicationService::receive(ApplicationCall call) {
    if (handler_) {
        handler_(call);
    } else {
        kept_.push_back(std::move(call));
    }
}

void ApplicationService::Activate(const QVariantMap& platformData) {
    receive({ApplicationCall::Kind::activate, {}, {}, activationToken(platformData)});
}

void ApplicationService::Open(const QStringList& uris, const QVariantMap& platformData) {
    receive({ApplicationCall::Kind::open, uris, {}, activationToken(platformData)});
}

void ApplicationService::ActivateAction(const QString& actionName, const QVariantList& parameter,
                                        const QVariantMap& platformData) {
    // A parameter list holding "a" and then a list of "b" and "c" becomes a, b, c.
    QStringList strings;
    for (const QVariant& value : parameter) {
        appendStrings(value, strings);
    }
    receive({ApplicationCall::Kind::activateAction, strings, actionName, activationToken(platformData)});
}

}  // namespace kavo
