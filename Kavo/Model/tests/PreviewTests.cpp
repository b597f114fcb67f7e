/*
 * Checks how the model previews an archive: the listing, the error text, the password question and
 * the use of stored passwords. A scripted engine answers from the file name and the password
 * alone, so each test picks its outcome by naming an archive. The tests start a load, let the
 * event loop run until previewLoading() drops, and then read the model's state. Changes to the
 * password store are polled for separately, and what a load should find in the store is put there
 * before make().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ModelTestSupport.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using test::Gate;

ArchiveEntry entry(std::string path) {
    ArchiveEntry e;
    e.path = std::move(path);
    e.size = 5;
    return e;
}

// Archives named *.7z open with "right" only; broken.zip is damaged; slow.* waits for `slow`.
struct Preview : test::ModelTest {
    // Closed until a test opens it. The script sets slowDone after the wait, and the test polls
    // it, hence the atomic.
    std::shared_ptr<Gate> slow = std::make_shared<Gate>();
    std::atomic<bool> slowDone{false};

    void SetUp() override {
        ModelTest::SetUp();
        engine->listScript = [this](const fs::path& url, const std::optional<std::string>& password) {
            // This check comes first and falls through to the rules below: slow.7z waits, then
            // still throws passwordRequired when no password came with it.
            if (url.stem() == "slow") {
                slow->wait();
                slowDone = true;
            }
            if (url.filename() == "broken.zip") throw ArchiveError::corruptArchive();
            if (url.extension() == ".7z") {
                if (!password) throw ArchiveError::passwordRequired();
                if (*password != "right") throw ArchiveError::wrongPassword();
            }
            // The path carries the archive's stem, so a test can tell whose entries are shown:
            // docs.zip gives "docs/a.txt", small.zip gives "small/a.txt".
            return std::vector<ArchiveEntry>{entry(url.stem().native() + "/a.txt")};
        };
    }
    // True means that loading has ended, not that it succeeded; the failure tests wait on it too.
    // It is of use only after a call that has already raised previewLoading().
    bool listed() {
        return test::runUntil([&] { return !model->previewLoading(); });
    }
    std::vector<std::string> listCalls() {
        std::vector<std::string> lists;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that leaves other engine calls out.
        for (const auto& call : engine->calls())
            if (call.rfind("list ", 0) == 0) lists.push_back(call);
        return lists;
    }
};

TEST_F(Preview, AnUnencryptedArchiveIsListed) {
    make();
    model->loadPreview(archive("docs.zip"));
    // The flag must be up before the event loop runs. Otherwise listed() would return at once with
    // the state from before the load.
    EXPECT_TRUE(model->previewLoading());
    EXPECT_EQ(model->previewURL(), dir / "docs.zip");
    ASSERT_TRUE(listed());
    ASSERT_EQ(model->previewEntries().size(), 1u);
    EXPECT_EQ(model->previewEntries()[0].path, "docs/a.txt");
    EXPECT_FALSE(model->previewPasswordPrompt());
    EXPECT_FALSE(model->previewNeedsPassword());
}

TEST_F(Preview, AFailureShowsTheUserText) {
    make();
    model->loadPreview(archive("broken.zip"));
    ASSERT_TRUE(listed());
    EXPECT_EQ(model->previewError(), "压缩包已损坏，可能下载或传输不完整");
    EXPECT_TRUE(model->previewEntries().empty());
}

struct Locked {
    const char* name;
    // Saved before the load; without a value the store starts with nothing for this archive.
    std::optional<std::string> stored;
    std::optional<QString> error;  // the line inside the question
};
// Lets GoogleTest show the row's name when a test fails. It is found through the argument's type,
// so it has to stay in the namespace of Locked.
void PrintTo(const Locked& row, std::ostream* os) { *os << row.name; }

class LockedArchives : public Preview, public ::testing::WithParamInterface<Locked> {};

TEST_P(LockedArchives, AskForAPasswordAndForgetAStoredOneThatFails) {
    if (GetParam().stored) store->save(*GetParam().stored, "secret.7z");
    make();
    model->loadPreview(archive("secret.7z"));
    ASSERT_TRUE(listed());
    EXPECT_TRUE(model->previewNeedsPassword());
    ASSERT_TRUE(model->previewPasswordPrompt());
    EXPECT_EQ(model->previewPasswordPrompt()->url, dir / "secret.7z");
    EXPECT_EQ(model->previewPasswordError(), GetParam().error);
    // True at once when nothing was stored. For the row that stored "old" it waits until the
    // refused password has been removed.
    ASSERT_TRUE(test::runUntil([&] { return !store->load("secret.7z"); }));
}

// With nothing stored the engine throws passwordRequired and the question has no error line. With
// "old" it throws wrongPassword and the question opens with one.
INSTANTIATE_TEST_SUITE_P(Preview, LockedArchives, ::testing::Values(
    Locked{"NothingStored", std::nullopt, std::nullopt},
    Locked{"AWrongOneStored", "old", QString("密码错误，请重试")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Preview, AStoredPasswordThatWorksOpensAtOnce) {
    store->save("right", "secret.7z");
    make();
    model->loadPreview(archive("secret.7z"));
    ASSERT_TRUE(listed());
    EXPECT_EQ(model->previewEntries().size(), 1u);
    // A single call, already with the password: the archive is not tried without one first.
    EXPECT_EQ(listCalls(), std::vector<std::string>{"list secret.7z [right]"});
}

TEST_F(Preview, TheQuestionStaysOpenUntilTheRightPassword) {
    make();
    model->loadPreview(archive("secret.7z"));
    ASSERT_TRUE(listed());
    // A copy, so that the comparison after the wrong answer is with the question as it was first
    // asked.
    const auto question = model->previewPasswordPrompt();
    ASSERT_TRUE(question);
    model->submitPreviewPassword("wrong");
    ASSERT_TRUE(listed());
    EXPECT_EQ(model->previewPasswordPrompt(), question);
    EXPECT_EQ(model->previewPasswordError(), "密码错误，请重试");
    // That nothing is saved cannot be polled for, so a late save gets time to show itself before
    // the check.
    test::settle();
    EXPECT_FALSE(store->load("secret.7z"));  // a wrong password is never kept
    model->submitPreviewPassword("right");
    ASSERT_TRUE(listed());
    EXPECT_FALSE(model->previewPasswordPrompt());
    EXPECT_FALSE(model->previewNeedsPassword());
    EXPECT_EQ(model->previewEntries().size(), 1u);
    ASSERT_TRUE(test::runUntil([&] { return store->load("secret.7z") == "right"; }));
}

TEST_F(Preview, CancellingKeepsTheLockAndAskingAgainOpensAFreshQuestion) {
    // The refused "old" gives the first question an error line, so the last check proves that a
    // fresh question starts without it.
    store->save("old", "secret.7z");
    make();
    model->loadPreview(archive("secret.7z"));
    ASSERT_TRUE(listed());
    const auto first = model->previewPasswordPrompt();
    model->requestPreviewPassword();  // one is open already
    EXPECT_EQ(model->previewPasswordPrompt(), first);
    model->cancelPreviewPassword();
    // The open question and the lock are separate states: cancelling closes the first and leaves
    // the second, which is what allows asking again.
    EXPECT_FALSE(model->previewPasswordPrompt());
    EXPECT_TRUE(model->previewNeedsPassword());
    model->requestPreviewPassword();
    ASSERT_TRUE(model->previewPasswordPrompt());
    EXPECT_NE(model->previewPasswordPrompt()->id, first->id);
    EXPECT_FALSE(model->previewPasswordError());
}

// A slow listing of an archive no longer shown neither replaces the entries nor asks.
TEST_F(Preview, ALateListingOfAnotherArchiveIsDropped) {
    make();
    int prompts = 0;
    QObject::connect(model.get(), &MainViewModel::previewPasswordPromptChanged, [&] { ++prompts; });
    model->loadPreview(archive("slow.7z"));
    // The slow listing must have reached the engine before the second load replaces it, or there
    // would be no late result to drop.
    ASSERT_TRUE(test::runUntil([&] { return listCalls().size() == 1; }));
    model->loadPreview(archive("small.zip"));
    ASSERT_TRUE(listed());
    slow->open();
    // The slow listing ends with a password failure; its result is posted right after.
    ASSERT_TRUE(test::runUntil([&] { return slowDone.load(); }));
    // The condition never holds, so this just runs the event loop for 100 ms, time enough for the
    // posted result to arrive.
    test::runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(model->previewURL(), dir / "small.zip");
    EXPECT_EQ(model->previewEntries().at(0).path, "small/a.txt");
    EXPECT_EQ(prompts, 0);
    EXPECT_FALSE(model->previewNeedsPassword());
}

TEST_F(Preview, AKeyringThatFailsCountsAsNothingStored) {
    // docs.zip needs no password, so the failing store is the one thing here that could spoil the
    // listing.
    store->failWith(PasswordStoreError::keychainError(2002));
    make();
    model->loadPreview(archive("docs.zip"));
    ASSERT_TRUE(listed());
    EXPECT_EQ(model->previewEntries().size(), 1u);
}

}  // namespace
}  // namespace kavo
