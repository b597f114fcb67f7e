#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "ArchiveFixtures.h"
#include "FileManagerActions.h"
#include "MainViewModel.h"
#include "ManualScheduler.h"
#include "PasswordStore.h"
#include "ScriptedEngine.h"
#include "TaskNotifier.h"

namespace kavo::test {

// The one application object of a test program.
inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "kavo-model-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until `done` holds, waking at least every few milliseconds to look at
// the deadline; false when it did not hold in time.
template <class Predicate>
bool runUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    QDeadlineTimer deadline(timeout);
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Handles every call that is already posted (and what those post in turn, for a few rounds).
inline void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct RecordingNotifier final : TaskNotifier {
    std::vector<std::pair<QString, bool>> posted;
    void notifyFinished(const QString& label, bool success) override { posted.emplace_back(label, success); }
};

struct RecordingFileManager final : FileManagerActions {
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> opened;
    void reveal(const std::filesystem::path& item) override { revealed.push_back(item); }
    void openContainingFolder(const std::filesystem::path& item) override { opened.push_back(item); }
};

// Scripts of the scripted engine.
inline void succeed(const ExtractionStream::Continuation& c) {
    c.yield(ExtractionProgress::starting(1));
    c.yield(ExtractionProgress::entryStarted("a.txt"));
    c.yield(ExtractionProgress::progress(10, 10));
    c.yield(ExtractionProgress::entryCompleted("a.txt"));
    c.yield(ExtractionProgress::completed());
}

// A model over the scripted engine, the in-memory password store, a manual clock and
// recording hooks, with its settings in a real file of a fresh folder.
struct ModelTest : ::testing::Test {
    TempDir dir;
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>("scripted");
    std::shared_ptr<InMemoryPasswordStore> store = std::make_shared<InMemoryPasswordStore>();
    std::unique_ptr<AppSettings> settings;
    ManualScheduler clock;
    RecordingNotifier notifier;
    RecordingFileManager files;
    std::unique_ptr<MainViewModel> model;

    void SetUp() override {
        application();
        settings = std::make_unique<AppSettings>(QString::fromStdString((dir / "config/kavo.conf").native()));
    }
    // The scripts use the fixture: the engine's threads are joined while it is still whole.
    void TearDown() override {
        model.reset();
        engine.reset();
    }

    MainViewModel& make(int maxConcurrent = 2) {
        MainViewModel::Dependencies dependencies;
        dependencies.engine = engine;
        dependencies.passwordStore = store;
        dependencies.settings = settings.get();
        dependencies.scheduler = &clock;
        dependencies.notifier = &notifier;
        dependencies.fileManager = &files;
        dependencies.maxConcurrent = maxConcurrent;
        model = std::make_unique<MainViewModel>(dependencies);
        return *model;
    }

    // An archive file for the scripted engine (its bytes do not matter).
    fs::path archive(const std::string& name) {
        writeFile(dir / name, "archive");
        return dir / name;
    }
    const UITask& row(std::size_t index) const { return model->tasks().at(index); }
    UITask::Status status(std::size_t index) const { return row(index).state.status; }
    bool waitFor(std::size_t index, UITask::Status wanted) {
        return runUntil([&] { return model->tasks().size() > index && status(index) == wanted; });
    }
};

}  // namespace kavo::test
