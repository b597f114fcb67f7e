#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Engine/ArchiveEngine.h"
#include "XPCConnectionProvider.h"

namespace kavo {

// The engine interface by remote calls: the task manager and the view model use the
// engine service through it exactly as they would use a local engine.
class XPCEngineProxy final : public ArchiveEngine {
public:
    // Runs an action after a delay; the drain after a successful reply goes through it.
    using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> action)>;
    static constexpr std::chrono::milliseconds drainDelay{100};

    explicit XPCEngineProxy(std::shared_ptr<XPCConnectionProvider> provider, Scheduler schedule = {});
    ~XPCEngineProxy() override;

    std::set<FormatType> supportedFormats() const override;

    // Waits for the reply; a stop request ends the wait with CancellationError (the
    // listing itself cannot be cancelled and its late reply is ignored).
    std::vector<ArchiveEntry> list(const std::filesystem::path& url, const std::optional<std::string>& password,
                                   std::stop_token stop = {}) override;

    // Return at once. Dropping or cancelling the stream sends cancel(taskID:) once, on the
    // connection the request went out on; a stream that ended, or whose request has been
    // answered, sends none. After a successful reply the stream ends normally once the
    // drain is over, even when the connection ends meanwhile.
    ExtractionStream extract(const ExtractionRequest& request) override;
    CompressionStream compress(const CompressionRequest& request) override;

private:
    template <class Event, class RequestRecord, class Request>
    EventStream<Event> start(const Request& request, std::string_view encodingFailure, bool extraction);

    std::shared_ptr<XPCConnectionProvider> provider_;
    Scheduler schedule_;
};

}  // namespace kavo
