/*
 * Passes extraction and compression on to the wrapped engine until the gate is closed, then
 * answers with a stream that fails with CancellationError.
 */
#include "GatedEngine.h"

#include "Support/Cancellation.h"

namespace kavo {
namespace {

template <class Event>
EventStream<Event> cancelledStream() {
    return EventStream<Event>::make([](const typename EventStream<Event>::Continuation& c) {
        c.fail(std::make_exception_ptr(CancellationError()));
    });
}

}  // namespace

ExtractionStream GatedEngine::extract(const ExtractionRequest& request) {
    // Checked once per request: closing later does not stop a stream already handed out.
    if (isClosed()) return cancelledStream<ExtractionProgress>();
    return engine_->extract(request);
}

CompressionStream GatedEngine::compress(const CompressionRequest& request) {
    if (isClosed()) return cancelledStream<CompressionProgress>();
    return engine_->compress(request);
}

}  // namespace kavo
