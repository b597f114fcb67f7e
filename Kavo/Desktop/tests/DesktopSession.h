#pragma once

// Helpers for tests that run inside with-desktop-session.sh: a private session bus and an Xvfb.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace kavo::test {

// One QCoreApplication for the whole test program (QtDBus delivers replies through its loop).
inline void ensureCoreApplication() {
    static int argc = 1;
    static char name[] = "kavo-test";
    static char* argv[] = {name, nullptr};
    static const auto app = [] {
        if (QCoreApplication::instance() == nullptr) {
            return std::make_unique<QCoreApplication>(argc, argv);
        }
        return std::unique_ptr<QCoreApplication>();
    }();
}

// Runs the event loop until `done` holds or the time is up; true when it holds.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

inline bool nameHasOwner(const QString& name) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

// A desktop service started for one test, ended and reaped with it.
class ServiceProcess {
public:
    ServiceProcess() { process_.setProcessChannelMode(QProcess::MergedChannels); }
    ~ServiceProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }

    // Starts the program and waits until it owns `busName`; false (with its output) when it does not.
    bool start(const QString& program, const QStringList& arguments, const QString& busName,
               const QStringList& extraEnvironment = {}) {
        auto environment = QProcessEnvironment::systemEnvironment();
        for (const QString& assignment : extraEnvironment) {
            const qsizetype equals = assignment.indexOf(u'=');
            environment.insert(assignment.left(equals), assignment.mid(equals + 1));
        }
        process_.setProcessEnvironment(environment);
        process_.start(program, arguments);
        return waitUntil([&] { return nameHasOwner(busName) || process_.state() == QProcess::NotRunning; }) &&
               process_.state() != QProcess::NotRunning;
    }

    QString output() { return QString::fromUtf8(process_.readAll()); }

private:
    QProcess process_;
};

}  // namespace kavo::test
