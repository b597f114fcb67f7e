#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <limits>

#include "CancelFlag.h"
#include "ChunkWriter.h"
#include "DestinationWriter.h"
#include "ExtractionGuard.h"
#include "LibarchiveEngine.h"
#include "LibarchiveSupport.h"
#include "Support/Cancellation.h"
#include "Support/FreeName.h"
#include "Support/Utf8.h"
#include "SystemError.h"

namespace kavo {

namespace fs = std::filesystem;

void LibarchiveEngine::countEntry(ScanResult& result, struct archive_entry* entry, bool skipJunk) {
    if (!entry) return;
    const char* name = archive_entry_pathname(entry);
    if (skipJunk && name && isJunkPath(name)) return;
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR || type == AE_IFLNK) return;
    ++result.entryCount;
    if (auto size = archive_entry_size(entry); size > 0) result.byteSum += size;
}

LibarchiveEngine::ScanResult LibarchiveEngine::scanRest(struct archive* reader, ScanResult counted, int status,
                                                        bool passwordProvided, bool skipJunk, std::stop_token stop) {
    while (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
        if (stop.stop_requested()) throw CancellationError();
        struct archive_entry* entry = nullptr;
        status = readHeader(reader, &entry);
        if (status == ARCHIVE_OK || status == ARCHIVE_WARN) countEntry(counted, entry, skipJunk);
    }
    if (status != ARCHIVE_EOF) {
        if (stop.stop_requested()) throw CancellationError();
        throw mapError(reader, passwordProvided);
    }
    return counted;
}

std::int64_t LibarchiveEngine::effectiveBombLimit(const fs::path& source) const {
    std::int64_t candidate = 0;
    struct stat info;
    if (::stat(source.c_str(), &info) == 0 && info.st_size > 0) {
        constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
        candidate = info.st_size > most / 1000 ? most : info.st_size * 1000;
    }
    return std::max(candidate, bombLimit_);
}

namespace {

constexpr std::size_t chunkSize = 65536;
constexpr std::int64_t progressStep = 1 << 20;  // keeps a long entry from looking stalled
constexpr std::int64_t smallFile = 1 << 20;     // whole in memory on its way to a writing thread

// Link targets may name only what lies in the link's own folder or below it, as text.
bool linkTargetStaysBelow(std::string target) {
    for (char& c : target) {
        if (c == '\\') c = '/';
    }
    if (!target.empty() && target.front() == '/') return false;
    int depth = 0;
    std::string_view rest = target;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (component == "..") {
            if (--depth < 0) return false;
        } else if (!component.empty() && component != ".") {
            ++depth;
        }
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

// The extraction's events, and the pre-scan's count that `starting` carries and its total
// that progress carries. Where nothing is to decompress, the pre-scan only skips from header
// to header and runs first. The pre-scan of a compressed stream decompresses all of it, so it
// runs beside the extraction and delays nothing: the events go out as they come, `starting`
// follows once the count is known, and until then progress carries a total estimated from
// how far the extraction has read into the archive. Once the pre-scan has failed, its failure
// ends the run.
class EventGate {
public:
    // Estimates the total from the bytes written so far; 0 when it cannot tell.
    using Estimate = std::function<std::int64_t(std::int64_t completedBytes)>;

    // Runs `scan` on a thread of its own when `beside`, else at once; the gate's end waits
    // for the thread.
    template <class Scan>
    EventGate(Scan scan, bool beside, const std::function<void(ExtractionProgress)>& onEvent) : onEvent_(onEvent) {
        if (beside) {
            scan_ = std::async(std::launch::async, [this, scan = std::move(scan)]() mutable {
                struct Done {
                    std::atomic<bool>& flag;
                    ~Done() { flag.store(true, std::memory_order_release); }
                } done{done_};
                // What the scan holds (its reader) goes as soon as it ends, not with the gate.
                auto once = std::move(scan);
                return once();
            });
            return;
        }
        std::promise<LibarchiveEngine::ScanResult> settled;
        try {
            settled.set_value(scan());
        } catch (...) {
            settled.set_exception(std::current_exception());
        }
        scan_ = settled.get_future();
        done_ = true;
    }

    // The pre-scan's failure if it has already ended with one; does not wait.
    std::exception_ptr failureSoFar() { return done_.load(std::memory_order_acquire) ? finishScan() : nullptr; }

    // The run has reached the place of `starting`.
    void open(Estimate estimate) {
        estimate_ = std::move(estimate);
        opened_ = true;
        poll();
    }

    void send(ExtractionProgress event) {
        poll();
        onEvent_(std::move(event));
    }

    void progress(std::int64_t completedBytes) {
        poll();
        const std::int64_t total = result_ ? result_->byteSum : estimate_ ? estimate_(completedBytes) : 0;
        onEvent_(ExtractionProgress::progress(completedBytes, total));
    }

    // Waits for the pre-scan. On success `starting` goes out (once the run has reached its
    // place); on failure the failure is returned, on every call.
    std::exception_ptr finishScan() {
        if (!result_ && !failure_) {
            try {
                result_ = scan_.get();
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
        if (result_ && opened_ && !started_) {
            started_ = true;
            onEvent_(ExtractionProgress::starting(result_->entryCount));
        }
        return failure_;
    }

private:
    void poll() {
        if (started_ || !done_.load(std::memory_order_acquire)) return;
        if (std::exception_ptr failure = finishScan()) std::rethrow_exception(failure);
    }

    const std::function<void(ExtractionProgress)>& onEvent_;
    std::atomic<bool> done_ = false;
    Estimate estimate_;
    std::optional<LibarchiveEngine::ScanResult> result_;
    std::exception_ptr failure_;
    bool opened_ = false;
    bool started_ = false;
    std::future<LibarchiveEngine::ScanResult> scan_;  // last: it waits for the scan before the rest goes
};

// A failure of the pre-scan, as the run reports it.
[[noreturn]] void throwScanFailure(const std::exception_ptr& failure,
                                   const std::function<void(ExtractionProgress)>& onEvent) {
    try {
        std::rethrow_exception(failure);
    } catch (const ArchiveError& error) {
        if (error.kind() == ArchiveError::Kind::passwordRequired) onEvent(ExtractionProgress::needsPassword());
        throw;
    }
}

// One extraction: reads the archive once and hands its entries to the destination writer.
class ExtractionRun {
public:
    ExtractionRun(const ExtractionRequest& request, const CancelFlag& cancel, EventGate& gate, std::int64_t bombLimit)
        : request_(request), cancel_(cancel), gate_(gate), bombLimit_(bombLimit),
          passwordGiven_(request.password.has_value()), buffer_(chunkSize) {}

    void run(ArchiveReader reader) {
        reader_ = std::move(reader);
        struct stat info;
        if (::stat(request_.sourceURL.c_str(), &info) == 0) sourceSize_ = info.st_size;
        writer_.emplace(request_.destinationURL, request_.overwriteMode);

        gate_.open([this](std::int64_t completed) { return estimatedTotal(completed); });
        checkCancel();
        while (true) {
            struct archive_entry* entry = nullptr;
            int status = readHeader(reader_.get(), &entry);
            if (status == ARCHIVE_EOF) break;
            if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
                throw LibarchiveEngine::mapError(reader_.get(), passwordGiven_);
            }
            if (entry) handleEntry(entry);
            checkCancel();
        }
        writer_->finishWrites();
        if (auto failure = gate_.finishScan()) std::rethrow_exception(failure);
        gate_.send(ExtractionProgress::completed());
    }

    void rollback() {
        if (writer_) writer_->rollback();
    }

private:
    // The bytes so far scaled by how much of the archive they came from.
    std::int64_t estimatedTotal(std::int64_t completed) const {
        const std::int64_t read = reader_.fileBytesRead();
        if (read <= 0 || sourceSize_ <= 0 || completed <= 0) return 0;
        const double scaled = double(completed) * double(sourceSize_) / double(read);
        return std::max<std::int64_t>(completed, static_cast<std::int64_t>(scaled));
    }

    void checkCancel() const {
        if (cancel_.isCancelled()) throw CancellationError();
    }

    void handleEntry(struct archive_entry* entry) {
        const char* name = archive_entry_pathname(entry);
        if (!name) return;
        if (request_.skipJunkFiles && isJunkPath(name)) return;
        std::optional<std::string> place = writer_->place(name);
        if (!place) return;

        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR: (void)writer_->makeFolder(*place); return;
        case AE_IFLNK:
            if (const char* target = archive_entry_symlink(entry); target && linkTargetStaysBelow(target)) {
                (void)writer_->makeLink(*place, target);
            }
            return;
        default: return extractFile(entry, name, *place);
        }
    }

    void extractFile(struct archive_entry* entry, const char* name, const std::string& planned) {
        // A hard link carries no data of its own: it becomes a copy of its target, which this
        // run must have written already.
        UniqueFd copyOf;
        if (const char* target = archive_entry_hardlink(entry); target && archive_entry_size(entry) <= 0) {
            std::optional<std::string> targetPlace = writer_->place(target);
            if (!targetPlace) return;
            writer_->finishWrites();
            std::optional<std::string> written = writer_->writtenAs(*targetPlace);
            if (!written) return;
            copyOf = writer_->openWritten(*written);
            if (!copyOf) return;
        }
        if (archive_entry_is_encrypted(entry) && !passwordGiven_) {
            gate_.send(ExtractionProgress::needsPassword());
            throw ArchiveError::passwordRequired();
        }
        // An entry whose folder leads outside through a link is left out without a word.
        std::optional<DestinationWriter::File> file = writer_->prepareFile(planned);
        if (!file) return;
        const std::string shownPath = sanitizeUtf8(name);
        gate_.send(ExtractionProgress::entryStarted(shownPath));

        constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();
        const std::int64_t declared =
            copyOf ? unlimited : std::max<std::int64_t>(archive_entry_size_is_set(entry) ? archive_entry_size(entry)
                                                                                           : unlimited, 0);
        auto decode = [&](char* data, std::size_t size) {
            la_ssize_t n = archive_read_data(reader_.get(), data, size);
            if (n < 0) throw LibarchiveEngine::mapError(reader_.get(), passwordGiven_);
            return static_cast<ssize_t>(n);
        };
        // A small file is decoded here and written on the writer's threads: creating files,
        // not decoding them, is what takes the time.
        const bool later = declared <= smallFile;
        if (!writer_->open(*file, later ? DestinationWriter::Writing::later : DestinationWriter::Writing::here)) return;
        struct Discard {
            DestinationWriter& writer;
            DestinationWriter::File& file;
            bool armed = true;
            ~Discard() {
                if (armed) writer.discard(file);
            }
        } discard{*writer_, *file, !later || bool(file->fd)};  // a file to create later is not there yet
        if (later) {
            std::string data;
            data.reserve(static_cast<std::size_t>(declared));
            copy(decode, declared, [&](const char* bytes, std::size_t size) { data.append(bytes, size); });
            discard.armed = false;
            writer_->writeLater(std::move(*file), std::move(data));
        } else {
            auto write = [&](const char* bytes, std::size_t size) {
                if (const int failed = DestinationTree::writeAll(file->fd.get(), {bytes, size}); failed < 0) {
                    throw SystemError::writing(-failed, file->location);
                }
            };
            if (copyOf) {
                auto read = [&](char* data, std::size_t size) {
                    ssize_t n = ::read(copyOf.get(), data, size);
                    if (n < 0) throw SystemError::reading(errno, writer_->absolute(planned));
                    return n;
                };
                copy(read, unlimited, write);
            } else {
                // Written on the chunk writer's thread: this one only decodes.
                chunks_.begin(file->fd.get(), file->location);
                struct Abandon {
                    ChunkWriter& chunks;
                    bool armed = true;
                    ~Abandon() {
                        if (armed) chunks.abandon();  // before the file goes
                    }
                } abandon{chunks_};
                copyInChunks(decode, declared);
                chunks_.finish();
                abandon.armed = false;
            }
            discard.armed = false;
            writer_->commit(*file);
        }

        gate_.send(ExtractionProgress::entryCompleted(shownPath));
        gate_.progress(written_);
        lastProgress_ = written_;
    }

    // Copies one entry's data in chunks, watching the cancel flag and the bomb limit.
    // No more than `limit` bytes are taken (libarchive's warc reader pads its last block).
    template <class Read, class Write>
    void copy(Read read, std::int64_t limit, Write write) {
        while (true) {
            if (cancel_.isCancelled()) throw CancellationError();
            ssize_t got = read(buffer_.data(), buffer_.size());
            got = static_cast<ssize_t>(std::min<std::int64_t>(got, limit));
            limit -= got;
            if (got == 0) return;
            write(buffer_.data(), static_cast<std::size_t>(got));
            account(got);
        }
    }

    // The same, decoding straight into the chunk writer's chunks.
    template <class Read>
    void copyInChunks(Read read, std::int64_t limit) {
        while (true) {
            if (cancel_.isCancelled()) throw CancellationError();
            std::span<char> chunk = chunks_.next();
            ssize_t got = read(chunk.data(), chunk.size());
            got = static_cast<ssize_t>(std::min<std::int64_t>(got, limit));
            limit -= got;
            chunks_.submit(static_cast<std::size_t>(got));
            if (got == 0) return;
            account(got);
        }
    }

    // Counts bytes decoded for the bomb limit and the progress.
    void account(ssize_t got) {
        written_ += got;
        if (written_ > bombLimit_) throw ArchiveError::decompressionBombBlocked();
        if (written_ - lastProgress_ >= progressStep) {
            gate_.progress(written_);
            lastProgress_ = written_;
        }
    }

    const ExtractionRequest& request_;
    const CancelFlag& cancel_;
    EventGate& gate_;
    const std::int64_t bombLimit_;
    const bool passwordGiven_;
    std::vector<char> buffer_;
    ArchiveReader reader_;
    std::optional<DestinationWriter> writer_;
    ChunkWriter chunks_;  // after the writer: its thread ends before the files do
    std::int64_t written_ = 0;
    std::int64_t lastProgress_ = 0;
    std::int64_t sourceSize_ = 0;
};

}  // namespace

void LibarchiveEngine::extractBlocking(const ExtractionRequest& request, const CancelFlag& cancel,
                                       const std::function<void(ExtractionProgress)>& onEvent) const {
    const fs::path& source = request.sourceURL;
    if (!existsNoFollow(source)) throw ArchiveError::fileNotFound(source);
    const std::int64_t limit = effectiveBombLimit(source);
    // The names are decided once, for the pre-scan and the extraction alike. The reader that
    // decides goes on as the pre-scan's when the names are read as they are (the usual case),
    // so that no pass over the archive serves the decision alone.
    // A cancel stops the pre-scan's reader at its next read, even inside a long entry.
    std::stop_source scanStop;
    std::stop_callback cancelScan(cancel.token(), [&] { scanStop.request_stop(); });
    ArchiveReader probe;
    ScanResult counted;
    int status = ARCHIVE_OK;
    bool legacy = false;
    std::exception_ptr probeFailure;  // what the pre-scan will report
    try {
        probe = openReader(source, request.password, false, scanStop.get_token());
        auto count = [&](struct archive_entry* entry) { countEntry(counted, entry, request.skipJunkFiles); };
        legacy = probeNames(probe, count, status);
        if (legacy) {
            probe = openReader(source, request.password, true, scanStop.get_token());
            counted = {};
            status = ARCHIVE_OK;  // nothing read from this one yet
        }
    } catch (...) {
        probeFailure = std::current_exception();
    }

    // The pre-scan of a compressed stream decompresses all of it, so it runs beside the
    // extraction; where nothing is to decompress it only skips from header to header.
    const bool beside = !probeFailure && probe.decompresses();
    EventGate gate(
        [&, probe = std::move(probe)] {
            if (probeFailure) std::rethrow_exception(probeFailure);
            return scanRest(probe.get(), counted, status, request.password.has_value(), request.skipJunkFiles,
                            scanStop.get_token());
        },
        beside, onEvent);
    if (std::exception_ptr failure = gate.failureSoFar()) throwScanFailure(failure, onEvent);

    ExtractionRun run(request, cancel, gate, limit);
    try {
        run.run(openReader(source, request.password, legacy));
    } catch (const CancellationError&) {
        scanStop.request_stop();
        run.rollback();
        throw;
    } catch (...) {
        // A failure the pre-scan has already found comes first, as if it had run before
        // anything was written; the rest of the pre-scan is not waited for.
        std::exception_ptr scanFailure = gate.failureSoFar();
        scanStop.request_stop();
        run.rollback();
        if (scanFailure) throwScanFailure(scanFailure, onEvent);
        throw;
    }
}

}  // namespace kavo
