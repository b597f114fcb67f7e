// The program's real window on a real X server (Xvfb, framed by openbox), driven with
// synthetic keyboard and mouse input through Qt: two archives given at launch, the password
// and overwrite questions answered, a third archive previewed, a folder compressed to 7z. The
// real kavo-engine does the work; the files on disk are checked at the end.

#include "AppSettings.h"
#include "AppWindows.h"
#include "ArchiveFixtures.h"
#include "ArchivePreviewView.h"
#include "CompressionView.h"
#include "FileChooser.h"
#include "KavoApplication.h"
#include "MainViewModel.h"
#include "MainWindowView.h"
#include "SettingsView.h"
#include "SheetHost.h"
#include "TaskListModel.h"
#include "TaskQueueView.h"

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace kavo {
namespace {

namespace fs = std::filesystem;

constexpr auto kPassword = "长城-kavo-2024";

// One QApplication on the X server for the whole program, deleted at its end.
class XcbApplication : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 3;
        static char name[] = "kavo";
        static char platformSwitch[] = "-platform";
        static char platform[] = "xcb";
        static char* argv[] = {name, platformSwitch, platform, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
const auto* const xcbApplication = ::testing::AddGlobalTestEnvironment(new XcbApplication);

// Runs the event loop until `done` holds; false when the limit passes first.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Answers the window's file choosers from a list, one answer per question, as a user would.
class AnsweringChooser final : public FileChooser {
public:
    QStringList choose(QWidget*, const FileChoice& choice) override {
        asked.push_back(choice);
        if (answers.empty()) return {};
        QStringList answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::vector<QStringList> answers;
    std::vector<FileChoice> asked;
};

QString uriOf(const fs::path& path) {
    return QString::fromLatin1(QUrl::fromLocalFile(QString::fromStdString(path.string())).toEncoded());
}

// The rows as text, for failure messages.
std::string rowsOf(const MainViewModel& model) {
    std::string text;
    for (const UITask& row : model.tasks()) {
        text += row.label.toStdString() + ": status " + std::to_string(int(row.state.status)) + " " +
                row.state.failureText.toStdString() + "\n";
    }
    return text;
}

class WindowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));
        shots = QDir(QStringLiteral(KAVO_SCREENSHOT_FOLDER));
        shots.mkpath(QStringLiteral("."));
    }

    fs::path root() const { return fs::path(scratch.path().toStdString()) / "档案"; }

    // The window as the X server shows it, frame and all, once everything queued is drawn.
    void screenshot(QWidget& window, const QString& name) {
        window.repaint();
        QCoreApplication::processEvents();
        const QRect frame = window.frameGeometry();
        const QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        ASSERT_FALSE(shot.isNull());
        ASSERT_TRUE(shot.save(shots.filePath(name)));
    }

    template <class Widget>
    static Widget* sheetChild(SheetHost& sheets, const QString& text) {
        if (!sheets.currentSheet()) return nullptr;
        for (Widget* child : sheets.currentSheet()->findChildren<Widget*>()) {
            if (child->text() == text && child->isVisible()) return child;
        }
        return nullptr;
    }

    // Shortcuts reach the active window only; after a sheet closes, the window manager gives
    // the focus back in its own time.
    static bool activated(QWidget& window) {
        window.activateWindow();
        return waitFor([&] { return QApplication::activeWindow() == &window; }, std::chrono::seconds(20));
    }

    // Every question asked, nothing revealed or announced, the main window shown.
    void start(KavoApplication& app, std::unique_ptr<AppWindows>& windows) {
        ASSERT_EQ(app.start([&] {
            app.settings().setConflictPolicy(AppSettings::ConflictPolicy::ask);
            app.settings().setRevealInFinder(false);
            app.settings().setNotifyOnFinish(false);
            windows = std::make_unique<AppWindows>(app, chooser);
            windows->showMainWindow();
        }),
                  std::nullopt);
    }

    static void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    QTemporaryDir scratch;
    QDir shots;
    AnsweringChooser chooser;
};

TEST_F(WindowEndToEnd, TwoArchivesAQuestionEachThenAPreviewAndACompression) {
    fs::create_directories(root());
    // photos.zip goes into "photos", which is there already: the overwrite question.
    test::writeArchive(root() / "photos.zip", test::archiveFormat("zip"),
                       {test::file("a.txt", "new a"), test::file("相册/b.txt", "b")});
    test::writeFile(root() / "photos" / "a.txt", "old a");
    const fs::path plain = root() / "secret-src";
    test::writeFile(plain / "机密.txt", "top secret");
    ASSERT_EQ(test::run("cd " + test::shellQuoted(plain) + " && 7zz a -bso0 -bsp0 -mhe=on -p" + kPassword + " " +
                        test::shellQuoted(root() / "secret.7z") + " ."),
              0);
    fs::remove_all(plain);
    test::writeArchive(root() / "notes.tar.gz", test::archiveFormat("pax", {}, {"gzip"}),
                       {test::file("一月.md", "1"), test::file("二月.md", "22"), test::file("三月.md", "333")});
    test::writeFile(root() / "album" / "cover.txt", "cover");
    test::writeFile(root() / "album" / "歌曲" / "track1.txt", "la la");

    KavoApplication app({uriOf(root() / "photos.zip"), uriOf(root() / "secret.7z")});
    int quits = 0;
    QObject::connect(&app, &KavoApplication::quitRequested, [&] { ++quits; });
    std::unique_ptr<AppWindows> windows;
    ASSERT_NO_FATAL_FAILURE(start(app, windows));
    MainWindowView& window = windows->mainWindow();
    MainViewModel& model = app.model();
    SheetHost& sheets = window.sheets();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Both questions, in the order they come: the password typed and sent with Return, the
    // overwrite question answered with "覆盖".
    bool passwordAnswered = false, conflictAnswered = false;
    while (!passwordAnswered || !conflictAnswered) {
        const auto asking = [&](SheetHost::Slot slot) {
            return sheets.currentSlot() == slot && sheets.currentSheet()->isVisible();
        };
        ASSERT_TRUE(waitFor([&] {
            return (!passwordAnswered && asking(SheetHost::Slot::password)) ||
                   (!conflictAnswered && asking(SheetHost::Slot::conflict));
        })) << rowsOf(model);
        QDialog* sheet = sheets.currentSheet();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        if (sheets.currentSlot() == SheetHost::Slot::password) {
            screenshot(window, QStringLiteral("kavo-window-password.png"));
            auto* field = sheet->findChild<QLineEdit*>();
            ASSERT_NE(field, nullptr);
            ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == field; }, std::chrono::seconds(10)));
            for (const QChar c : QString::fromUtf8(kPassword)) {  // as typed, Chinese included
                QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
            QTest::keyClick(field, Qt::Key_Return);
            passwordAnswered = true;
        } else {
            click(sheetChild<QPushButton>(sheets, QStringLiteral("覆盖")));
            conflictAnswered = true;
        }
        ASSERT_TRUE(waitFor([&] { return sheets.currentSheet() != sheet; })) << "the sheet stayed";
    }

    const auto allDone = [&] {
        if (model.tasks().empty()) return false;
        for (const UITask& row : model.tasks())
            if (row.state.status != UITask::Status::done) return false;
        return true;
    };
    ASSERT_TRUE(waitFor(allDone)) << "rows did not all finish";
    EXPECT_EQ(model.tasks().size(), 2u);
    EXPECT_EQ(test::readFile(root() / "photos" / "a.txt"), "new a");
    EXPECT_EQ(test::readFile(root() / "photos" / "相册" / "b.txt"), "b");
    EXPECT_EQ(test::readFile(root() / "secret" / "机密.txt"), "top secret");

    // A third archive through "打开压缩包…" (Ctrl+O), then its row clicked: the preview lists it.
    chooser.answers.push_back({QString::fromStdString((root() / "notes.tar.gz").string())});
    ASSERT_TRUE(activated(window));
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return model.tasks().size() == 3 && allDone(); }));
    TaskQueueView* queue = window.taskQueue();
    QModelIndex third;
    for (int row = 0; row < queue->model()->rowCount(); ++row) {
        const QModelIndex index = queue->model()->index(row, 0);
        if (index.data(Qt::DisplayRole).toString().contains(u"notes")) third = index;
    }
    if (!third.isValid()) third = queue->model()->index(0, 0);  // new rows come first
    QTest::mouseClick(queue->viewport(), Qt::LeftButton, {}, queue->visualRect(third).center());
    ASSERT_TRUE(waitFor([&] { return model.previewURL() == root() / "notes.tar.gz" && !model.previewLoading(); }));
    auto* preview = qobject_cast<ArchivePreviewView*>(window.previewView());
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(waitFor([&] { return preview->table()->isVisible() && preview->table()->model()->rowCount() == 3; }));
    screenshot(window, QStringLiteral("kavo-window-preview.png"));

    // "压缩…" > "压缩文件夹…" from the toolbar's menu, the folder chosen, 7z picked, "压缩".
    chooser.answers.push_back({QString::fromStdString((root() / "album").string())});
    QTimer menuDriver;
    menuDriver.setInterval(20);
    QObject::connect(&menuDriver, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); menu && menu->isVisible()) {
            menuDriver.stop();
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    menuDriver.start();
    click(window.compressButton());
    ASSERT_TRUE(waitFor([&] { return sheets.currentSlot() == SheetHost::Slot::compression; }));
    menuDriver.stop();
    auto* sheet = qobject_cast<CompressionView*>(sheets.currentSheet());
    ASSERT_NE(sheet, nullptr);
    QComboBox* formats = sheet->formatPicker();
    formats->setFocus(Qt::TabFocusReason);
    QTest::keyClick(formats, Qt::Key_Home);
    for (int step = 0; step < formats->count() && sheet->format() != FormatType::sevenZ; ++step) {
        QTest::keyClick(formats, Qt::Key_Down);
    }
    ASSERT_EQ(sheet->format(), FormatType::sevenZ);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheets.currentSheet()));
    screenshot(window, QStringLiteral("kavo-window.png"));
    click(sheetChild<QPushButton>(sheets, QStringLiteral("压缩")));
    ASSERT_TRUE(waitFor([&] { return model.tasks().size() == 4 && allDone(); })) << "the compression did not finish";

    const fs::path out = scratch.path().toStdString() + "/out";
    ASSERT_EQ(test::run("7zz x -bso0 -bsp0 -o" + test::shellQuoted(out) + " " + test::shellQuoted(root() / "album.7z")),
              0);
    EXPECT_EQ(test::treeListing(out / "album"), test::treeListing(root() / "album"));
    EXPECT_EQ(test::readFile(out / "album" / "歌曲" / "track1.txt"), "la la");

    // Ctrl+, opens the settings window over it.
    ASSERT_TRUE(activated(window));
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return windows->settingsWindow() && windows->settingsWindow()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windows->settingsWindow()));
    screenshot(*windows->settingsWindow(), QStringLiteral("kavo-settings.png"));
    windows->settingsWindow()->close();

    // Ctrl+Q with nothing running ends the application.
    ASSERT_TRUE(activated(window));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return quits == 1; }, std::chrono::seconds(10)));
}

// Closing the window while a task waits only hides it; the desktop's Activate shows it again;
// a question that comes while it is hidden shows it; the last task ending behind the hidden
// window ends the application.
TEST_F(WindowEndToEnd, ClosingHidesWhileTasksRunAndTheLastOneEndsTheApplication) {
    fs::create_directories(root());
    test::writeArchive(root() / "photos.zip", test::archiveFormat("zip"), {test::file("a.txt", "new a")});
    test::writeFile(root() / "photos" / "a.txt", "old a");
    test::writeFile(root() / "plain" / "x.txt", "x");
    ASSERT_EQ(test::run("cd " + test::shellQuoted(root() / "plain") + " && 7zz a -bso0 -bsp0 -mhe=on -psesame " +
                        test::shellQuoted(root() / "secret.7z") + " ."),
              0);

    KavoApplication app({uriOf(root() / "photos.zip")});
    int quits = 0;
    QObject::connect(&app, &KavoApplication::quitRequested, [&] { ++quits; });
    std::unique_ptr<AppWindows> windows;
    ASSERT_NO_FATAL_FAILURE(start(app, windows));
    MainWindowView& window = windows->mainWindow();
    MainViewModel& model = app.model();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitFor([&] { return window.sheets().currentSlot() == SheetHost::Slot::conflict; }));

    const auto desktopCall = [](const QString& method, const QVariantList& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.kavo.Kavo"), QStringLiteral("/com/kavo/Kavo"),
                                                           QStringLiteral("org.freedesktop.Application"), method);
        call.setArguments(arguments);
        QDBusConnection::sessionBus().send(call);  // the reply is not awaited: the service is this process
    };

    window.close();  // the row waits for its overwrite choice
    ASSERT_TRUE(waitFor([&] { return !window.isVisible(); }));
    EXPECT_TRUE(model.hasActiveTasks());

    desktopCall(QStringLiteral("Activate"), {QVariantMap{{QStringLiteral("activation-token"), QStringLiteral("kavo-test")}}});
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); })) << "Activate did not show the window";

    window.close();
    ASSERT_TRUE(waitFor([&] { return !window.isVisible(); }));
    desktopCall(QStringLiteral("Open"), {QStringList{uriOf(root() / "secret.7z")}, QVariantMap{}});
    ASSERT_TRUE(waitFor([&] { return model.pendingPasswordRequest().has_value(); })) << rowsOf(model);
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); })) << "the password question came behind a hidden window";

    click(sheetChild<QPushButton>(window.sheets(), QStringLiteral("覆盖")));
    ASSERT_TRUE(waitFor([&] { return window.sheets().currentSlot() == SheetHost::Slot::password; })) << rowsOf(model);
    window.close();  // the last row waits for its password
    ASSERT_TRUE(waitFor([&] { return !window.isVisible(); }));
    EXPECT_EQ(quits, 0);
    model.cancelPasswordPrompt();  // the question given up: nothing is left to do
    ASSERT_TRUE(waitFor([&] { return quits == 1; })) << rowsOf(model);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(test::readFile(root() / "photos" / "a.txt"), "new a");
}

}  // namespace
}  // namespace kavo
