/*
 * Runs the reveal against a real Nautilus and against a bus without a file manager, then checks
 * the URI encoding on its own. Both live tests go through the reveal helper, which waits for
 * settled and stores its value, while a recording opener shows whether the fallback was used.
 * Together the two tell which way was taken: true with no opened folder, or false with the parent
 * folder.
 */
#include "DesktopFileManager.h"

#include "DesktopServers.h"
#include "DesktopSession.h"
#include "FolderOpener.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace kavo {
namespace {

using test::ensureCoreApplication;
using test::waitUntil;

// Stands in for the desktop's opener: it keeps the paths in call order and opens nothing.
class RecordingOpener final : public FolderOpener {
public:
    void openFolder(const QString& path) override { opened.append(path); }
    QStringList opened;
};

struct Revealed {
    RecordingOpener opener;
    std::optional<bool> byFileManager;
};

// The manager is local, so the helper must wait for settled before returning; destroying it
// earlier would drop the pending reply. The wait of 25 s exceeds the call's 20 s so that a timeout
// can still reach the fallback.
void reveal(const QString& path, Revealed& out) {
    // A file manager that starts cold on a loaded machine may take longer than the usual 2 s.
    DesktopFileManager reveal(QDBusConnection::sessionBus(), out.opener, std::chrono::seconds(20));
    // Comes before the call because settled is emitted inside reveal when the bus is not
    // connected.
    QObject::connect(&reveal, &DesktopFileManager::settled, [&](bool fm) { out.byFileManager = fm; });
    reveal.reveal(path.toStdString());
    // A failed ASSERT leaves only this helper; the caller goes on and finds byFileManager empty,
    // which fails its own check too.
    ASSERT_TRUE(waitUntil([&] { return out.byFileManager.has_value(); }, std::chrono::seconds(25)));
}

TEST(DesktopFileManager, NautilusShowsTheItemsFolder) {
    ensureCoreApplication();
    QTemporaryDir dir;
    // Both folder and file carry a space and a "#", so a URI cut at the fragment would point to
    // the wrong place.
    const QString folder = dir.filePath(QStringLiteral("揭示 #1"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString item = folder + QStringLiteral("/a #1.zip");
    // Creates an empty file; the temporary QFile closes it at the end of the statement.
    QFile(item).open(QIODevice::WriteOnly);

    test::ServiceProcess nautilus;
    ASSERT_TRUE(test::startNautilus(nautilus)) << nautilus.output().toStdString();

    Revealed out;
    reveal(item, out);
    EXPECT_EQ(out.byFileManager, true) << nautilus.output().toStdString();
    EXPECT_TRUE(out.opener.opened.isEmpty());
    // A successful reply alone does not prove that something is visible, so the window titled
    // after the folder is awaited as well.
    EXPECT_TRUE(waitUntil([&] { return test::windowTitled(QStringLiteral("揭示 #1")); }, std::chrono::seconds(10)))
        << nautilus.output().toStdString();
}

TEST(DesktopFileManager, WithoutFileManagerOpensTheHoldingFolder) {
    ensureCoreApplication();
    Revealed out;
    // The path does not have to exist, as the parent is computed from the text alone.
    reveal(QStringLiteral("/srv/out/a #1"), out);
    EXPECT_EQ(out.byFileManager, false);
    EXPECT_EQ(out.opener.opened, QStringList{QStringLiteral("/srv/out")});
}

struct UriCase {
    const char* name;
    const char* path;
    const char* uri;
};

void PrintTo(const UriCase& c, std::ostream* os) { *os << c.name; }

// A literal "%" must become "%25", or a decoder would read it as the start of an escape. Each
// Chinese character turns into three encoded UTF-8 bytes.
const UriCase kUris[] = {
    {"HashIsNoFragment", "/t/a #1.zip", "file:///t/a%20%231.zip"},
    {"PercentAndQuestionMark", "/t/100%?.zip", "file:///t/100%25%3F.zip"},
    {"Chinese", "/t/桌面", "file:///t/%E6%A1%8C%E9%9D%A2"},
};

class RevealUri : public ::testing::TestWithParam<UriCase> {};

TEST_P(RevealUri, IsEncoded) {
    EXPECT_EQ(DesktopFileManager::uriFor(QString::fromUtf8(GetParam().path)), QString::fromUtf8(GetParam().uri));
}

INSTANTIATE_TEST_SUITE_P(Table, RevealUri, ::testing::ValuesIn(kUris),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavo
