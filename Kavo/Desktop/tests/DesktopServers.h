/*
 * Starts real desktop programs for the tests and reads back what they did. Dunst writes a script
 * and a configuration into a temporary directory, launches the server with them, and later parses
 * the line the script logged. Nautilus is started through a ServiceProcess that the caller owns,
 * and windowTitled asks the X server for its window. Everything relies on the session bus and
 * display that the surrounding script provides.
 */
#pragma once

// Real desktop services for tests inside with-desktop-session.sh.

#include "DesktopSession.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>

namespace kavo::test {

// What the notification server showed, as its rule's script logged it.
struct Shown {
    QString app, summary, body, desktopEntry;
};

// A real dunst whose one rule logs every notification it shows.
class Dunst {
public:
    // Everything is written before the server starts, since dunst reads its configuration at
    // launch. started() is true once the process owns the notification name.
    explicit Dunst(const char* markup) {
        const QString script = dir_.filePath("log.sh");
        QFile s(script);
        s.open(QIODevice::WriteOnly);
        // The shell's printf turns \037 into the byte 0x1f, which separates the four fields;
        // spaces or punctuation in a summary or body therefore cannot split them.
        s.write(QStringLiteral("#!/bin/sh\nprintf '%s\\037%s\\037%s\\037%s\\n' \"$DUNST_APP_NAME\" "
                               "\"$DUNST_SUMMARY\" \"$DUNST_BODY\" \"$DUNST_DESKTOP_ENTRY\" >> '%1'\n")
                    .arg(log())
                    .toUtf8());
        // Closing flushes the text and ends write access; Linux refuses to execute a file that is
        // still open for writing.
        s.close();
        s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile config(dir_.filePath("dunstrc"));
        config.open(QIODevice::WriteOnly);
        // Passing both values in one arg call fills the placeholders together, so a "%" sequence
        // inside the first value is not replaced by the second.
        config.write(QStringLiteral("[global]\n    markup = %1\n[log]\n    appname = \"*\"\n    script = \"%2\"\n")
                         .arg(QString::fromLatin1(markup), script)
                         .toUtf8());
        config.close();
        started_ = process_.start(QStringLiteral("dunst"), {QStringLiteral("-config"), config.fileName()},
                                  QStringLiteral("org.freedesktop.Notifications"));
    }

    bool started() const { return started_; }
    QString output() { return process_.output(); }

    // Polls the log until its first line is complete, with waitUntil's default limit of 20 s.
    // Later lines are not read, so one Dunst serves one notification.
    std::optional<Shown> waitForShown() {
        QStringList fields;
        waitUntil([&] {
            QFile f(log());
            if (!f.open(QIODevice::ReadOnly)) {
                return false;
            }
            const QString line = QString::fromUtf8(f.readLine());
            if (!line.endsWith(u'\n')) {
                return false;  // not written whole yet
            }
            // The newline goes first, so the last field is clean: "kavo", summary, body and
            // desktop entry make four parts, and empty ones still count.
            fields = line.chopped(1).split(QChar(0x1f));
            return fields.size() == 4;
        });
        // The result of the wait is not needed: on a timeout without a full line the list does not
        // have four entries.
        if (fields.size() != 4) {
            return std::nullopt;
        }
        return Shown{fields[0], fields[1], fields[2], fields[3]};
    }

private:
    QString log() const { return dir_.filePath("shown.log"); }

    // Declared before process_ and so destroyed after it: the server has ended before its script
    // and configuration are removed.
    QTemporaryDir dir_;
    ServiceProcess process_;
    bool started_ = false;
};

// Nautilus as the session's file manager (org.freedesktop.FileManager1), headless on the Xvfb.
inline bool startNautilus(ServiceProcess& nautilus) {
    // GDK_BACKEND=x11 puts the windows on the X server, where windowTitled looks for them; the
    // in-memory settings keep the user's stored ones out of the test.
    return nautilus.start(QStringLiteral("nautilus"), {QStringLiteral("--gapplication-service")},
                          QStringLiteral("org.freedesktop.FileManager1"),
                          {QStringLiteral("GDK_BACKEND=x11"), QStringLiteral("GSETTINGS_BACKEND=memory"),
                           QStringLiteral("GTK_A11Y=none"), QStringLiteral("NO_AT_BRIDGE=1")});
}

// Does the X server show a top-level window with exactly this title?
inline bool windowTitled(const QString& title) {
    QProcess search;
    // The title is escaped and anchored because xdotool takes a regular expression: "a #1" must
    // not match a window called "a #10".
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--name"),
                  QStringLiteral("^%1$").arg(QRegularExpression::escape(title))});
    // xdotool exits with 0 only when it found a match; a search that takes over 5 s counts as no
    // window.
    return search.waitForFinished(5000) && search.exitCode() == 0;
}

}  // namespace kavo::test
