/*
 * Condenses a job's events into segments under a mutex, so a producer and the taker can be on
 * different threads. Progress and entry names overwrite each other within a segment, while a step
 * closes it, which keeps steps in order.
 */
#include "RowEvents.h"

namespace kavo {

RowEventBuffer::Segment& RowEventBuffer::open() {
    // After a starting step, progress of 10 and then 40 of 100 bytes leaves two segments: the step
    // alone, then 40 of 100.
    if (batch_.segments.empty() || batch_.segments.back().step) batch_.segments.emplace_back();
    return batch_.segments.back();
}

// True only for the first event since the last take().
bool RowEventBuffer::added() { return ++batch_.eventCount == 1; }

bool RowEventBuffer::push(const ExtractionProgress& event) {
    std::lock_guard lock(mutex_);
    if (auto* progress = event.as<ExtractionProgress::Progress>()) {
        open().progress = std::pair{progress->completedBytes, progress->totalBytes};
    } else if (auto* started = event.as<ExtractionProgress::EntryStarted>()) {
        open().currentEntry = std::optional<std::string>(started->path);
    } else if (event.is<ExtractionProgress::EntryCompleted>()) {
        open().currentEntry = std::optional<std::string>();
    } else if (event.is<ExtractionProgress::Starting>()) {
        open().step = Step::starting;
    } else if (event.is<ExtractionProgress::NeedsPassword>()) {
        open().step = Step::needsPassword;
    } else {
        open().step = Step::completed;
    }
    return added();
}

bool RowEventBuffer::push(const CompressionProgress& event) {
    std::lock_guard lock(mutex_);
    if (auto* progress = event.as<CompressionProgress::Progress>()) {
        open().progress = std::pair{progress->completedBytes, progress->totalBytes};
    } else if (event.is<CompressionProgress::Starting>()) {
        open().step = Step::starting;
    } else {
        open().step = Step::completed;
    }
    return added();
}

RowEventBuffer::Batch RowEventBuffer::take() {
    std::lock_guard lock(mutex_);
    Batch taken = std::move(batch_);
    // Moving out need not reset the count; without this, added() would not report a first event
    // again.
    batch_ = {};
    return taken;
}

}  // namespace kavo
