// The kavo program itself, two of them on one private session bus.

#include "DesktopServers.h"
#include "DesktopSession.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusMetaType>
#include <QMap>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace kavo {
namespace {

using test::ensureCoreApplication;
using test::waitUntil;

const QString kBusName = QStringLiteral("com.kavo.Kavo");

// One kavo with its log lines, which name every URI it was asked to open, in order.
class Kavo {
public:
    // Entries of `environment` are NAME=value and go in last, so they override both the inherited
    // variables and the two set here.
    explicit Kavo(QStringList arguments, const QString& workingDirectory = QDir::tempPath(),
                  const QStringList& environment = {}) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kavo.open.debug=true"));
        for (const QString& assignment : environment) {
            // Splits at the first '=' only: "DBUS_SESSION_BUS_ADDRESS=unix:path=/x" gives the
            // value "unix:path=/x", its own '=' kept.
            const qsizetype equals = assignment.indexOf(u'=');
            env.insert(assignment.left(equals), assignment.mid(equals + 1));
        }
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(workingDirectory);
        // Log lines go to stderr; merging the channels lets one readAll() collect them together
        // with stdout.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(KAVO_PROGRAM), arguments);
    }
    // A failed ASSERT returns from the test early, so a process still running is ended here and
    // does not keep the bus name into the next test.
    ~Kavo() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // readAll() drains the pipe, so the pieces are gathered in log_ and each call returns the
    // whole log since the start.
    QString output() {
        log_ += QString::fromUtf8(process_.readAll());
        return log_;
    }
    // The URIs of the "open uri" lines so far.
    QStringList opened() {
        QStringList uris;
        for (const QString& line : output().split(u'\n')) {
            // The marker is 9 characters long, its trailing space included, so mid(at + 9) starts
            // at the URI whatever prefix the log line has.
            const qsizetype at = line.indexOf(QStringLiteral("open uri "));
            if (at >= 0) uris.append(line.mid(at + 9).trimmed());
        }
        return uris;
    }
    // Also true when the process has ended, which saves waiting out the limit after a crash;
    // callers therefore still compare opened() itself.
    bool waitForOpened(qsizetype count) {
        return waitUntil([&] { return opened().size() >= count || !running(); });
    }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // Ends as the session's end does, and gives the exit code (-1 when it did not end).
    int terminate() {
        ::kill(pid_t(process_.processId()), SIGTERM);
        return finish();
    }
    // Gives -1 for a timeout and for a death by signal alike. A SIGTERM left to its default action
    // would count as a crash, so a 0 from terminate() shows that the program handled the signal
    // and left its event loop.
    int finish() {
        if (!waitUntil([&] { return !running(); })) return -1;
        output();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    QString log_;
};

QString fileUri(const QString& path) { return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()); }

TEST(KavoProgram, SecondLaunchHandsOverItsArgumentsInOrderAndEnds) {
    ensureCoreApplication();
    QTemporaryDir here;
    Kavo first({});
    // Owning the name is the sign that the first launch is ready to take over arguments. The
    // second condition ends the wait early if the process dies, and the next check tells the two
    // outcomes apart.
    ASSERT_TRUE(waitUntil([&] { return test::nameHasOwner(kBusName) || !first.running(); })) << first.output().toStdString();
    ASSERT_TRUE(first.running()) << first.output().toStdString();

    const QString command = QStringLiteral("kavo://extract?path=%2Fsrv%2Fb%20%231.zip");
    // The relative paths only make sense in this process's folder, which differs from the first
    // one's, so the expected URIs prove that they were made absolute before the handover.
    // "sub/../d.zip" keeps its "..": paths are joined, not normalised.
    Kavo second({QStringLiteral("a #1.zip"), command, QStringLiteral("/srv/c.zip"), QStringLiteral("sub/../d.zip"),
                 QStringLiteral("file:///srv/e.zip")},
                here.path());
    EXPECT_EQ(second.finish(), 0) << second.output().toStdString();

    ASSERT_TRUE(first.waitForOpened(5)) << first.output().toStdString();
    EXPECT_EQ(first.opened(), (QStringList{fileUri(here.filePath(QStringLiteral("a #1.zip"))), command,
                                           QStringLiteral("file:///srv/c.zip"),
                                           fileUri(here.path() + QStringLiteral("/sub/../d.zip")),
                                           QStringLiteral("file:///srv/e.zip")}))
        << first.output().toStdString();
    EXPECT_TRUE(first.output().contains(QStringLiteral("指令 extract 带 1 个路径"))) << first.output().toStdString();
    EXPECT_EQ(first.terminate(), 0) << first.output().toStdString();
}

// The whole road: a file manager's extract command through a second launch, the real
// engine, the notification server and the file manager showing the result.
TEST(KavoProgram, AnExtractCommandIsExtractedBesideTheArchiveAnnouncedAndShown) {
    ensureCoreApplication();
    test::Dunst dunst("full");
    ASSERT_TRUE(dunst.started()) << dunst.output().toStdString();
    test::ServiceProcess nautilus;
    ASSERT_TRUE(test::startNautilus(nautilus)) << nautilus.output().toStdString();

    QTemporaryDir work;
    // The space, the '#' and the Chinese characters all need percent-encoding; a bare '#' would
    // cut the URI off as a fragment.
    const QString folder = work.filePath(QStringLiteral("归档 #1"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/in")));
    QFile inside(folder + QStringLiteral("/in/inside.txt"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.write("kavo\n");
    inside.close();
    QProcess zip;
    zip.setWorkingDirectory(folder + QStringLiteral("/in"));
    zip.start(QStringLiteral("bsdtar"), {QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"),
                                         folder + QStringLiteral("/a #1.zip"), QStringLiteral("inside.txt")});
    ASSERT_TRUE(zip.waitForFinished(10000) && zip.exitCode() == 0);

    Kavo first({});
    ASSERT_TRUE(waitUntil([&] { return test::nameHasOwner(kBusName) || !first.running(); }));
    const QString archive = folder + QStringLiteral("/a #1.zip");
    // toPercentEncoding() also escapes '/', so the path arrives as one query value beginning with
    // "%2F".
    Kavo second({QStringLiteral("kavo://extract?path=") + QString::fromLatin1(QUrl::toPercentEncoding(archive))});
    EXPECT_EQ(second.finish(), 0) << second.output().toStdString();

    // The notification is awaited first because it announces the finished task; the extracted file
    // can then be read without polling.
    const auto shown = dunst.waitForShown();
    ASSERT_TRUE(shown) << first.output().toStdString();
    EXPECT_EQ(shown->summary, QStringLiteral("处理完成"));
    EXPECT_EQ(shown->body, QStringLiteral("a #1.zip"));
    QFile extracted(folder + QStringLiteral("/inside.txt"));
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly)) << first.output().toStdString();
    EXPECT_EQ(extracted.readAll(), "kavo\n");
    // The destination is the archive's own folder, selected in its parent's window.
    EXPECT_TRUE(waitUntil([&] { return test::windowTitled(QFileInfo(work.path()).fileName()); }))
        << nautilus.output().toStdString();
    EXPECT_EQ(first.terminate(), 0) << first.output().toStdString();
}

// A compress command for thousands of items is one URI longer than any command-line
// argument may be; it comes over the bus.
TEST(KavoProgram, OpenTakesACompressCommandOfAnyLength) {
    ensureCoreApplication();
    Kavo first({});
    ASSERT_TRUE(waitUntil([&] { return test::nameHasOwner(kBusName) || !first.running(); }));
    QString command = QStringLiteral("kavo://compress?");
    // Each item adds 69 characters plus its number's digits: 3000 × 69 + 10890, with 16 for the
    // prefix, makes 217906, well above the 131072 checked below. The '&' left at the end must not
    // count as another path.
    for (int i = 0; i < 3000; ++i) {
        command += QStringLiteral("path=%2Fhome%2Fu%2F%E7%85%A7%E7%89%87%2F") + QString::number(i) +
                   QStringLiteral("-a-rather-long-file-name.jpg&");
    }
    ASSERT_GT(command.size(), 128 * 1024);
    auto open = QDBusMessage::createMethodCall(kBusName, QStringLiteral("/com/kavo/Kavo"),
                                               QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
    open << QStringList{command} << QVariantMap();
    // Asynchronous, so the wait does not block this process in the call. The log can outgrow a
    // pipe's buffer with a URI this long, and a program stuck on writing it could not answer.
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(open));
    ASSERT_TRUE(waitUntil([&] { return watcher.isFinished(); })) << first.output().right(3000).toStdString();
    ASSERT_FALSE(watcher.isError()) << watcher.error().message().toStdString();
    // The reply and the log line reach the test by different channels, so the line is awaited
    // separately even after a successful call.
    EXPECT_TRUE(waitUntil([&] { return first.output().contains(QStringLiteral("指令 compress 带 3000 个路径")); }))
        << first.output().right(2000).toStdString();
    EXPECT_EQ(first.terminate(), 0);
}

// An empty launch must leave the first process running and must not reach it as an empty URI.
TEST(KavoProgram, SecondLaunchWithoutArgumentsActivates) {
    ensureCoreApplication();
    Kavo first({});
    ASSERT_TRUE(waitUntil([&] { return test::nameHasOwner(kBusName) || !first.running(); }));
    Kavo second({});
    EXPECT_EQ(second.finish(), 0) << second.output().toStdString();
    EXPECT_TRUE(first.opened().isEmpty());
    EXPECT_TRUE(first.running());
    EXPECT_EQ(first.terminate(), 0) << first.output().toStdString();
}

TEST(KavoProgram, TheBusStartsItFromItsActivationFile) {
    ensureCoreApplication();
    // Desktops launch a DBusActivatable entry with a call to its name.
    ASSERT_TRUE(QFile::copy(QStringLiteral(KAVO_TEST_SERVICE_FILE),
                            qEnvironmentVariable("KAVO_TEST_SERVICES") + QStringLiteral("/com.kavo.Kavo.service")));
    // QtDBus can only marshal this map, a{ss} on the bus, once its type is registered.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    // What the bus starts gets the bus's environment: headless, as the other kavos here.
    auto environment = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
    environment << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}});
    // Has to finish before the Open call below, since the bus starts the program with the
    // environment it holds at that moment.
    const QDBusMessage updated = QDBusConnection::sessionBus().call(environment);
    ASSERT_NE(updated.type(), QDBusMessage::ErrorMessage) << updated.errorMessage().toStdString();
    auto open = QDBusMessage::createMethodCall(kBusName, QStringLiteral("/com/kavo/Kavo"),
                                               QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
    open << QStringList{QStringLiteral("file:///srv/a.zip")} << QVariantMap();
    // The bus holds the message until the started program owns the name, so the 20 seconds cover
    // the whole start-up as well as the call.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(open, QDBus::Block, 20000);
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    // Ends it through the bus daemon's own record of who owns the name.
    const auto pid = QDBusConnection::sessionBus().interface()->servicePid(kBusName).value();
    // A failed lookup gives 0, and kill(0, SIGTERM) would signal the test's own process group.
    ASSERT_GT(pid, 0u);
    ::kill(pid_t(pid), SIGTERM);
    // The bus started this process, so it is no child of the test and has no exit code to read;
    // losing the name is the visible sign of its end.
    EXPECT_TRUE(waitUntil([&] { return !test::nameHasOwner(kBusName); }));
}

TEST(KavoProgram, WithoutSessionBusRunsOnItsOwn) {
    ensureCoreApplication();
    QTemporaryDir scratch;
    // The address names a socket that does not exist in a fresh folder, so only this process lacks
    // a bus; the test keeps its own connection for checking that the name has no owner.
    Kavo alone({QStringLiteral("/srv/a.zip")}, QDir::tempPath(),
               {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + scratch.filePath(QStringLiteral("no-bus"))});
    ASSERT_TRUE(alone.waitForOpened(1)) << alone.output().toStdString();
    EXPECT_EQ(alone.opened(), QStringList{QStringLiteral("file:///srv/a.zip")});
    EXPECT_TRUE(alone.output().contains(QStringLiteral("no session bus"))) << alone.output().toStdString();
    EXPECT_FALSE(test::nameHasOwner(kBusName));
    EXPECT_EQ(alone.terminate(), 0) << alone.output().toStdString();
}

}  // namespace
}  // namespace kavo
