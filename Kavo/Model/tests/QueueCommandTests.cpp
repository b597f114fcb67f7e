#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ModelTestSupport.h"
#include "UserTexts.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using Status = UITask::Status;
using Filter = CompressionRequest::CompressionFilter;
using test::Gate;

struct QueueCommands : test::ModelTest {
    // Guards compressions, which the script fills and taken() copies out under the same lock.
    std::mutex mutex;
    std::vector<CompressionRequest> compressions;
    std::shared_ptr<Gate> hold = std::make_shared<Gate>();  // every run waits on it

    void SetUp() override {
        ModelTest::SetUp();
        engine->compressionScript = [this](const CompressionRequest& request, std::stop_token stop,
                                           const CompressionStream::Continuation& c) {
            {
                std::lock_guard lock(mutex);
                compressions.push_back(request);
            }
            c.yield(CompressionProgress::starting());
            // A false result is the way out for a stopped run: the script returns without a
            // completed event, so a cancelled run does not pass for a finished one.
            if (!hold->wait(stop)) return;
            c.yield(CompressionProgress::progress(5, 10));
            c.yield(CompressionProgress::completed());
        };
        engine->extractionScript = [this](const ExtractionRequest&, std::stop_token stop,
                                          const ExtractionStream::Continuation& c) {
            c.yield(ExtractionProgress::starting(1));
            if (!hold->wait(stop)) return;
            test::succeed(c);
        };
        // Real files, because the checks made before compressing depend on whether an item is a
        // file, a folder or missing.
        test::writeFile(dir / "docs/a.txt", "alpha");
        test::writeFile(dir / "docs/b.txt", "beta");
    }
    std::vector<CompressionRequest> taken() {
        std::lock_guard lock(mutex);
        return compressions;
    }
};

TEST_F(QueueCommands, ACompressionTakesAFreeNameAndEndsDone) {
    make();
    // Two names are taken on disk: Archive.zip is asked for, Archive 2.zip is the next candidate,
    // and so the row gets Archive 3.zip.
    test::writeFile(dir / "Archive.zip", "");
    test::writeFile(dir / "Archive 2.zip", "");
    model->compress({dir / "docs"}, FormatType::zip, Filter::none, 6, QString("secret"), dir / "Archive.zip");
    ASSERT_EQ(model->tasks().size(), 1u);
    EXPECT_EQ(row(0).kind, UITask::Kind::compress);
    EXPECT_EQ(row(0).label, "Archive 3.zip");
    EXPECT_EQ(row(0).outputURL, dir / "Archive 3.zip");
    hold->open();
    ASSERT_TRUE(waitFor(0, Status::done));
    const CompressionRequest request = taken().at(0);
    EXPECT_EQ(request.destinationURL, dir / "Archive 3.zip");
    EXPECT_EQ(request.password, "secret");
    // compress() takes no such argument, so the model itself has to fill this in.
    EXPECT_TRUE(request.skipJunkFiles);
    // Time for the notice and the reveal to arrive, and for a second one to show itself if there
    // were any.
    test::settle();
    EXPECT_EQ(notifier.posted, (std::vector<std::pair<QString, bool>>{{"Archive 3.zip", true}}));
    EXPECT_EQ(files.revealed, std::vector<fs::path>{dir / "Archive 3.zip"});
}

// Neither has written anything yet, so the file system alone would give both one name.
TEST_F(QueueCommands, TwoCompressionsQueuedTogetherGetTwoNames) {
    make();
    model->compress({dir / "docs"}, FormatType::zip, Filter::none, 6, std::nullopt, dir / "docs.zip");
    model->compress({dir / "docs/a.txt"}, FormatType::zip, Filter::none, 6, std::nullopt, dir / "docs.zip");
    // The gate is still closed and no docs.zip exists on disk, so the second name can only come
    // from looking at the first row's output.
    EXPECT_EQ(row(0).outputURL, dir / "docs.zip");
    EXPECT_EQ(row(1).outputURL, dir / "docs 2.zip");
}

// Despite the name, rows without a text describe requests that must be accepted.
struct Refused {
    const char* name;
    FormatType format;
    Filter filter;
    // Relative to the test's folder; a name need not exist there, as in XzOfNothing.
    std::vector<const char*> items;
    std::optional<QString> password;
    const char* text;  // nothing: the request goes to the engine
};
void PrintTo(const Refused& row, std::ostream* os) { *os << row.name; }

class CompressionChecks : public QueueCommands, public ::testing::WithParamInterface<Refused> {};

// The engines would drop the password silently, or 7zz would fail as if the input were damaged.
TEST_P(CompressionChecks, HappenBeforeTheRequestIsSent) {
    make();
    std::vector<fs::path> items;
    for (const char* item : GetParam().items) items.push_back(dir / item);
    model->compress(items, GetParam().format, GetParam().filter, 6, GetParam().password, dir / "out");
    if (GetParam().text) {
        // Read straight after compress(), so the refusal has to happen within that call.
        EXPECT_EQ(row(0).state, UITask::State::failed(QString::fromUtf8(GetParam().text)));
        // Gives a request that was sent anyway time to reach the engine, and a notice time to be
        // posted, before both are checked to be absent.
        test::settle();
        EXPECT_TRUE(engine->calls().empty());
        EXPECT_TRUE(notifier.posted.empty());
    } else {
        // An accepted request blocks on the gate like any other run and cannot reach done until it
        // is opened.
        hold->open();
        ASSERT_TRUE(waitFor(0, Status::done));
    }
}

// Two rules are covered. A password is accepted for zip and 7z but refused for gzip, xz and a tar
// with the gzip filter. The bare gzip, bzip2 and xz formats need exactly one existing file, so two
// files, a folder and a missing path get the same text, while a tar with the xz filter takes two
// items.
INSTANTIATE_TEST_SUITE_P(QueueCommands, CompressionChecks, ::testing::Values(
    Refused{"ZipWithPassword", FormatType::zip, Filter::none, {"docs"}, QString("pw"), nullptr},
    Refused{"SevenZWithPassword", FormatType::sevenZ, Filter::none, {"docs"}, QString("pw"), nullptr},
    Refused{"TarGzWithPassword", FormatType::tar, Filter::gzip, {"docs"}, QString("pw"), texts::formatCannotEncrypt},
    Refused{"GzipWithPassword", FormatType::gzip, Filter::none, {"docs/a.txt"}, QString("pw"), texts::formatCannotEncrypt},
    Refused{"XzWithPassword", FormatType::xz, Filter::none, {"docs/a.txt"}, QString("pw"), texts::formatCannotEncrypt},
    Refused{"EmptyPasswordIsNone", FormatType::tar, Filter::none, {"docs"}, QString(""), nullptr},
    Refused{"GzipOfOneFile", FormatType::gzip, Filter::none, {"docs/a.txt"}, std::nullopt, nullptr},
    Refused{"GzipOfTwoFiles", FormatType::gzip, Filter::none, {"docs/a.txt", "docs/b.txt"}, std::nullopt, texts::formatNeedsOneFile},
    Refused{"Bzip2OfAFolder", FormatType::bzip2, Filter::none, {"docs"}, std::nullopt, texts::formatNeedsOneFile},
    Refused{"XzOfNothing", FormatType::xz, Filter::none, {"missing"}, std::nullopt, texts::formatNeedsOneFile},
    Refused{"TarOfTwoItems", FormatType::tar, Filter::xz, {"docs/a.txt", "docs/b.txt"}, std::nullopt, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueueCommands, OnlyFinishedRowsAreRemoved) {
    make();
    model->extractArchives({archive("a.zip"), archive("b.zip")});
    model->compress({dir / "docs"}, FormatType::zip, Filter::none, 6, std::nullopt, dir / "docs.zip");
    ASSERT_TRUE(waitFor(0, Status::running));
    // Row 0 is running and the others have not ended, so neither this call nor clearFinished() may
    // remove anything.
    model->removeTask(row(0).id);
    model->clearFinished();
    EXPECT_EQ(model->tasks().size(), 3u);
    model->retry(row(2).id);  // compressions are never retried
    model->cancel(row(0).id);
    // Allowed now: a cancelled row counts as finished as soon as cancel() returns, without waiting
    // for its run to stop.
    model->removeTask(row(0).id);
    ASSERT_EQ(model->tasks().size(), 2u);
    EXPECT_EQ(row(0).label, "b.zip");
    model->cancelAll();
    EXPECT_FALSE(model->hasActiveTasks());
    // Removing row 0 has moved the compression from index 2 to 1. It is cancelled by now, a state
    // from which an extraction could be retried, and must stay as it is.
    model->retry(row(1).id);
    EXPECT_EQ(status(1), Status::cancelled);
    model->clearFinished();
    EXPECT_TRUE(model->tasks().empty());
}

TEST_F(QueueCommands, RemovingTheSelectedRowEmptiesThePreview) {
    engine->listScript = [](const fs::path&, const std::optional<std::string>&) {
        ArchiveEntry entry;
        entry.path = "a.txt";
        return std::vector<ArchiveEntry>{entry};
    };
    make();
    hold->open();
    model->extractArchives({archive("a.zip")});
    ASSERT_TRUE(waitFor(0, Status::done));
    model->setSelectedTaskID(row(0).id);
    // The preview shows the row's source archive, which is how removing the row comes to concern
    // the preview.
    model->loadPreview(dir / "a.zip");
    ASSERT_TRUE(test::runUntil([&] { return model->previewEntries().size() == 1; }));
    model->removeTask(model->tasks().at(0).id);
    EXPECT_FALSE(model->selectedTaskID());
    EXPECT_FALSE(model->previewURL());
    EXPECT_TRUE(model->previewEntries().empty());
    EXPECT_FALSE(model->previewLoading());
}

// A failed row's folder may have been given to another row while it waited for its retry.
TEST_F(QueueCommands, ARetryDoesNotShareAFolderAnotherRowWillCreate) {
    make();
    model->extractArchives({archive("photos.zip")});
    // Cancelling gives up the claim on "photos", so photos.rar gets that folder although the row
    // of photos.zip is still in the list.
    model->cancel(row(0).id);
    model->extractArchives({archive("photos.rar")});
    EXPECT_EQ(row(1).outputURL, dir / "photos");
    model->retry(row(0).id);
    EXPECT_EQ(row(0).outputURL, dir / "photos 2");
    // The retry chooses its folder anew. Neither folder exists on disk yet; "photos" is ruled out
    // by row 1 alone.
    hold->open();
    ASSERT_TRUE(waitFor(0, Status::done));
    ASSERT_TRUE(waitFor(1, Status::done));
}

// The run that was cancelled ends later than the retry starts; its record belongs to it alone.
TEST_F(QueueCommands, ARetriedRowIgnoresItsOldRun) {
    // Shared and captured by copy, because the engine keeps the script after this function's
    // locals are gone.
    auto stubborn = std::make_shared<Gate>();
    auto runs = std::make_shared<std::atomic<int>>(0);
    engine->extractionScript = [stubborn, runs, hold = hold](const ExtractionRequest&, std::stop_token stop,
                                                            const ExtractionStream::Continuation& c) {
        // The counter returns its old value, so only the first run sees 0 and takes the stubborn
        // path; the retry sees 1 and behaves normally.
        if ((*runs)++ == 0) {
            c.yield(ExtractionProgress::starting(1));
            stubborn->wait();  // ignores the stop until the test lets it go
            throw ArchiveError::ioError("old run");
        }
        c.yield(ExtractionProgress::starting(1));
        if (!hold->wait(stop)) return;
        test::succeed(c);
    };
    make();
    model->extractArchives({archive("a.zip")});
    // The first run must be inside the script before the cancel, or the retry could be the one
    // that takes the stubborn path.
    ASSERT_TRUE(test::runUntil([&] { return runs->load() == 1; }));
    model->cancel(row(0).id);
    model->retry(row(0).id);
    ASSERT_TRUE(waitFor(0, Status::running));
    // Taken after the cancel and the retry, so the final check covers the old run's late error and
    // the new run's end: only the latter may add a notice.
    const int before = int(notifier.posted.size());
    stubborn->open();
    test::settle();
    // The old run has thrown by now, but the new one is still held by the gate, so any other
    // status would have come from the old run.
    EXPECT_EQ(status(0), Status::running);
    hold->open();
    ASSERT_TRUE(waitFor(0, Status::done));
    EXPECT_EQ(int(notifier.posted.size()), before + 1);
}

TEST_F(QueueCommands, RevealAndOpenFolderAskTheFileManager) {
    make();
    hold->open();
    model->extractArchives({archive("a.zip")});
    ASSERT_TRUE(waitFor(0, Status::done));
    // Drops whatever the end of the run itself had shown, so that only the explicit calls below
    // are counted.
    files.revealed.clear();
    model->revealOutput(row(0).id);
    EXPECT_TRUE(files.revealed.empty());  // the folder was never made by the scripted engine
    fs::create_directory(dir / "a");
    model->revealOutput(row(0).id);
    model->openContainingFolder(row(0).id);
    EXPECT_EQ(files.revealed, std::vector<fs::path>{dir / "a"});
    // The archive's path is handed over here, not the output folder as for revealOutput().
    EXPECT_EQ(files.opened, std::vector<fs::path>{dir / "a.zip"});
}

}  // namespace
}  // namespace kavo
