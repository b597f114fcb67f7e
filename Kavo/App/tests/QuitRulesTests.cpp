// When the application ends: after the last task behind a hidden window, and on quitting
// with tasks still running. The whole start-up graph with the real engine, on a private bus.

#include "AppDelegate.h"
#include "AppSettings.h"
#include "ArchiveFixtures.h"
#include "KavoApplication.h"
#include "MainViewModel.h"
#include "UserTexts.h"

#include "DesktopSession.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

namespace kavo {
namespace {

namespace fs = std::filesystem;
using test::ensureCoreApplication;
using test::waitUntil;

class QuitRules : public ::testing::Test {
protected:
    void SetUp() override {
        ensureCoreApplication();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));
    }

    // Runs the event loop until the application asks to quit; false when it does not in time.
    bool runUntilQuit() {
        return waitUntil([&] { return quitRequests > 0; }, std::chrono::seconds(30));
    }

    std::unique_ptr<KavoApplication> launch(const fs::path& archive) {
        auto app = std::make_unique<KavoApplication>(
            QStringList{QString::fromLatin1(QUrl::fromLocalFile(QString::fromStdString(archive.string())).toEncoded())});
        QObject::connect(app.get(), &KavoApplication::quitRequested, [this] { ++quitRequests; });
        EXPECT_EQ(app->start(), std::nullopt);
        app->settings().setRevealInFinder(false);
        return app;
    }

    fs::path root() const { return scratch.path().toStdString(); }

    QTemporaryDir scratch;
    int quitRequests = 0;
};

TEST_F(QuitRules, AHiddenWindowQuitsOnceTheLastTaskEnds) {
    const fs::path archive = root() / "photos.zip";
    test::writeArchive(archive, test::archiveFormat("zip"), {test::file("a.txt", "kavo")});
    auto app = launch(archive);
    ASSERT_TRUE(app->model().hasActiveTasks());
    app->setWindowHidden(true);
    ASSERT_TRUE(runUntilQuit());
    EXPECT_FALSE(app->model().hasActiveTasks());
    EXPECT_EQ(test::readFile(root() / "photos" / "a.txt"), "kavo");
}

TEST_F(QuitRules, QuittingCancelsRunningTasksAndLeavesNothingHalfDone) {
    const fs::path archive = root() / "big.zip";
    test::writeArchive(archive, test::archiveFormat("zip", "zip:compression=store"),
                           {test::file("a.bin", test::noise(128u << 20)), test::file("b.txt", "late")});
    auto app = launch(archive);
    MainViewModel& model = app->model();
    // Quit as soon as the row runs: polling for it could miss a run that a busy machine lets finish in between.
    bool quitAsked = false;
    const auto quitWhenRunning = [&] {
        if (quitAsked || model.tasks().empty() || model.tasks().front().state.status != UITask::Status::running) return;
        quitAsked = true;
        QMetaObject::invokeMethod(app.get(), [&] { app->requestQuit(); }, Qt::QueuedConnection);
    };
    QObject::connect(&model, &MainViewModel::taskChanged, app.get(), [&](int) { quitWhenRunning(); });
    quitWhenRunning();
    ASSERT_TRUE(runUntilQuit());
    ASSERT_TRUE(quitAsked);
    EXPECT_EQ(model.tasks().front().state.status, UITask::Status::cancelled);
    app.reset();  // the model, then the engine's connection: the engine finishes its rollback first
    EXPECT_EQ(quitRequests, 1);
    // Nothing half-done is left: the engine rolled back, or had finished before the cancel reached it.
    if (fs::exists(root() / "big")) {
        EXPECT_EQ(test::treeListing(root() / "big"), (std::vector<std::string>{"a.bin", "b.txt"}));
        EXPECT_EQ(fs::file_size(root() / "big" / "a.bin"), 128u << 20);
        EXPECT_EQ(test::readFile(root() / "big" / "b.txt"), "late");
    }
}

// Not a quit rule, but the same graph: an item with no local file gets a failed row that says why.
TEST_F(QuitRules, AnItemWithoutALocalFileGetsAFailedRow) {
    const fs::path archive = root() / "photos.zip";
    test::writeArchive(archive, test::archiveFormat("zip"), {test::file("a.txt", "kavo")});
    auto app = launch(archive);
    app->delegate().open({QStringLiteral("sftp://host/home/u/d.zip")});
    const auto rows = app->model().tasks();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.back().label, QStringLiteral("d.zip"));
    EXPECT_EQ(rows.back().state, UITask::State::failed(QString::fromUtf8(texts::locationNotLocal)));
}

}  // namespace
}  // namespace kavo
