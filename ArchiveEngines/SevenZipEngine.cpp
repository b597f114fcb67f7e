#include "SevenZipEngine.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include "ArchiveOutput.h"
#include "DestinationWriter.h"
#include "LibarchiveEngine.h"
#include "SevenZipCommand.h"
#include "SevenZipFailure.h"
#include "SevenZipListing.h"
#include "SevenZipPathCheck.h"
#include "SevenZipProgress.h"
#include "SevenZipStaging.h"
#include "SevenZipStagingMarks.h"
#include "SevenZipStagingMove.h"
#include "StreamJob.h"
#include "Support/Cancellation.h"
#include "SystemError.h"

#ifndef KAVO_SOURCE_DIR
#define KAVO_SOURCE_DIR ""
#endif

namespace kavo {

namespace fs = std::filesystem;

// One thread per running extraction or compression. Finished threads are joined when the
// next one starts, the rest when the engine goes.
class SevenZipEngine::Workers {
public:
    // Blocks until the remaining tasks have returned. It requests no stop itself; that comes from
    // the streams. Holding the mutex here cannot deadlock, because a running job does not take it.
    ~Workers() {
        std::lock_guard lock(mutex_);
        for (Worker& worker : workers_) worker.thread.join();
    }

    // Runs `task(stop, onEvent)` on a new thread behind a fresh stream; the stream's end, from
    // either side, requests the stop.
    template <class Event, class Task>
    EventStream<Event> stream(Task task) {
        return EventStream<Event>::make([&](const typename EventStream<Event>::Continuation& c) {
            auto stop = std::make_shared<std::stop_source>();
            c.onTermination([stop](StreamTermination) { stop->request_stop(); });
            start([c, stop, task = std::move(task)] {
                runStreamJob(c, [&] { task(stop->get_token(), [&c](Event event) { c.yield(std::move(event)); }); });
            });
        });
    }

private:
    // Sweeps out finished threads and adds the new one under a single lock, so two streams started
    // at once cannot both join the same thread.
    void start(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            // The flag is set after the job has returned, so this join waits just for the thread's
            // last few instructions. A thread still at work is left alone and does not hold up the
            // new one.
            if (it->done->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        // The thread keeps its own reference to the flag, so storing to it stays valid whatever
        // happens to the list node.
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([job = std::move(job), done] {
                                job();
                                done->store(true);
                            }),
                            done});
    }

    // A thread and the flag it raises as its last act. The thread has to be joined before its node
    // is erased, since destroying a joinable std::thread terminates the process.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Worker> workers_;
};

namespace {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    // A sum can overflow only when both numbers have the same sign, so the sign of b tells which
    // end of the range was passed.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// Works on the text alone: links are not resolved and the path need not exist. "/a/b/../c/"
// becomes "/a/c", while "/" stays as it is because it has no relative part.
fs::path standardized(const fs::path& path) {
    fs::path normal = fs::absolute(path).lexically_normal();
    if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();  // a trailing "/"
    return normal;
}

// The first part is the root itself: "/a/b" gives "/", "a", "b". So the result has at least one
// part, and commonParent and relativeNames can compare plain counts.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : standardized(path)) parts.push_back(part.native());
    return parts;
}

// Linux keeps a link to the running program at this path. If it cannot be read the result is
// empty, and locateBinary leaves that candidate out.
fs::path programFolder() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

std::int64_t totalSize(const std::vector<ArchiveEntry>& entries) {
    std::int64_t total = 0;
    for (const ArchiveEntry& entry : entries) total = saturatingAdd(total, std::max<std::int64_t>(entry.size, 0));
    return total;
}

std::int64_t archiveSize(const fs::path& archive) {
    struct stat info {};
    return ::stat(archive.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

void failUnlessSucceeded(const RunResult& result, const ExtractionRequest& request,
                         const std::vector<ArchiveEntry>& entries, const fs::path& archive) {
    if (result.status == 0 && !result.signaled) return;
    // The password decrypts only entries the listing shows as encrypted; with none, a data
    // error is damage, not a wrong password.
    const bool encrypted =
        std::any_of(entries.begin(), entries.end(), [](const ArchiveEntry& entry) { return entry.isEncrypted; });
    throw SevenZipFailure::map(result, request.password.has_value() && encrypted, archive.native());
}

}  // namespace

SevenZipEngine::SevenZipEngine(std::optional<fs::path> binaryURL)
    : resolvedBinaryURL_(binaryURL ? std::move(binaryURL) : defaultBinaryURL()),
      workers_(std::make_unique<Workers>()) {}

// Defined here, where Workers is a complete type, as the unique_ptr needs for deleting it.
// Deleting it waits for the running tasks.
SevenZipEngine::~SevenZipEngine() = default;

// compressTask checks a request against this set before compressCommand picks the type name.
std::set<FormatType> SevenZipEngine::supportedFormats() const {
    return {FormatType::sevenZ, FormatType::gzip, FormatType::bzip2, FormatType::xz};
}

std::optional<fs::path> SevenZipEngine::defaultBinaryURL() {
    return locateBinary(std::getenv("KAVO_7ZZ_PATH"), fs::path(KAVO_SOURCE_DIR), programFolder());
}

std::optional<fs::path> SevenZipEngine::locateBinary(const char* environmentValue, const fs::path& sourceTree,
                                                     const fs::path& folder) {
    // In order of precedence: the environment, the source tree, then the program's own folder. The
    // first executable file wins, so an environment value that names none falls through to the
    // next candidate.
    std::vector<fs::path> candidates;
    if (environmentValue && *environmentValue) candidates.emplace_back(environmentValue);
    if (!sourceTree.empty()) candidates.push_back(sourceTree / "Vendor/bin/7zz");
    if (!folder.empty()) candidates.push_back(folder / "bin/7zz");
    for (const fs::path& candidate : candidates) {
        if (SevenZipProcess::isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// ---- Compression's working folder ----

fs::path SevenZipEngine::commonParent(const std::vector<fs::path>& sources) {
    if (sources.empty()) return fs::temp_directory_path();
    // Starts with the first source and is cut back by each of the others: "/home/u/a.txt" and
    // "/home/u/docs/b" leave "/home/u".
    std::vector<std::string> common = components(sources.front());
    for (std::size_t i = 1; i < sources.size(); ++i) {
        std::vector<std::string> parts = components(sources[i]);
        auto [mismatch, ignored] = std::mismatch(common.begin(), common.end(), parts.begin(), parts.end());
        common.erase(mismatch, common.end());
    }
    for (const fs::path& source : sources) {
        // A source that is itself the common folder would have no name relative to it, so the base
        // moves up one level: "/home/u/docs" alone gives "/home/u". The root has nothing above it
        // and stays.
        if (components(source).size() == common.size()) {
            if (common.size() >= 2) common.pop_back();
            break;
        }
    }
    fs::path base = "/";
    for (std::size_t i = 1; i < common.size(); ++i) base /= common[i];
    return base;
}

std::vector<std::string> SevenZipEngine::relativeNames(const std::vector<fs::path>& sources, const fs::path& base) {
    // The number of leading parts to drop: with the base "/home/u" it is 3, and "/home/u/docs/b"
    // becomes "docs/b".
    const std::size_t n = components(base).size();
    std::vector<std::string> names;
    for (const fs::path& source : sources) {
        std::vector<std::string> parts = components(source);
        // A source no deeper than the base goes by its last part, or by "." when it is the root.
        if (parts.size() <= n) {
            std::string last = standardized(source).filename().native();
            names.push_back(last.empty() ? "." : last);
            continue;
        }
        std::string name;
        for (std::size_t i = n; i < parts.size(); ++i) {
            if (i > n) name += '/';
            name += parts[i];
        }
        names.push_back(std::move(name));
    }
    return names;
}

// ---- Operations ----

std::vector<ArchiveEntry> SevenZipEngine::list(const fs::path& url, const std::optional<std::string>& password,
                                               std::stop_token stop) {
    std::error_code error;
    if (!fs::exists(url, error)) throw ArchiveError::fileNotFound(url);
    SevenZipCommand command = SevenZipCommand::list(url.native(), password);
    SevenZipProcess::Options options;
    options.input = command.input;
    options.collectStdout = true;
    RunResult result = SevenZipProcess::run(resolvedBinaryURL_, command.arguments, options, stop);
    // The program may trap the termination and exit normally: our own token decides.
    if (stop.stop_requested()) throw CancellationError();
    if (result.status == 0 && !result.signaled) return SevenZipListing::parse(result.stdoutText);
    throw SevenZipFailure::map(result, password.has_value(), url.native());
}


ExtractionStream SevenZipEngine::extract(const ExtractionRequest& request) {
    // The task gets its own copy of the request, so the caller's may go at once. The engine is
    // held as a bare pointer and has to last until the task returns.
    return workers_->stream<ExtractionProgress>([this, request](std::stop_token stop, const auto& onEvent) {
        extractTask(request, stop, onEvent);
    });
}

// Failures, even an unsupported format, arrive through the stream and are not thrown from this
// call.
CompressionStream SevenZipEngine::compress(const CompressionRequest& request) {
    return workers_->stream<CompressionProgress>([this, request](std::stop_token stop, const auto& onEvent) {
        compressTask(request, stop, onEvent);
    });
}

RunResult SevenZipEngine::runExtraction(const ExtractionRequest& request, const fs::path& folder,
                                        std::stop_token stop,
                                        const std::function<void(std::string_view)>& onText) const {
    const SevenZipCommand command = SevenZipCommand::extract(fs::absolute(request.sourceURL).native(), request.overwriteMode,
                                           request.password);
    SevenZipProcess::Options options;
    options.workingDirectory = folder;
    options.input = command.input;
    options.segmenting = SevenZipProcess::Segmenting::progress;
    options.onSegment = onText;
    options.onPending = onText;
    return SevenZipProcess::run(resolvedBinaryURL_, command.arguments, options, stop);
}

void SevenZipEngine::extractTask(const ExtractionRequest& request, std::stop_token stop,
                                 const std::function<void(ExtractionProgress)>& onEvent) {
    const fs::path archive = fs::absolute(request.sourceURL);
    const fs::path destination = fs::absolute(request.destinationURL);
    std::error_code error;
    if (!fs::exists(request.sourceURL, error)) throw ArchiveError::fileNotFound(request.sourceURL);

    // 7zz extracts into a private folder while the listing and its path check run beside it:
    // the listing no longer delays the extraction, and nothing is moved into the destination
    // before both have ended well.
    SevenZipStaging staging;
    if (!SevenZipStaging::make(destination, staging)) {
        // No folder on the way can hold it: the listing's refusals come first, as always, then
        // the destination's own failure.
        const int makeError = errno;
        SevenZipPathCheck::refuseUnsafe(list(request.sourceURL, request.password, stop), destination);
        if (stop.stop_requested()) throw CancellationError();
        DestinationWriter writer(destination, request.overwriteMode);
        writer.rollback();
        SystemError::throwOperation(makeError, "mkdir", destination);
    }

    // The extraction stops for the request's stop and for a listing that failed or refused.
    std::stop_source extractionStop;
    std::stop_source listingStop;
    std::stop_callback forwardStop(stop, [&] {
        extractionStop.request_stop();
        listingStop.request_stop();
    });
    std::vector<ArchiveEntry> entries;
    std::exception_ptr listingFailure;
    std::atomic<bool> listed = false;
    std::thread lister([&] {
        try {
            entries = list(request.sourceURL, request.password, listingStop.get_token());
            SevenZipPathCheck::refuseUnsafe(entries, destination);
        } catch (...) {
            listingFailure = std::current_exception();
            extractionStop.request_stop();
        }
        listed.store(true, std::memory_order_release);
    });
    bool joined = false;
    auto joinLister = [&] {
        if (joined) return;
        joined = true;
        lister.join();
    };

    // Until the listing has the totals, progress carries 7zz's percentage of the archive's own
    // size: the fraction is right from the first second, and `starting` with the real totals
    // follows once the listing is through.
    auto report = [&](std::int64_t done, std::int64_t total) { onEvent(ExtractionProgress::progress(done, total)); };
    SevenZipProgress estimate(archiveSize(archive));
    std::optional<SevenZipProgress> progress;
    std::optional<std::int64_t> lastPercent;
    auto announce = [&] {
        if (progress || listingFailure) return;
        onEvent(ExtractionProgress::starting(static_cast<std::int64_t>(entries.size())));
        progress.emplace(totalSize(entries));
        if (lastPercent) progress->feedPercent(*lastPercent, report);
    };
    // Entries count as completed as 7zz gets past them (their data is handed over, as with
    // the other engines; a later failure still fails the run), so that their events travel
    // while 7zz works instead of all at the end.
    std::size_t completed = 0;
    auto completeUpTo = [&](std::size_t count) {
        for (count = std::min(count, entries.size()); completed < count; ++completed)
            onEvent(ExtractionProgress::entryCompleted(entries[completed].path));
    };
    try {
        const RunResult result =
            runExtraction(request, staging.path(), extractionStop.get_token(), [&](std::string_view text) {
                if (!progress && listed.load(std::memory_order_acquire)) announce();
                if (std::optional<std::int64_t> percent = SevenZipProgress::percentPrefix(text)) {
                    lastPercent = percent;
                    (progress ? *progress : estimate).feedPercent(*percent, report);
                }
                if (!progress) return;
                if (std::optional<std::int64_t> done = SevenZipProgress::itemsDone(text); done && *done > 0)
                    completeUpTo(static_cast<std::size_t>(*done));
            });
        joinLister();
        if (stop.stop_requested()) throw CancellationError();
        if (listingFailure) std::rethrow_exception(listingFailure);
        // Again for links that appeared in the destination while 7zz ran, so that such a link
        // is refused by the same rule whenever it came.
        SevenZipPathCheck::refuseLinksLeadingOutside(entries, destination);
        announce();
        failUnlessSucceeded(result, request, entries, archive);

        DestinationWriter writer(destination, request.overwriteMode);
        try {
            SevenZipStagingMarks::markAll(staging.path());
            SevenZipStagingMove(writer, stop).moveFolder(staging.fd(), staging.path(), "");
            staging.remove();
        } catch (...) {
            staging.remove();
            writer.rollback();
            throw;
        }
    } catch (...) {
        listingStop.request_stop();
        joinLister();
        throw;
    }
    completeUpTo(entries.size());
    onEvent(ExtractionProgress::completed());
}

void SevenZipEngine::compressTask(const CompressionRequest& request, std::stop_token stop,
                                  const std::function<void(CompressionProgress)>& onEvent) {
    if (!supportedFormats().count(request.format)) throw ArchiveError::unsupportedFormat(request.format);
    for (const fs::path& source : request.sourceURLs) {
        std::error_code error;
        if (!fs::exists(source, error)) throw ArchiveError::fileNotFound(source);
    }
    onEvent(CompressionProgress::starting());

    const fs::path base = commonParent(request.sourceURLs);
    const std::vector<std::string> names = relativeNames(request.sourceURLs, base);
    ArchiveOutput output(request.destinationURL);
    const std::string destination = output.path().native();
    const SevenZipCommand command = SevenZipCommand::compress(request, destination, names);

    std::int64_t totalBytes = 0;
    for (const fs::path& source : request.sourceURLs)
        totalBytes = saturatingAdd(totalBytes, LibarchiveEngine::treeSize(source, false));
    SevenZipProgress gate(totalBytes);

    SevenZipProcess::Options options;
    options.workingDirectory = base;
    options.input = command.input;
    options.segmenting = SevenZipProcess::Segmenting::progress;
    options.onSegment = [&](std::string_view segment) {
        gate.feed(segment, [&](std::int64_t done, std::int64_t total) {
            onEvent(CompressionProgress::progress(done, total));
        });
    };
    options.onPending = options.onSegment;
    RunResult result = SevenZipProcess::run(resolvedBinaryURL_, command.arguments, options, stop);
    if (stop.stop_requested()) throw CancellationError();
    if (result.status != 0 || result.signaled)
        throw SevenZipFailure::map(result, request.password.has_value(), destination);
    output.commit();
    onEvent(CompressionProgress::completed());
}

}  // namespace kavo
