#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <memory>

#include "AppSettings.h"
#include "MainViewModel.h"
#include "ManualScheduler.h"
#include "PasswordStore.h"
#include "ScriptedEngine.h"

namespace kavo::test {

// The real model over the scripted engine, an in-memory password store, a manual clock and
// settings in a private folder, which also holds the test's files.
struct ModelFixture {
    QTemporaryDir dir;
    AppSettings settings{dir.filePath("kavo.conf")};
    ManualScheduler scheduler;
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>("scripted");
    std::shared_ptr<InMemoryPasswordStore> passwords = std::make_shared<InMemoryPasswordStore>();
    MainViewModel model{MainViewModel::Dependencies{engine, passwords, &settings, &scheduler}};

    std::filesystem::path path(const char* name) const { return std::filesystem::path(dir.path().toStdString()) / name; }
    // Creates a small file (and its folders) and returns its path.
    std::filesystem::path file(const char* name) const;
};

}  // namespace kavo::test
