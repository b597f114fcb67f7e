/*
 * Checks the notifier against a running dunst, against a bus with no server, and as a plain
 * escaping function. For the server cases the text is read back from dunst's own log, so the whole
 * way from notifyFinished to the display is covered. The settled signal is compared separately, as
 * it reports the handover and not the text.
 */
#include "DBusNotifier.h"

#include "DesktopServers.h"
#include "DesktopSession.h"

#include <gtest/gtest.h>

#include <optional>

namespace kavo {
namespace {

using test::Dunst;
using test::ensureCoreApplication;
using test::waitUntil;

// One server setting with one outcome, and the texts expected for them.
struct Case {
    const char* name;
    const char* markup;  // the server's setting: with it, the server announces "body-markup"
    bool success;
    const char* summary;
    const char* body;  // as the server receives it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The same label goes to both servers: where markup is parsed, "<1>" must arrive as "&lt;1&gt;",
// while a plain server would show the entities literally and so gets the label unchanged.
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
    // Connected before the call, so the signal cannot be missed; posted stays empty until it
    // comes, and an empty optional does not equal true.
    QObject::connect(&notifier, &DBusNotifier::settled, [&](bool p) { posted = p; });
    notifier.notifyFinished(QStringLiteral("Tom & Jerry <1>.zip"), c.success);

    // Waiting here also runs the event loop, which the notifier's D-Bus replies need.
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

// No dunst is started in this test. The limit of 3 s makes a long wait for an absent server a
// failure.
TEST(NotificationServer, NoneOnTheBusIsNoErrorAndNoWait) {
    ensureCoreApplication();
    DBusNotifier notifier(QDBusConnection::sessionBus());
    std::optional<bool> posted;
    QObject::connect(&notifier, &DBusNotifier::settled, [&](bool p) { posted = p; });
    notifier.notifyFinished(QStringLiteral("a.zip"), true);
    ASSERT_TRUE(waitUntil([&] { return posted.has_value(); }, std::chrono::seconds(3)));
    EXPECT_FALSE(*posted);
}

// Quotes, apostrophes and Chinese text stay as they are, and "&" is escaped once: "a&b<" gives
// "a&amp;b&lt;", not "&amp;lt;".
TEST(NotificationServer, MarkupEscapesOnlyTheThreeCharacters) {
    EXPECT_EQ(DBusNotifier::escapeMarkup(QStringLiteral("a&b<c>d\"e'f 中.zip")),
              QStringLiteral("a&amp;b&lt;c&gt;d\"e'f 中.zip"));
}

}  // namespace
}  // namespace kavo
