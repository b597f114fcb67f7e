#include "DBusNotifier.h"

#include "DesktopSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace kavo {
namespace {

using test::ensureCoreApplication;
using test::waitUntil;

// What the notification server showed, as its rule's script logged it.
struct Shown {
    QString app, summary, body, desktopEntry;
};

// A real dunst whose one rule logs every notification it shows.
class Dunst {
public:
    explicit Dunst(const char* markup) {
        const QString script = dir_.filePath("log.sh");
        QFile s(script);
        s.open(QIODevice::WriteOnly);
        s.write(QStringLiteral("#!/bin/sh\nprintf '%s\\037%s\\037%s\\037%s\\n' \"$DUNST_APP_NAME\" "
                               "\"$DUNST_SUMMARY\" \"$DUNST_BODY\" \"$DUNST_DESKTOP_ENTRY\" >> '%1'\n")
                    .arg(log())
                    .toUtf8());
        s.close();
        s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile config(dir_.filePath("dunstrc"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("[global]\n    markup = %1\n[log]\n    appname = \"*\"\n    script = \"%2\"\n")
                         .arg(QString::fromLatin1(markup), script)
                         .toUtf8());
        config.close();
        started_ = process_.start(QStringLiteral("dunst"), {QStringLiteral("-config"), config.fileName()},
                                  QStringLiteral("org.freedesktop.Notifications"));
    }

    bool started() const { return started_; }
    QString output() { return process_.output(); }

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
            fields = line.chopped(1).split(QChar(0x1f));
            return fields.size() == 4;
        });
        if (fields.size() != 4) {
            return std::nullopt;
        }
        return Shown{fields[0], fields[1], fields[2], fields[3]};
    }

private:
    QString log() const { return dir_.filePath("shown.log"); }

    QTemporaryDir dir_;
    test::ServiceProcess process_;
    bool started_ = false;
};

struct Case {
    const char* name;
    const char* markup;  // the server's setting: with it, the server announces "body-markup"
    bool success;
    const char* summary;
    const char* body;  // as the server receives it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"SuccessToMarkupServer", "full", true, "处理完成", "Tom &amp; Jerry &lt;1&gt;.zip"},
    {"FailureToPlainServer", "no", false, "处理失败", "Tom & Jerry <1>.zip"},
};

class NotificationServer : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ensureCoreApplication(); }
};

TEST_P(NotificationServer, ShowsTheFinishedTask) {
    const Case& c = GetParam();
    Dunst dunst(c.markup);
    ASSERT_TRUE(dunst.started()) << dunst.output().toStdString();

    DBusNotifier notifier(QDBusConnection::sessionBus());
    std::optional<bool> posted;
    QObject::connect(&notifier, &DBusNotifier::settled, [&](bool p) { posted = p; });
    notifier.notifyFinished(QStringLiteral("Tom & Jerry <1>.zip"), c.success);

    const auto shown = dunst.waitForShown();
    ASSERT_TRUE(shown) << dunst.output().toStdString();
    EXPECT_EQ(posted, true);
    EXPECT_EQ(shown->app, "kavo");
    EXPECT_EQ(shown->summary, QString::fromUtf8(c.summary));
    EXPECT_EQ(shown->body, QString::fromUtf8(c.body));
    EXPECT_EQ(shown->desktopEntry, "com.kavo.Kavo");
}

INSTANTIATE_TEST_SUITE_P(Dunst, NotificationServer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NotificationServer, NoneOnTheBusIsNoErrorAndNoWait) {
    ensureCoreApplication();
    DBusNotifier notifier(QDBusConnection::sessionBus());
    std::optional<bool> posted;
    QObject::connect(&notifier, &DBusNotifier::settled, [&](bool p) { posted = p; });
    notifier.notifyFinished(QStringLiteral("a.zip"), true);
    ASSERT_TRUE(waitUntil([&] { return posted.has_value(); }, std::chrono::seconds(3)));
    EXPECT_FALSE(*posted);
}

TEST(NotificationServer, MarkupEscapesOnlyTheThreeCharacters) {
    EXPECT_EQ(DBusNotifier::escapeMarkup(QStringLiteral("a&b<c>d\"e'f 中.zip")),
              QStringLiteral("a&amp;b&lt;c&gt;d\"e'f 中.zip"));
}

}  // namespace
}  // namespace kavo
