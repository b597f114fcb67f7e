/*
 * Checks the questions that hold up an extraction: passwords and name conflicts. The scripted
 * engine records each request and opens a .7z only with "right"; a refused run leaves its row at
 * needsPassword, and a submitted answer starts another run. The model asks about one row at a
 * time, so the tests alternate between waiting for a certain row's question and answering or
 * cancelling it. Conflicts are settled earlier, before the row's request reaches the engine.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "ModelTestSupport.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using Status = UITask::Status;
using OM = ExtractionRequest::OverwriteMode;

// Every archive opens with "right"; without a password or with another one it fails as an
// encrypted archive does.
struct Questions : test::ModelTest {
    // Guards requests, which the engine's script fills while the test may be reading; both sides
    // go through the lock.
    std::mutex mutex;
    std::vector<ExtractionRequest> requests;

    void SetUp() override {
        ModelTest::SetUp();
        engine->extractionScript = [this](const ExtractionRequest& request, std::stop_token,
                                          const ExtractionStream::Continuation& c) {
            {
                // Recorded before the password is looked at, so refused runs count in taken() as
                // well. The inner block frees the lock before anything is thrown or sent.
                std::lock_guard lock(mutex);
                requests.push_back(request);
            }
            if (request.sourceURL.extension() == ".7z") {
                if (!request.password) throw ArchiveError::passwordRequired();
                if (*request.password != "right") throw ArchiveError::wrongPassword();
            }
            test::succeed(c);
        };
    }
    std::vector<ExtractionRequest> taken() {
        std::lock_guard lock(mutex);
        return requests;
    }
    // The status alone is not enough: with several locked rows, one may be at needsPassword while
    // another row's question is open. Submitting then would answer the wrong row.
    bool askedFor(std::size_t index) {
        return waitFor(index, Status::needsPassword) &&
               test::runUntil([&] { return model->pendingPasswordTaskID() == row(index).id; });
    }
};

// Each row counts its own passwords: archives opened at the first try never add up.
TEST_F(Questions, RightPasswordsOfOtherRowsDoNotCount) {
    make();
    // Six rows, one more than the five wrong answers a single row is allowed, so a count shared
    // between rows would show up here.
    for (std::size_t i = 0; i < 6; ++i) {
        model->extractArchives({archive("e" + std::to_string(i) + ".7z")});
        ASSERT_TRUE(askedFor(i)) << i;
        EXPECT_EQ(model->passwordAttempts(), 0);
        model->submitPassword("right");
        ASSERT_TRUE(waitFor(i, Status::done)) << i;
    }
}

TEST_F(Questions, AnArchiveGetsItsQuestionUntilTheFifthWrongPassword) {
    make();
    model->extractArchives({archive("e.7z")});
    // The first run has no password and opens the question with a count of 0. Each wrong answer
    // adds one, so the questions see 0 to 4, and the fifth wrong answer fails the row instead of
    // asking again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_TRUE(askedFor(0)) << attempt;
        EXPECT_EQ(model->passwordAttempts(), attempt);
        ASSERT_TRUE(model->pendingPasswordRequest());
        EXPECT_EQ(model->pendingPasswordRequest()->sourceURL, dir / "e.7z");
        model->submitPassword("wrong");
        // The question closes with the submission itself, before the new run has given its
        // verdict.
        EXPECT_FALSE(model->pendingPasswordRequest());
    }
    ASSERT_TRUE(waitFor(0, Status::failed));
    EXPECT_EQ(row(0).state.failureText, "密码尝试次数已达上限，请确认密码后重新解压");
    // One notice for the whole row: stopping to ask is not announced, only the final failure.
    EXPECT_EQ(notifier.posted, (std::vector<std::pair<QString, bool>>{{"e.7z", false}}));
    // One run without a password and five with a wrong one.
    EXPECT_EQ(taken().size(), 6u);

    // A retry starts the count again.
    model->retry(row(0).id);
    ASSERT_TRUE(askedFor(0));
    EXPECT_EQ(model->passwordAttempts(), 0);
}

TEST_F(Questions, ASubmissionWithoutAQuestionChangesNothing) {
    make();
    int changes = 0;
    // Signals are counted as well as values, so a change that is announced and then undone would
    // still be noticed.
    QObject::connect(model.get(), &MainViewModel::passwordAttemptsChanged, [&] { ++changes; });
    model->submitPassword("right");
    model->cancelPasswordPrompt();
    EXPECT_EQ(model->passwordAttempts(), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(model->tasks().empty());
}

struct Remembered {
    const char* name;
    bool remember;
    // Given one after another, each to its own question.
    std::vector<const char*> passwords;
    // What the store must hold in the end; without a value it must stay empty.
    std::optional<std::string> stored;
};
void PrintTo(const Remembered& row, std::ostream* os) { *os << row.name; }

class RememberedPasswords : public Questions, public ::testing::WithParamInterface<Remembered> {};

TEST_P(RememberedPasswords, OnlyOnceTheyOpenedTheArchive) {
    settings->setRememberPasswords(GetParam().remember);
    make();
    model->extractArchives({archive("e.7z")});
    for (const char* password : GetParam().passwords) {
        ASSERT_TRUE(askedFor(0));
        model->submitPassword(password);
    }
    if (GetParam().stored) {
        ASSERT_TRUE(waitFor(0, Status::done));
        // The save may land after the row is done, so it is polled for.
        ASSERT_TRUE(test::runUntil([&] { return store->load("e.7z") == GetParam().stored; }));
    } else {
        // These rows end in different states: a wrong password leads back to needsPassword, while
        // the right one with the setting off leads to done. Waiting for the end of the run covers
        // both.
        ASSERT_TRUE(test::runUntil([&] { return status(0) != Status::queued && status(0) != Status::running; }));
        test::settle();
        EXPECT_EQ(store->load("e.7z"), std::nullopt);
    }
}

// In the second row "wrong" is refused and "right" opens the archive, and only "right" may be
// found in the store.
INSTANTIATE_TEST_SUITE_P(Questions, RememberedPasswords, ::testing::Values(
    Remembered{"AWrongOneIsNotKept", true, {"wrong"}, std::nullopt},
    Remembered{"TheRightOneIsKeptAfterTheRun", true, {"wrong", "right"}, "right"},
    Remembered{"NothingWhenTheSettingIsOff", false, {"right"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Questions, AKeyringThatFailsChangesNothingElse) {
    // With the store failing, the row must still ask, take the answer and finish.
    store->failWith(PasswordStoreError::keychainError(1002));
    make();
    model->extractArchives({archive("e.7z")});
    ASSERT_TRUE(askedFor(0));
    model->submitPassword("right");
    ASSERT_TRUE(waitFor(0, Status::done));
}

// Password questions come one after another; a row that is cancelled takes its question,
// open or waiting, with it.
TEST_F(Questions, CancellingARowClosesItsPasswordQuestion) {
    make();
    model->extractArchives({archive("a.7z"), archive("b.7z"), archive("c.7z")});
    // All three must have failed before the questions are looked at, or a late one could still
    // change who is waiting.
    for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(waitFor(i, Status::needsPassword)) << i;
    ASSERT_TRUE(model->pendingPasswordTaskID());
    const QUuid asking = *model->pendingPasswordTaskID();  // whichever failed first
    std::vector<QUuid> waiting;
    // Which row asks first is not fixed, so the other two are told apart by id. Once waiting[0] is
    // cancelled only waiting[1] is left to follow, whatever order they failed in.
    for (const UITask& task : model->tasks())
        if (task.id != asking) waiting.push_back(task.id);

    model->cancel(waiting[0]);  // waiting behind the open question
    EXPECT_EQ(model->pendingPasswordTaskID(), asking);
    model->cancel(asking);
    EXPECT_EQ(model->pendingPasswordTaskID(), waiting[1]);
    model->submitPassword("wrong");
    const std::size_t last = std::size_t(model->indexOf(waiting[1]));
    ASSERT_TRUE(askedFor(last));  // its second question
    // Only this row's own wrong answer counts; the two rows cancelled before it add nothing.
    EXPECT_EQ(model->passwordAttempts(), 1);
    // Unlike in the preview, cancelling the question here cancels the row as well.
    model->cancelPasswordPrompt();
    EXPECT_EQ(status(last), Status::cancelled);
    EXPECT_FALSE(model->pendingPasswordRequest());
    EXPECT_EQ(model->passwordAttempts(), 0);
    EXPECT_FALSE(model->hasActiveTasks());
}

struct Conflicts : Questions {
    void SetUp() override {
        Questions::SetUp();
        settings->setConflictPolicy(AppSettings::ConflictPolicy::ask);
        // The folders that a.zip, b.zip and c.zip would be extracted to exist already, so with the
        // policy set to ask each of these rows starts with a conflict.
        fs::create_directory(dir / "a");
        fs::create_directory(dir / "b");
        fs::create_directory(dir / "c");
    }
};

TEST_F(Conflicts, AreAskedInTurnAndEachRowKeepsItsAnswer) {
    make();
    model->extractArchives({archive("a.zip"), archive("b.zip")});
    // Checked without waiting: the first question is open when extractArchives() returns, and the
    // second row waits its turn.
    ASSERT_TRUE(model->conflict());
    EXPECT_EQ(model->conflict()->taskID, row(0).id);
    EXPECT_EQ(model->conflict()->source, dir / "a.zip");
    EXPECT_EQ(status(1), Status::waitingForChoice);
    model->resolveConflict(OM::overwrite);
    ASSERT_TRUE(model->conflict());
    EXPECT_EQ(model->conflict()->taskID, row(1).id);
    model->resolveConflict(OM::skip);
    EXPECT_FALSE(model->conflict());
    ASSERT_TRUE(waitFor(0, Status::done));
    ASSERT_TRUE(waitFor(1, Status::done));
    // Keyed by archive name, so the check does not depend on which run reached the engine first.
    std::map<fs::path, OM> modes;
    for (const auto& request : taken()) modes[request.sourceURL.filename()] = request.overwriteMode;
    EXPECT_EQ(modes, (std::map<fs::path, OM>{{"a.zip", OM::overwrite}, {"b.zip", OM::skip}}));
}

TEST_F(Conflicts, CancellingTheAskingRowOpensTheNextQuestion) {
    make();
    model->extractArchives({archive("a.zip"), archive("b.zip"), archive("c.zip")});
    // The waiting row goes first, so cancelling the asking row has to pass over row 1 and open the
    // question of row 2.
    model->cancel(row(1).id);  // waiting its turn
    model->cancel(row(0).id);  // asking
    ASSERT_TRUE(model->conflict());
    EXPECT_EQ(model->conflict()->taskID, row(2).id);
    model->resolveConflict(OM::rename);
    ASSERT_TRUE(waitFor(2, Status::done));
    EXPECT_EQ(status(0), Status::cancelled);
    EXPECT_EQ(status(1), Status::cancelled);
    // Only the answered row reached the engine; the other two were cancelled while their conflicts
    // were still unanswered.
    EXPECT_EQ(taken().size(), 1u);
}

}  // namespace
}  // namespace kavo
