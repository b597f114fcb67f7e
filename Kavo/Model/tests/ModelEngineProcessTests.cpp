// The model with the real kavo-engine program and its engines, and the real keyring of a
// private session (the test program runs under the keyring wrapper).
#include <gtest/gtest.h>

#include <set>

#include "ArchiveFixtures.h"
#include "LogLines.h"
#include "ModelTestSupport.h"
#include "PasswordManager.h"
#include "Scheduler.h"
#include "XPCConnectionProvider.h"
#include "XPCEngineProxy.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using Status = UITask::Status;

const fs::path kEngineProgram = KAVO_ENGINE_PROGRAM;
const fs::path kContents = KAVO_CONTENTS_FOLDER;

void sh(const std::string& command) { ASSERT_EQ(test::run(command), 0) << command; }
std::string q(const fs::path& path) { return test::shellQuoted(path); }

struct ModelWithEngine : ::testing::Test {
    test::TempDir dir;
    test::LogLines log;
    TimerScheduler scheduler;
    test::RecordingNotifier notifier;
    test::RecordingFileManager files;
    std::shared_ptr<KeychainPasswordStore> keyring = std::make_shared<KeychainPasswordStore>("com.kavo.archive");
    std::unique_ptr<AppSettings> settings;
    std::shared_ptr<XPCConnectionProvider> provider;
    std::shared_ptr<XPCEngineProxy> engine;
    std::unique_ptr<MainViewModel> model;

    void SetUp() override {
        test::application();
        settings = std::make_unique<AppSettings>(QString::fromStdString((dir / "kavo.conf").native()));
        XPCConnectionProvider::Options options;
        options.launcher = EngineProcess::launcher(kEngineProgram);
        options.contentsFolder = kContents;
        options.locateContentsFolder = false;
        options.log = log.sink();
        provider = std::make_shared<XPCConnectionProvider>(options);
        engine = std::make_shared<XPCEngineProxy>(provider);
        MainViewModel::Dependencies dependencies;
        dependencies.engine = engine;
        dependencies.passwordStore = keyring;
        dependencies.settings = settings.get();
        dependencies.scheduler = &scheduler;
        dependencies.notifier = &notifier;
        dependencies.fileManager = &files;
        model = std::make_unique<MainViewModel>(dependencies);
    }
    // The model first (it cancels and joins its jobs), then the proxy, then the connection.
    void TearDown() override {
        model.reset();
        engine.reset();
        provider.reset();
    }
    bool waitFor(std::size_t index, Status wanted) {
        return test::runUntil([&] { return model->tasks().size() > index && model->tasks()[index].state.status == wanted; });
    }
    std::string failure(std::size_t index) { return model->tasks().at(index).state.failureText.toStdString(); }
};

TEST_F(ModelWithEngine, ExtractsAsksForPasswordAndChoiceCompressesAndPreviewsWithTheKeyring) {
    test::writeFile(dir / "src/docs/a.txt", "alpha");
    test::writeFile(dir / "src/docs/报告.txt", "中文");
    sh("cd " + q(dir / "src") + " && bsdtar --format zip -cf ../docs.zip docs");
    sh("cd " + q(dir / "src") + " && 7zz a -bso0 -bsp0 -pright -mhe=on ../secret.7z docs");

    // A zip.
    model->extractArchives({dir / "docs.zip"});
    ASSERT_TRUE(waitFor(0, Status::done)) << failure(0);
    EXPECT_EQ(test::readFile(dir / "docs/docs/报告.txt"), "中文");

    // An encrypted 7z: the question, a wrong and then the right password, kept in the keyring
    // once it worked.
    model->extractArchives({dir / "secret.7z"});
    ASSERT_TRUE(waitFor(1, Status::needsPassword)) << failure(1);
    ASSERT_TRUE(test::runUntil([&] { return model->pendingPasswordRequest().has_value(); }));
    model->submitPassword("wrong");
    ASSERT_TRUE(test::runUntil([&] { return model->pendingPasswordRequest().has_value(); })) << failure(1);
    EXPECT_EQ(model->passwordAttempts(), 1);
    EXPECT_EQ(keyring->load("secret.7z"), std::nullopt);
    model->submitPassword("right");
    ASSERT_TRUE(waitFor(1, Status::done)) << failure(1);
    EXPECT_EQ(test::readFile(dir / "secret/docs/a.txt"), "alpha");
    ASSERT_TRUE(test::runUntil([&] { return keyring->load("secret.7z") == "right"; }));

    // The zip again, into its folder that now exists: the choice is asked and used.
    settings->setConflictPolicy(AppSettings::ConflictPolicy::ask);
    test::writeFile(dir / "docs/docs/a.txt", "changed");
    model->extractArchives({dir / "docs.zip"});
    ASSERT_TRUE(model->conflict());
    EXPECT_EQ(model->conflict()->destination, dir / "docs");
    model->resolveConflict(ExtractionRequest::OverwriteMode::overwrite);
    ASSERT_TRUE(waitFor(2, Status::done)) << failure(2);
    EXPECT_EQ(test::readFile(dir / "docs/docs/a.txt"), "alpha");

    // A compression, beside a name that is taken.
    test::writeFile(dir / "out.zip", "");
    model->compress({dir / "src/docs"}, FormatType::zip, CompressionRequest::CompressionFilter::none, 6, std::nullopt,
                    dir / "out.zip");
    ASSERT_TRUE(waitFor(3, Status::done)) << failure(3);
    std::set<std::string> listed;
    for (const auto& entry : engine->list(dir / "out 2.zip", std::nullopt)) listed.insert(entry.path);
    EXPECT_TRUE(listed.count("docs/报告.txt"));
    EXPECT_EQ(notifier.posted.size(), 4u);

    // The preview opens the 7z with the kept password, and forgets one that no longer works.
    model->loadPreview(dir / "secret.7z");
    ASSERT_TRUE(test::runUntil([&] { return !model->previewLoading(); }));
    EXPECT_FALSE(model->previewPasswordPrompt());
    EXPECT_EQ(model->previewEntries().size(), 3u);
    keyring->save("stale", "secret.7z");
    model->loadPreview(dir / "secret.7z");
    ASSERT_TRUE(test::runUntil([&] { return !model->previewLoading(); }));
    ASSERT_TRUE(model->previewPasswordPrompt());
    EXPECT_EQ(model->previewPasswordError(), "密码错误，请重试");
    ASSERT_TRUE(test::runUntil([&] { return !keyring->load("secret.7z"); }));
    EXPECT_TRUE(log.taken().empty());
}

}  // namespace
}  // namespace kavo
