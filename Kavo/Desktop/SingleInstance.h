#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

namespace kavo {

class ApplicationService;

// One kavo per session: the first launch owns com.kavo.Kavo, later ones hand it their
// arguments and end.
class SingleInstance {
public:
    enum class Role {
        primary,     // this process owns the name; the service is on the bus
        forwarded,   // another process took the arguments
        standalone,  // no session bus: this process runs on its own
        failed,      // the owner did not take the arguments (see error)
    };

    // Registers the service's object, then claims the name (in that order, so no call can
    // find the name without the object). When another process owns it, sends it `uris`
    // with Open, or Activate when there are none.
    static Role claimOrForward(QDBusConnection bus, ApplicationService& service, const QStringList& uris,
                               QString* error = nullptr);
};

}  // namespace kavo
