#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LibarchiveEngine.h"

namespace kavo::test {

// What one extraction sent and how it ended.
struct ExtractionOutcome {
    std::vector<ExtractionProgress> events;
    std::exception_ptr error;
    bool cancelled = false;  // the consumer ended the stream

    std::optional<ArchiveError::Kind> errorKind() const;
    // The events in a short text form, "starting(2) started(a.txt) completed(a.txt) progress(5/5) done".
    std::string trace() const;
};

// The kind of an ArchiveError held in `error`; nothing for no error or another type.
std::optional<ArchiveError::Kind> errorKindOf(const std::exception_ptr& error);
std::string describe(const std::exception_ptr& error);

// Runs one extraction to its end. With `cancelWhen`, the stream is cancelled at the first
// event for which it answers true; the engine is then destroyed, which waits for the worker.
ExtractionOutcome runExtraction(std::unique_ptr<LibarchiveEngine> engine, const ExtractionRequest& request,
                                const std::function<bool(const ExtractionProgress&)>& cancelWhen = {});
ExtractionOutcome runExtraction(const ExtractionRequest& request, std::int64_t bombLimit = std::int64_t(1) << 32);

}  // namespace kavo::test
