// The window under the offscreen platform, over archives made here and the real listing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

#include "IconTheme.h"
#include "PreviewFixtures.h"
#include "PreviewPresenter.h"
#include "PreviewWindow.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using test::file;
using test::folder;

// One QApplication for the program, made after the test main's locale set-up, as the
// program makes it: under LANG=C its constructor puts the character type back to "C".
class QtEnvironment : public testing::Environment {
public:
    // The platform has to be chosen before QApplication is constructed, as its constructor loads
    // the plugin. A value already in the environment wins, so the tests can also be run on a real
    // display.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        useSystemIconTheme();
    }
    void TearDown() override {
        // Listings run on the global pool and may outlast their windows, so they are waited for
        // while the application still exists.
        QThreadPool::globalInstance()->waitForDone();
        app_.reset();
    }

private:
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // members, declared before app_ and destroyed after it.
    int argc_ = 1;
    char name_[20] = "PreviewWindowTests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
// gtest owns the environment and deletes it. Registering in a namespace-scope initialiser puts it
// in place before the tests are run.
testing::Environment* const qtEnvironment = testing::AddGlobalTestEnvironment(new QtEnvironment);

// The window's parts, by their object names.
struct Shown {
    // findChild gives null for a name the window does not have, and the pointers belong to the
    // window, so a Shown must not be used after its window is gone.
    explicit Shown(PreviewWindow& window)
        : detail(window.findChild<QLabel*>(QStringLiteral("detail"))),
          empty(window.findChild<QLabel*>(QStringLiteral("empty"))),
          table(window.findChild<QTableView*>(QStringLiteral("entries"))),
          window(window) {}
    // isVisibleTo asks whether the widget would show if the window did, so the answer does not
    // depend on the state of the window itself.
    bool tableShown() const { return table->isVisibleTo(&window); }
    bool emptyShown() const { return empty->isVisibleTo(&window); }
    QString cell(int row, int column, int role = Qt::DisplayRole) const {
        return table->model()->index(row, column).data(role).toString();
    }
    QLabel* detail;
    QLabel* empty;
    QTableView* table;
    PreviewWindow& window;
};

// Shows a window over `archive` and waits until it is filled.
std::unique_ptr<PreviewWindow> filledWindow(const fs::path& archive) {
    auto window = std::make_unique<PreviewWindow>(archive);
    QSignalSpy filled(window.get(), &PreviewWindow::filled);
    window->show();
    // wait runs the event loop, which a result coming from a pool thread needs in order to be
    // delivered. After 20 seconds without the signal the test is marked failed, but the window is
    // still returned and the caller's checks go on.
    EXPECT_TRUE(filled.wait(20000));
    return window;
}

const std::string chineseName = "中文目录/说明.txt";

// One archive and what the window should show for it. Only the end of the detail line is compared,
// because it begins with the archive's size, which may vary with the packer. An empty firstName
// leaves the first row unchecked.
struct WindowCase {
    std::string name;
    std::function<fs::path(const fs::path& dir)> make;
    std::string detailEnd;  // how the detail line ends
    int rows;
    std::string emptyText;  // shown instead of the table when not empty
    std::string firstName = {};
};
std::ostream& operator<<(std::ostream& out, const WindowCase& c) { return out << c.name; }

// Some numbers follow from the fixtures. 4001 files of one byte stop at 4000 rows and 4000 bytes,
// hence "4000+" and 4 KB. The damaged tar still lists its four good files, 4 * 4 = 16 bytes, shown
// as 1 KB, and counts as a listing rather than a failure.
const std::vector<WindowCase> windowCases = {
    {"MoreEntriesThanTheLimit", [](auto& d) { return test::manyFiles(d / "many.zip", 4001); },
     " · 4000+ 项 · 解压后 4 KB · 只显示前面这些", 4000, ""},
    {"OnlyFolders", [](auto& d) { return test::zipOf(d / "dirs.zip", {folder("a/"), folder("a/b/")}); }, " · 2 项", 2,
     "", "a/"},
    {"ChineseNames", [](auto& d) { return test::zipOf(d / "cn.zip", {file(chineseName, "hello")}); },
     " · 1 项 · 解压后 1 KB", 1, "", chineseName},
    {"EmptyArchive", [](auto& d) { return test::zipOf(d / "empty.zip", {}); }, " · 0 项", 0,
     PreviewPresenter::emptyArchive},
    {"NotAnArchive",
     [](auto& d) {
         test::writeFile(d / "noise.bin", test::noise(3000));
         return d / "noise.bin";
     },
     "3 KB · 打不开", 0, ListingTexts::openFailure},
    {"Rar5EncryptedHeaders", test::encryptedRar5, " · 打不开", 0, ListingTexts::passwordNeeded},
    {"SevenZipEncryptedHeaders", test::encrypted7z, " · 打不开", 0, ListingTexts::passwordNeeded},
    {"DamagedAfterAFewEntries", [](auto& d) { return test::tarDamagedAfter(d / "bad.tar", 4); }, " · 4 项 · 解压后 1 KB",
     4, "", "f0.txt"},
    {"GzippedText", [](auto& d) { return test::gzippedText(d / "words.gz"); }, " · 打不开", 0,
     ListingTexts::openFailure},
};

class PreviewWindowStates : public testing::TestWithParam<WindowCase> {};

TEST_P(PreviewWindowStates, ShowsTheListingOrWhyNot) {
    const WindowCase& c = GetParam();
    // Declared before the window, so the directory outlives the window that reads from it.
    test::TempDir dir;
    const fs::path archive = c.make(dir.path());
    auto window = filledWindow(archive);
    Shown shown(*window);
    EXPECT_TRUE(shown.detail->text().endsWith(QString::fromStdString(c.detailEnd))) << shown.detail->text().toStdString();
    EXPECT_EQ(shown.table->model()->rowCount(), c.rows);
    // The table and the empty text take each other's place: the expected text alone decides which
    // of the two must be showing.
    EXPECT_EQ(shown.emptyShown(), !c.emptyText.empty());
    EXPECT_EQ(shown.tableShown(), c.emptyText.empty());
    if (!c.emptyText.empty()) {
        EXPECT_EQ(shown.empty->text().toStdString(), c.emptyText);
    }
    if (!c.firstName.empty()) {
        EXPECT_EQ(shown.cell(0, 0).toStdString(), c.firstName);
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, PreviewWindowStates, testing::ValuesIn(windowCases),
                         [](const auto& info) { return info.param.name; });

TEST(PreviewWindowRows, FoldersShowADashAndTheSecondaryColour) {
    test::TempDir dir;
    auto window = filledWindow(test::zipOf(dir / "a.zip", {folder("docs/"), file("docs/a.txt", "abc")}));
    Shown shown(*window);
    const QColor secondary = QGuiApplication::palette().color(QPalette::PlaceholderText);
    // A cell without a foreground colour yields a default QBrush, whose colour is black, so the
    // lambda also works for cells that set none.
    auto colour = [&](int row, int column) {
        return shown.table->model()->index(row, column).data(Qt::ForegroundRole).value<QBrush>().color();
    };
    EXPECT_EQ(shown.cell(0, 1).toStdString(), "—");
    EXPECT_EQ(colour(0, 0), secondary);
    EXPECT_EQ(shown.cell(1, 1).toStdString(), "1 KB");
    EXPECT_NE(colour(1, 0), secondary);
    EXPECT_EQ(colour(1, 1), secondary);
}

// A listing that holds its pool thread until the test lets it go.
struct HeldScan {
    std::mutex mutex;
    std::condition_variable changed;
    // All four flags are guarded by the mutex. The scan sets running and finished, its stop
    // callback sets stopSeen, and the test sets released.
    bool running = false, released = false, stopSeen = false, finished = false;

    PreviewResult operator()(std::stop_token stop) {
        std::unique_lock lock(mutex);
        running = true;
        changed.notify_all();
        std::stop_callback onStop(stop, [this] {
            std::lock_guard held(mutex);
            stopSeen = true;
            changed.notify_all();
        });
        // Waiting gives up the mutex, which lets the test and the stop callback reach the flags.
        // The predicate looks only at released, so a stop request does not end the scan; that is
        // what keeps it running after the window has gone. The time limit frees the pool thread if
        // the test never releases it.
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return released; });
        finished = true;
        return {};
    }
    // The predicate runs with the mutex held, so it may read the flags directly. Returns false if
    // it still does not hold after 20 seconds.
    template <class Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return predicate(*this); });
    }
};

TEST(PreviewWindowClosing, NeverWaitsForARunningScan) {
    // Shared with the scan's lambda, so that the mutex and flags stay alive for a scan that
    // outlasts the window or a test that returns early.
    auto held = std::make_shared<HeldScan>();
    auto window = std::make_unique<PreviewWindow>(
        "held.zip", [held](const fs::path&, std::stop_token stop) { return (*held)(std::move(stop)); });
    window->show();
    // The window must not be closed before the scan has begun, or there would be no running scan
    // to leave behind.
    ASSERT_TRUE(held->waitFor([](const HeldScan& h) { return h.running; }));

    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    window.reset();  // would hang here if the window waited for its scan

    EXPECT_TRUE(held->waitFor([](const HeldScan& h) { return h.stopSeen; }));
    {
        std::lock_guard lock(held->mutex);
        // Still unfinished here means that destroying the window returned while the scan was held.
        // It is checked before released is set, under the same lock, as the scan may finish at
        // once afterwards.
        EXPECT_FALSE(held->finished);
        held->released = true;
    }
    held->changed.notify_all();
    QThreadPool::globalInstance()->waitForDone();
    // Read without the mutex: the pool is idle by now, so no other thread touches the flag.
    EXPECT_TRUE(held->finished);
}

// ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper, not the
// test that called it.
void saveScreenshot(QWidget& window, const char* name) {
    fs::create_directories(KAVO_SCREENSHOT_DIR);
    ASSERT_TRUE(window.grab().save(QString::fromUtf8(KAVO_SCREENSHOT_DIR) + QLatin1Char('/') + QLatin1String(name)));
}

TEST(PreviewWindowScreenshot, ListingAndPasswordStates) {
    test::TempDir dir;
    const std::string longName =
        "项目资料/会议纪要/第三季度产品规划与市场推广策略讨论会议纪要（修订版，含附件清单与后续行动项）.docx";
    const fs::path archive = dir / "2024年度项目资料.zip";
    test::zipOf(archive, {folder("项目资料/"),
                          file("项目资料/2024年度报告（终稿）.pdf", test::noise(1'260'000)),
                          folder("项目资料/会议纪要/"),
                          file("项目资料/会议纪要/第一次会议.md", std::string(3400, 'a')),
                          file(longName, test::noise(48'000)),
                          folder("照片/旅行/"),
                          file("照片/旅行/IMG_2043.jpg", test::noise(2'480'000)),
                          file("照片/旅行/IMG_2044.jpg", test::noise(2'310'000)),
                          file("README.txt", "hello")});
    auto window = filledWindow(archive);
    // Three folders and six files. An ASSERT, so that no picture is saved of a table that was not
    // filled as expected.
    ASSERT_EQ(window->findChild<QTableView*>(QStringLiteral("entries"))->model()->rowCount(), 9);
    saveScreenshot(*window, "quicklook-preview.png");

    auto locked = filledWindow(test::encryptedRar5(dir.path()));
    saveScreenshot(*locked, "quicklook-password.png");
}

}  // namespace
}  // namespace kavo
