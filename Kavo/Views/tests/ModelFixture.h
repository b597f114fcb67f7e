#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <memory>

#include "AppSettings.h"
#include "FileChooser.h"
#include "MainViewModel.h"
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

// The real view model over the scripted engine, an in-memory password store, settings in a
// private folder and a clock the test moves.
struct ModelFixture {
    ModelFixture() {
        settings = std::make_unique<AppSettings>(folder.filePath(QStringLiteral("kavo.conf")));
        MainViewModel::Dependencies dependencies;
        dependencies.engine = engine;
        dependencies.passwordStore = passwords;
        dependencies.settings = settings.get();
        dependencies.scheduler = &scheduler;
        model = std::make_unique<MainViewModel>(std::move(dependencies));
    }
    ~ModelFixture() { model.reset(); }

    std::filesystem::path path(const char* name) const {
        return std::filesystem::path(folder.path().toStdString()) / name;
    }

    QTemporaryDir folder;
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>("scripted");
    std::shared_ptr<InMemoryPasswordStore> passwords = std::make_shared<InMemoryPasswordStore>();
    ManualScheduler scheduler;
    ScriptedFileChooser chooser;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<MainViewModel> model;
};

}  // namespace kavo::test
