/*
 * Exercises the service through real D-Bus calls, and the URI conversion through a table. The
 * first test claims the name on the session bus, sends three calls from a second connection and
 * installs a handler only afterwards, so what the handler sees must have been stored. The second
 * gives an unreachable bus address and expects a standalone launch. The table cases compare paths
 * as raw bytes, because a file name need not be valid UTF-8.
 */
#include "ApplicationService.h"
#include "LocalPaths.h"
#include "SingleInstance.h"

#include "DesktopSession.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <gtest/gtest.h>

namespace kavo {
namespace {

using test::ensureCoreApplication;
using test::waitUntil;
using Kind = ApplicationCall::Kind;

QDBusMessage applicationCall(const QString& method) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(ApplicationService::busName),
                                          QString::fromLatin1(ApplicationService::objectPath),
                                          QString::fromLatin1(ApplicationService::interfaceName), method);
}

// Calls from another connection that arrive before anyone handles them are kept, then
// handed over in the order they came.
TEST(ApplicationService, KeepsCallsUntilThereIsAHandler) {
    // QtDBus needs a QCoreApplication for its event loop, so this comes before any bus use.
    ensureCoreApplication();
    ApplicationService service;
    ASSERT_EQ(SingleInstance::claimOrForward(QDBusConnection::sessionBus(), service, {}), SingleInstance::Role::primary);

    // A named connection of its own gives the sender a separate identity on the bus, as another
    // process would have.
    auto other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("launcher"));
    ASSERT_TRUE(other.isConnected());
    auto open = applicationCall(QStringLiteral("Open"));
    open << QStringList{QStringLiteral("file:///a.zip"), QStringLiteral("kavo://extract?path=/b.zip")}
         << QVariantMap{{QStringLiteral("activation-token"), QStringLiteral("tok-1")}};
    auto action = applicationCall(QStringLiteral("ActivateAction"));
    // The parameter list is an array of variants, so the string list is wrapped in a QDBusVariant;
    // the expected call below has its two paths as plain entries.
    action << QStringLiteral("extract")
           << QVariantList{QVariant::fromValue(QDBusVariant(QStringList{QStringLiteral("/c.zip"), QStringLiteral("/d.zip")}))}
           << QVariantMap();
    auto activate = applicationCall(QStringLiteral("Activate"));
    activate << QVariantMap{{QStringLiteral("desktop-startup-id"), QStringLiteral("tok-2")}};

    // One after another, as separate launches would send them.
    for (const auto& message : {open, action, activate}) {
        // The service lives in this same thread, so a blocking call would keep it from answering;
        // the call is asynchronous and waitUntil runs the loop.
        auto* watcher = new QDBusPendingCallWatcher(other.asyncCall(message), &service);
        bool answered = false;
        // answered is captured by reference, which holds because the loop body does not go on to
        // the next message before the reply is in.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&](QDBusPendingCallWatcher* w) {
            EXPECT_FALSE(w->isError()) << w->error().message().toStdString();
            answered = true;
            w->deleteLater();
        });
        ASSERT_TRUE(waitUntil([&] { return answered; }));
    }

    std::vector<ApplicationCall> handled;
    service.setHandler([&](const ApplicationCall& call) { handled.push_back(call); });
    // Received after the handler is set, this call must come last, behind the three stored ones.
    // No event loop runs before the comparison, so all four have to be delivered synchronously.
    service.receive({Kind::activate, {}, {}, {}});
    // The token is found under either key: "activation-token" gives tok-1 and "desktop-startup-id"
    // gives tok-2. An empty map leaves it empty.
    const std::vector<ApplicationCall> expected{
        {Kind::open, {QStringLiteral("file:///a.zip"), QStringLiteral("kavo://extract?path=/b.zip")}, {}, QStringLiteral("tok-1")},
        {Kind::activateAction, {QStringLiteral("/c.zip"), QStringLiteral("/d.zip")}, QStringLiteral("extract"), {}},
        {Kind::activate, {}, {}, QStringLiteral("tok-2")},
        {Kind::activate, {}, {}, {}},
    };
    EXPECT_EQ(handled, expected);
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher"));
}

TEST(ApplicationService, WithoutBusIsStandalone) {
    ensureCoreApplication();
    ApplicationService service;
    // Nothing listens at this socket path, so the connection object exists but isConnected is
    // false.
    const auto none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/kavo-bus"), QStringLiteral("none"));
    // A URI is passed on purpose: even with arguments, nothing is forwarded and no error is
    // reported.
    EXPECT_EQ(SingleInstance::claimOrForward(none, service, {QStringLiteral("file:///a.zip")}),
              SingleInstance::Role::standalone);
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

struct PathCase {
    const char* name;
    const char* uri;
    // nullopt means that the URI must be refused, which differs from an empty path.
    std::optional<std::string> path;  // bytes
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the bytes of the
// struct.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// "%C4%E3" is not valid UTF-8, so a detour through QString would damage it; the expected string
// holds the two bytes themselves.
const PathCase kPaths[] = {
    {"File", "file:///srv/a%20%231.zip", "/srv/a #1.zip"},
    {"Localhost", "file://localhost/srv/a.zip", "/srv/a.zip"},
    {"NotUtf8KeptAsBytes", "file:///usb/%C4%E3.zip", std::string("/usb/\xC4\xE3.zip")},
    {"OtherMachine", "file://server/srv/a.zip", std::nullopt},
    {"NulRefused", "file:///a%00b", std::nullopt},
    {"RemoteWithoutMount", "sftp://host/home/u/a.zip", std::nullopt},
};

class LocalPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(LocalPath, ForUri) {
    const auto path = localPathForUri(QString::fromUtf8(GetParam().uri));
    // Stops here on a mismatch, so that the expected path is dereferenced only when both sides
    // have one.
    ASSERT_EQ(path.has_value(), GetParam().path.has_value());
    if (path) {
        EXPECT_EQ(path->string(), *GetParam().path);
    }
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, LocalPath, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavo
