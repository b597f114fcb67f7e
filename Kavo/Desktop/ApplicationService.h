#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace kavo {

// One request that reached the running application over org.freedesktop.Application.
struct ApplicationCall {
    enum class Kind { activate, open, activateAction };
    Kind kind = Kind::activate;
    QStringList uris;         // open: as sent; activateAction: its string parameters, flattened
    QString action;           // activateAction only
    QString activationToken;  // from platform_data, when the launcher gave one

    bool operator==(const ApplicationCall&) const = default;
};

// The object at /com/kavo/Kavo. Calls that arrive before a handler is set (the bus name is
// taken before the model exists) are kept and handed over in the order they came.
class ApplicationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    using Handler = std::function<void(const ApplicationCall&)>;

    static constexpr const char* busName = "com.kavo.Kavo";
    static constexpr const char* objectPath = "/com/kavo/Kavo";
    static constexpr const char* interfaceName = "org.freedesktop.Application";

    explicit ApplicationService(QObject* parent = nullptr);

    // Replays what was kept, then passes every later call straight on.
    void setHandler(Handler handler);

    // Local requests (the first launch's own arguments) take the same road.
    void receive(ApplicationCall call);

public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData);

private:
    Handler handler_;
    std::vector<ApplicationCall> kept_;
};

}  // namespace kavo
