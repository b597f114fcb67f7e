#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <memory>

#include "AppSettings.h"
#include "FileChooser.h"
#include "MainViewModel.h"
#include "MainWindowView.h"
#include "Models/ArchiveError.h"
#include "ManualScheduler.h"
#include "PasswordStore.h"
#include "ScriptedEngine.h"

namespace kavo::test {

// Answers file dialogs for the user and remembers what was asked.
class ScriptedFileChooser final : public FileChooser {
public:
    QStringList choose(QWidget*, const FileChoice& choice) override {
        asked.push_back(choice);
        return answer;
    }
    QStringList answer;
    std::vector<FileChoice> asked;
};

// What the scripted engine received, for the tests to read from the main thread.
class RequestLog {
public:
    void add(const ExtractionRequest& request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    std::vector<ExtractionRequest> all() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::vector<ExtractionRequest> requests_;
};

// An archive's name says how its extraction goes:
// done…      extracts at once;          running…  stops at 42 % until the gate opens;
// waiting…   runs without progress;     broken…   is a damaged archive;
// secret…    needs the password "right" (any other is wrong).
inline void playScript(const ExtractionRequest& request, std::stop_token stop,
                       const ExtractionStream::Continuation& c, Gate& gate) {
    const std::string name = request.sourceURL.filename().native();
    auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    if (starts("broken")) throw ArchiveError::corruptArchive();
    if (starts("secret")) {
        if (!request.password) throw ArchiveError::passwordRequired();
        if (*request.password != "right") throw ArchiveError::wrongPassword();
    }
    c.yield(ExtractionProgress::starting(2));
    if (starts("running")) {
        c.yield(ExtractionProgress::progress(427, 1000));
        gate.wait(stop);
        return;
    }
    if (starts("waiting")) {
        gate.wait(stop);
        return;
    }
    c.yield(ExtractionProgress::progress(1000, 1000));
    c.yield(ExtractionProgress::completed());
}

// The real view model over the scripted engine, an in-memory password store, settings in a
// private folder and a clock the test moves.
struct ModelFixture {
    ModelFixture() {
        engine->extractionScript = [gate = gate, requests = requests](const ExtractionRequest& request,
                                                                       std::stop_token stop,
                                                                       const ExtractionStream::Continuation& c) {
            requests->add(request);
            playScript(request, stop, c, *gate);
        };
        settings = std::make_unique<AppSettings>(folder.filePath(QStringLiteral("kavo.conf")));
        MainViewModel::Dependencies dependencies;
        dependencies.engine = engine;
        dependencies.passwordStore = passwords;
        dependencies.settings = settings.get();
        dependencies.scheduler = &scheduler;
        model = std::make_unique<MainViewModel>(std::move(dependencies));
    }
    ~ModelFixture() {
        gate->open();
        model.reset();
    }

    std::filesystem::path path(const char* name) const {
        return std::filesystem::path(folder.path().toStdString()) / name;
    }

    // Makes an empty file (or folder, for a name ending in '/') in the private folder.
    std::filesystem::path make(const char* name) const {
        const auto at = path(name);
        if (at.native().back() == '/') {
            std::filesystem::create_directories(at);
        } else {
            std::ofstream(at).put('x');
        }
        return at;
    }

    // The main window over this model, shown.
    std::unique_ptr<MainWindowView> showWindow() {
        auto window = std::make_unique<MainWindowView>(MainWindowView::Dependencies{model.get(), &scheduler, &chooser});
        window->show();
        return window;
    }

    QTemporaryDir folder;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<RequestLog> requests = std::make_shared<RequestLog>();
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>("scripted");
    std::shared_ptr<InMemoryPasswordStore> passwords = std::make_shared<InMemoryPasswordStore>();
    ManualScheduler scheduler;
    ScriptedFileChooser chooser;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<MainViewModel> model;
};

}  // namespace kavo::test
