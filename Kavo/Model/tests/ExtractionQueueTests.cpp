/*
 * Drives the model's extraction queue over a scripted engine whose runs can be held at a gate per
 * archive, so a test decides which runs are still active when it looks at the rows. Runs happen on
 * the engine's threads while rows change in the event loop: tests wait for a status, then call
 * settle() before claiming that nothing more arrived. Settings and replacement scripts are put in
 * place before make(), and gates before extractArchives(). The last test exercises the event
 * buffer by itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "ModelTestSupport.h"
#include "RowEvents.h"
#include "UserTexts.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using test::Gate;
using Status = UITask::Status;
using Mode = AppSettings::DestinationMode;
using Policy = AppSettings::ConflictPolicy;

struct ExtractionQueue : test::ModelTest {
    // Guards requests and gates: the script uses them on the engine's threads while the test
    // thread adds gates or copies the requests.
    std::mutex mutex;
    // In the order the runs began, which need not be the order of the rows.
    std::vector<ExtractionRequest> requests;
    std::map<std::string, std::shared_ptr<Gate>> gates;  // archive name -> gate its run waits on

    void SetUp() override {
        ModelTest::SetUp();
        engine->extractionScript = [this](const ExtractionRequest& request, std::stop_token stop,
                                          const ExtractionStream::Continuation& c) {
            // Copied out of the map so that the wait below happens with the mutex released.
            // Waiting under the lock would block the other run as well as gate() and taken() in
            // the test.
            std::shared_ptr<Gate> gate;
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
                auto found = gates.find(request.sourceURL.filename().native());
                if (found != gates.end()) gate = found->second;
            }
            // Sent ahead of the wait, so the model hears from a held run before it blocks. An
            // ungated run therefore yields starting twice, since succeed() begins with one too.
            c.yield(ExtractionProgress::starting(1));
            // A wait that returns false ends the run early, with no completed event.
            if (gate && !gate->wait(stop)) return;
            test::succeed(c);
        };
    }
    std::shared_ptr<Gate> gate(const std::string& name) {
        std::lock_guard lock(mutex);
        // Call this before the extraction: the script looks its gate up once, when the run begins.
        // A second call for the same name replaces the gate for later runs and leaves a run
        // already waiting on the old one.
        return gates[name] = std::make_shared<Gate>();
    }
    std::vector<ExtractionRequest> taken() {
        std::lock_guard lock(mutex);
        return requests;
    }
};

TEST_F(ExtractionQueue, ARunEndsDoneAndAnnouncesAndRevealsOnce) {
    make();
    const fs::path zip = archive("photos.zip");
    model->extractArchives({zip});
    ASSERT_EQ(model->tasks().size(), 1u);
    EXPECT_EQ(row(0).label, "photos.zip");
    EXPECT_EQ(row(0).outputURL, dir / "photos");
    ASSERT_TRUE(waitFor(0, Status::done));
    // Gives a second announcement or reveal the chance to arrive before the counts are checked.
    test::settle();
    EXPECT_DOUBLE_EQ(row(0).fraction, 1.0);
    EXPECT_FALSE(row(0).currentEntry);
    // Both the completed event and the final record lead to done; one announcement.
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0], std::pair(QString("photos.zip"), true));
    EXPECT_EQ(files.revealed, std::vector<fs::path>{dir / "photos"});
    EXPECT_FALSE(model->hasActiveTasks());
}

TEST_F(ExtractionQueue, EffectsFollowTheSettings) {
    settings->setNotifyOnFinish(false);
    settings->setRevealInFinder(false);
    make();
    model->extractArchives({archive("a.zip")});
    ASSERT_TRUE(waitFor(0, Status::done));
    test::settle();
    EXPECT_TRUE(notifier.posted.empty());
    EXPECT_TRUE(files.revealed.empty());
}

TEST_F(ExtractionQueue, TheSameArchiveIsQueuedOnceWhileItsRowIsActive) {
    make();
    // Keeps the first row active; a finished row would no longer hold back a duplicate.
    auto running = gate("a.zip");
    const fs::path zip = archive("a.zip");
    fs::create_directory(dir / "sub");
    // Three spellings of one file: both "." and "sub/.." lead back to dir/a.zip, so the duplicate
    // check cannot compare the raw path text. One row must come out of the three.
    model->extractArchives({zip, dir / "." / "a.zip", dir / "sub/../a.zip"});
    EXPECT_EQ(model->tasks().size(), 1u);
    running->open();
    ASSERT_TRUE(waitFor(0, Status::done));
    model->extractArchives({zip});  // a finished row blocks nothing
    EXPECT_EQ(model->tasks().size(), 2u);
}

// Two archives of one name side by side would extract into one new folder and roll back
// each other's files; the second gets a folder of its own.
TEST_F(ExtractionQueue, ActiveExtractionsNeverShareANewFolder) {
    make();
    auto first = gate("photos.zip");
    model->extractArchives({archive("photos.zip"), archive("photos.rar")});
    ASSERT_EQ(model->tasks().size(), 2u);
    EXPECT_EQ(row(0).outputURL, dir / "photos");
    // The script creates no folder itself, so the number does not come from files an earlier run
    // has written; the second row has to take account of the first row's destination.
    EXPECT_EQ(row(1).outputURL, dir / "photos 2");
    first->open();
    ASSERT_TRUE(waitFor(0, Status::done));
    ASSERT_TRUE(waitFor(1, Status::done));
}

TEST_F(ExtractionQueue, AnExistingFolderIsSharedAsBefore) {
    settings->setDestinationMode(Mode::sameFolder);
    make();
    auto first = gate("photos.zip");
    model->extractArchives({archive("photos.zip"), archive("photos.rar")});
    // Here the destination is the archives' own folder, which already exists, so both rows get it
    // without a number although the two archives share a stem.
    EXPECT_EQ(row(0).outputURL, dir.path());
    EXPECT_EQ(row(1).outputURL, dir.path());
    first->open();
    ASSERT_TRUE(waitFor(1, Status::done));
}

TEST_F(ExtractionQueue, AnArchiveWithoutExtensionIsNotItsOwnDestination) {
    make();
    model->extractArchives({archive("notes")});
    // Dropping the extension of "notes" leaves "notes", which is the archive file itself, so the
    // folder takes the next name.
    EXPECT_EQ(row(0).outputURL, dir / "notes 2");
    ASSERT_TRUE(waitFor(0, Status::done));
    EXPECT_EQ(taken().at(0).destinationURL, dir / "notes 2");
}

TEST_F(ExtractionQueue, APathThatIsNotUtf8FailsAtOnce) {
    make();
    const fs::path gbk = archive("\xb1\xa8\xb8\xe6.zip");  // "报告" in GBK
    model->extractArchives({gbk});
    ASSERT_EQ(model->tasks().size(), 1u);
    EXPECT_EQ(row(0).state, UITask::State::failed(QString::fromUtf8(texts::pathNotUtf8)));
    // None of the four bytes forms valid UTF-8, so each becomes one replacement character, while
    // the ASCII ".zip" survives.
    EXPECT_EQ(row(0).label, "\uFFFD\uFFFD\uFFFD\uFFFD.zip");
    // A retry cannot mend the path, so the row has to stay failed and the engine must still see no
    // call.
    model->retry(row(0).id);
    EXPECT_EQ(status(0), Status::failed);
    test::settle();
    EXPECT_TRUE(engine->calls().empty());
}

struct ConflictCase {
    const char* name;
    Policy policy;
    // Passed to extractArchives as its destination mode; nullopt leaves that to the settings.
    std::optional<Mode> override;
    bool folderExists;
    bool asks;
    ExtractionRequest::OverwriteMode mode;  // of the request when it does not ask
};
void PrintTo(const ConflictCase& row, std::ostream* os) { *os << row.name; }

// Joins the queue's fixture with the table, so the test body has both the model helpers and
// GetParam().
class ConflictPolicies : public ExtractionQueue, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(ConflictPolicies, AskOnlyWhenANewFolderExists) {
    const ConflictCase& c = GetParam();
    settings->setConflictPolicy(c.policy);
    make();
    if (c.folderExists) fs::create_directory(dir / "photos");
    model->extractArchives({archive("photos.zip")}, c.override);
    if (c.asks) {
        // Read without waiting: the question must already be up when extractArchives returns.
        EXPECT_EQ(status(0), Status::waitingForChoice);
        ASSERT_TRUE(model->conflict());
        EXPECT_EQ(model->conflict()->destination, dir / "photos");
        EXPECT_TRUE(model->hasActiveTasks());
        // The row is left unanswered, so TearDown also destroys a model with a choice still open.
        return;
    }
    EXPECT_FALSE(model->conflict());
    ASSERT_TRUE(waitFor(0, Status::done));
    EXPECT_EQ(taken().at(0).overwriteMode, c.mode);
}

using OM = ExtractionRequest::OverwriteMode;
// Policy::ask sends rename when there is nothing to ask: both ask rows that do not stop for a
// question expect OM::rename. In AskIntoTheArchivesFolder the photos folder exists but is not the
// destination, so it raises no conflict. The mode of the first row is never compared, as the test
// returns once the question is seen.
INSTANTIATE_TEST_SUITE_P(ExtractionQueue, ConflictPolicies, ::testing::Values(
    ConflictCase{"AskWithTheFolderThere", Policy::ask, std::nullopt, true, true, OM::rename},
    ConflictCase{"AskWithoutTheFolder", Policy::ask, std::nullopt, false, false, OM::rename},
    ConflictCase{"AskIntoTheArchivesFolder", Policy::ask, Mode::sameFolder, true, false, OM::rename},
    ConflictCase{"Rename", Policy::rename, std::nullopt, true, false, OM::rename},
    ConflictCase{"Overwrite", Policy::overwrite, std::nullopt, true, false, OM::overwrite},
    ConflictCase{"Skip", Policy::skip, std::nullopt, true, false, OM::skip}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractionQueue, TwoRunAtATimeAndTheThirdWaitsForASlot) {
    make();
    auto a = gate("a.zip");
    auto b = gate("b.zip");
    model->extractArchives({archive("a.zip"), archive("b.zip"), archive("c.zip")});
    ASSERT_TRUE(waitFor(0, Status::running));
    ASSERT_TRUE(waitFor(1, Status::running));
    // Thirty seconds pass on the manual clock with both slots held, to show that time alone does
    // not let the third row in.
    clock.advance(std::chrono::seconds(30));
    test::settle();
    EXPECT_EQ(status(2), Status::queued);
    a->open();
    // The b.zip run is still held here, so the slot that c.zip used must be the one a.zip gave up.
    ASSERT_TRUE(waitFor(2, Status::done));
    b->open();
    ASSERT_TRUE(waitFor(1, Status::done));
}

// The task manager still calls the engine for a job cancelled while it waited; the model
// keeps such a job away from the engine, so an overwrite never starts after its cancel.
TEST_F(ExtractionQueue, ARowCancelledWhileQueuedNeverReachesTheEngine) {
    // With a single slot held by a.zip, the other two rows are sure to be queued when the cancel
    // comes.
    make(1);
    auto a = gate("a.zip");
    model->extractArchives({archive("a.zip"), archive("b.zip"), archive("c.zip")});
    ASSERT_TRUE(waitFor(0, Status::running));
    model->cancel(row(1).id);
    a->open();
    ASSERT_TRUE(waitFor(2, Status::done));  // its slot came after the cancelled row's
    EXPECT_EQ(status(1), Status::cancelled);
    EXPECT_EQ(engine->calls(), (std::vector<std::string>{"extract a.zip", "extract c.zip"}));
}

TEST_F(ExtractionQueue, FailuresShowTheUserText) {
    // Replaces the fixture's script before any run starts. The exception leaves the script after
    // one event, so the failure reaches the model as the end of the stream.
    engine->extractionScript = [](const ExtractionRequest&, std::stop_token, const ExtractionStream::Continuation& c) {
        c.yield(ExtractionProgress::starting(1));
        throw ArchiveError::corruptArchive();
    };
    make();
    model->extractArchives({archive("a.zip")});
    ASSERT_TRUE(waitFor(0, Status::failed));
    EXPECT_EQ(row(0).state.failureText, QString::fromStdString(ArchiveError::corruptArchive().userMessage()));
    test::settle();
    // Failures are announced as well, once, with the success flag false.
    EXPECT_EQ(notifier.posted, (std::vector<std::pair<QString, bool>>{{"a.zip", false}}));
}

// A late final record (here a failure after the completed event) never changes a done row.
TEST_F(ExtractionQueue, DoneIsFinal) {
    engine->extractionScript = [](const ExtractionRequest&, std::stop_token, const ExtractionStream::Continuation& c) {
        test::succeed(c);
        // Thrown after succeed() has sent the completed event, so the stream ends in an error for
        // a run that already reported success.
        throw ArchiveError::ioError("late");
    };
    make();
    model->extractArchives({archive("a.zip")});
    ASSERT_TRUE(waitFor(0, Status::done));
    ASSERT_TRUE(test::runUntil([&] { return clock.pendingCount() == 0; }));  // the final record stopped the watchdog
    test::settle();
    EXPECT_EQ(status(0), Status::done);
    EXPECT_EQ(notifier.posted, (std::vector<std::pair<QString, bool>>{{"a.zip", true}}));
}

// A flood of entry events reaches the row with its last values, and the final record after it.
TEST_F(ExtractionQueue, AFloodOfEventsIsGatheredPerRow) {
    constexpr int entries = 100000;
    engine->extractionScript = [](const ExtractionRequest&, std::stop_token, const ExtractionStream::Continuation& c) {
        c.yield(ExtractionProgress::starting(entries));
        for (int i = 0; i < entries; ++i) {
            c.yield(ExtractionProgress::entryStarted("f" + std::to_string(i)));
            c.yield(ExtractionProgress::entryCompleted("f" + std::to_string(i)));
        }
        c.yield(ExtractionProgress::progress(7, 10));
        c.yield(ExtractionProgress::entryStarted("last"));
    };
    make();
    model->extractArchives({archive("big.zip")});
    ASSERT_TRUE(waitFor(0, Status::done));
    // The last progress was 7 of 10 and the script sends no completed event, so the row is done
    // through the final record alone. That keeps 0.7 rather than moving it to 1.0, and the
    // unfinished entry stays named.
    EXPECT_DOUBLE_EQ(row(0).fraction, 0.7);
    EXPECT_EQ(row(0).currentEntry, QString("last"));
}

// What gathers the flood: between the events that change the state only the last entry name
// and progress are kept, and a whole burst costs one hop to the main thread.
TEST(RowEventBuffer, KeepsTheOrderOfStepsAndTheLastValues) {
    RowEventBuffer buffer;
    // True for the first event into an empty buffer is the caller's cue to post one take(). False
    // in the loop below means that a take is already due, so nothing more is posted.
    EXPECT_TRUE(buffer.push(ExtractionProgress::starting(3)));
    for (int i = 0; i < 100000; ++i) {
        EXPECT_FALSE(buffer.push(ExtractionProgress::entryStarted("f" + std::to_string(i))));
        EXPECT_FALSE(buffer.push(ExtractionProgress::progress(i, 100000)));
        EXPECT_FALSE(buffer.push(ExtractionProgress::entryCompleted("f" + std::to_string(i))));
    }
    buffer.push(ExtractionProgress::needsPassword());
    buffer.push(ExtractionProgress::entryStarted("again"));
    buffer.push(ExtractionProgress::completed());
    RowEventBuffer::Batch batch = buffer.take();
    // 1 starting event, 3 times 100000 in the loop and 3 after it: merged events still count.
    EXPECT_EQ(batch.eventCount, 300004u);
    using Step = RowEventBuffer::Step;
    // A segment closes at an event that changes the state: starting, then the flood up to
    // needsPassword, then "again" up to completed.
    ASSERT_EQ(batch.segments.size(), 3u);
    EXPECT_EQ(batch.segments[0].step, Step::starting);
    EXPECT_FALSE(batch.segments[0].progress);
    EXPECT_EQ(batch.segments[1].progress, std::pair(std::int64_t(99999), std::int64_t(100000)));
    // The outer optional is set because the segment saw entry events; the inner one is empty
    // because the last of them was entryCompleted. Segment 2 ends with an entry still open, so
    // both levels are set there.
    EXPECT_EQ(batch.segments[1].currentEntry, std::optional<std::optional<std::string>>(std::optional<std::string>()));
    EXPECT_EQ(batch.segments[1].step, Step::needsPassword);
    EXPECT_EQ(batch.segments[2].currentEntry, std::optional<std::optional<std::string>>("again"));
    EXPECT_EQ(batch.segments[2].step, Step::completed);
    EXPECT_TRUE(buffer.push(CompressionProgress::progress(1, 2)));  // empty again: the next burst posts once more
}

}  // namespace
}  // namespace kavo
