/*
 * Runs an extraction to its end and turns what happened into values a test can compare.
 * runExtraction() collects the events and catches whatever ended the stream; errorKind() and
 * trace() then reduce the outcome to an error kind and one line of text. The engine is destroyed
 * before the outcome is returned, so a test may look at the disk at once.
 */
#include "ExtractionHarness.h"

#include "Support/Cancellation.h"

namespace kavo::test {

std::optional<ArchiveError::Kind> ExtractionOutcome::errorKind() const { return errorKindOf(error); }

// An exception_ptr cannot be looked into directly, so the exception is thrown again and sorted by
// the catch clauses.
std::optional<ArchiveError::Kind> errorKindOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const ArchiveError& e) {
        return e.kind();
    } catch (...) {
        return std::nullopt;
    }
}

std::string describe(const std::exception_ptr& error) {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string ExtractionOutcome::trace() const {
    std::string out;
    for (const auto& event : events) {
        if (!out.empty()) out += " ";
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, ExtractionProgress::Starting>) {
                    out += "starting(" + std::to_string(e.entryCount) + ")";
                } else if constexpr (std::is_same_v<E, ExtractionProgress::EntryStarted>) {
                    out += "started(" + e.path + ")";
                } else if constexpr (std::is_same_v<E, ExtractionProgress::EntryCompleted>) {
                    out += "completed(" + e.path + ")";
                } else if constexpr (std::is_same_v<E, ExtractionProgress::Progress>) {
                    out += "progress(" + std::to_string(e.completedBytes) + "/" + std::to_string(e.totalBytes) + ")";
                } else if constexpr (std::is_same_v<E, ExtractionProgress::NeedsPassword>) {
                    out += "needsPassword";
                } else {
                    // Reached by every alternative not named above, so a new kind of event would
                    // also print as "done" until it gets its own branch.
                    out += "done";
                }
            },
            event.value);
    }
    return out;
}

ExtractionOutcome runExtraction(std::unique_ptr<LibarchiveEngine> engine, const ExtractionRequest& request,
                                const std::function<bool(const ExtractionProgress&)>& cancelWhen) {
    ExtractionOutcome outcome;
    ExtractionStream stream = engine->extract(request);
    try {
        while (auto event = stream.next()) {
            outcome.events.push_back(*event);
            // The event is recorded before the question is asked, so the one that led to
            // cancelling is the last certain entry in `events`. The loop does not break off but
            // reads on until next() reports the end.
            if (cancelWhen && cancelWhen(*event)) {
                stream.cancel();
                outcome.cancelled = true;
            }
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    engine.reset();  // the queue runs out its job before the engine goes
    return outcome;
}

// Each call gets an engine of its own, which is how a test sets a different bomb limit for each
// run.
ExtractionOutcome runExtraction(const ExtractionRequest& request, std::int64_t bombLimit) {
    return runExtraction(std::make_unique<LibarchiveEngine>(bombLimit), request);
}

}  // namespace kavo::test
