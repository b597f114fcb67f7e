#include "XPCEngineProxy.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <variant>

#include "DrainTimer.h"
#include "Support/Cancellation.h"
#include "Support/TaskID.h"
#include "XPC/EngineDTO.h"

namespace kavo {
namespace {

ArchiveError unboxed(const RemoteError& error) {
    if (auto archiveError = XPCErrorBox::archiveError(error)) return *archiveError;
    return ArchiveError::internalError(error.localizedDescription());
}

// The one outcome of a listing: the reply's bytes, or the error it ended with.
struct ListingOutcome {
    std::mutex mutex;
    std::condition_variable_any arrived;
    std::optional<std::variant<Bytes, ArchiveError>> result;

    void set(std::variant<Bytes, ArchiveError> value) {
        {
            std::lock_guard lock(mutex);
            if (result) return;  // a listing ends once; a late reply is ignored
            result = std::move(value);
        }
        arrived.notify_all();
    }
};

std::optional<ExtractionProgress> eventOfKind(const EngineEventDTO& record, ExtractionProgress*) { return record.extraction(); }
std::optional<CompressionProgress> eventOfKind(const EngineEventDTO& record, CompressionProgress*) { return record.compression(); }

}  // namespace

XPCEngineProxy::XPCEngineProxy(std::shared_ptr<XPCConnectionProvider> provider, Scheduler schedule)
    : provider_(std::move(provider)), schedule_(std::move(schedule)) {
    if (!schedule_) {
        // Shared with the replies that schedule drains, which may come after this proxy is gone.
        auto timer = std::make_shared<DrainTimer>();
        schedule_ = [timer](std::chrono::milliseconds delay, std::function<void()> action) {
            timer->schedule(delay, std::move(action));
        };
    }
}

XPCEngineProxy::~XPCEngineProxy() = default;

std::set<FormatType> XPCEngineProxy::supportedFormats() const {
    return std::set<FormatType>(allFormatTypes.begin(), allFormatTypes.end());
}

std::vector<ArchiveEntry> XPCEngineProxy::list(const std::filesystem::path& url, const std::optional<std::string>& password,
                                               std::stop_token stop) {
    auto outcome = std::make_shared<ListingOutcome>();
    auto proxy = provider_->proxy([outcome](const std::string& description) {
        outcome->set(ArchiveError::internalError(description));
    });
    proxy->list(url, password, ListReply([outcome](std::optional<Bytes> data, std::optional<RemoteError> error) {
        if (error) {
            outcome->set(unboxed(*error));
        } else if (data) {
            outcome->set(std::move(*data));
        } else {
            outcome->set(ArchiveError::internalError("list 响应损坏"));
        }
    }));

    std::unique_lock lock(outcome->mutex);
    if (!outcome->arrived.wait(lock, stop, [&] { return outcome->result.has_value(); })) throw CancellationError();
    auto result = std::move(*outcome->result);
    lock.unlock();
    if (auto* error = std::get_if<ArchiveError>(&result)) throw *error;
    // Decoded here rather than on the connection's thread, which other replies wait for.
    try {
        return decodeListing(std::get<Bytes>(result));
    } catch (const DecodingError&) {
        throw ArchiveError::internalError("list 响应损坏");
    }
}

template <class Event, class RequestRecord, class Request>
EventStream<Event> XPCEngineProxy::start(const Request& request, std::string_view encodingFailure, bool extraction) {
    using Continuation = typename EventStream<Event>::Continuation;
    return EventStream<Event>::make([&](const Continuation& c) {
        std::string taskID = makeTaskID();
        auto router = provider_->eventRouter();
        // A request that cannot go out (its engine gone or never started) ends the stream at
        // once rather than leaving it to the stall watchdog.
        auto channel = provider_->channel([router, taskID, c](const std::string& description) {
            router->remove(taskID);
            c.fail(std::make_exception_ptr(ArchiveError::internalError(description)));
        });
        // Set once the reply is in: the request is over, and leaving its stream during the
        // drain cancels nothing.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        // The proxy, and so the connection the request goes out on, stays with the stream.
        c.onTermination([proxy = channel.proxy, taskID, answered](StreamTermination how) {
            if (how == StreamTermination::cancelled && !answered->load()) proxy->cancel(taskID);
        });
        router->addTermination(taskID, channel.connection,
                               [c](const ArchiveError& error) { c.fail(std::make_exception_ptr(error)); });
        router->addEventHandler(taskID, [c](Bytes data, std::stop_token stop) {
            try {
                if (auto event = eventOfKind(decodeRecord<EngineEventDTO>(data), static_cast<Event*>(nullptr))) {
                    c.yield(std::move(*event), std::move(stop));
                }
            } catch (const std::exception&) {
                // an event that does not decode is dropped
            }
        });

        Bytes data;
        try {
            data = encodeRecord(RequestRecord(request));
        } catch (const std::exception&) {
            router->remove(taskID);
            c.fail(std::make_exception_ptr(ArchiveError::internalError(std::string(encodingFailure))));
            return;
        }
        TaskReply reply([router, taskID, c, answered, schedule = schedule_](std::optional<RemoteError> error) {
            answered->store(true);
            if (error) {
                router->remove(taskID);
                c.fail(std::make_exception_ptr(unboxed(*error)));
                return;
            }
            // Late events still get through for a moment after a success; the end of the
            // connection meanwhile must not turn the success into a failure.
            router->removeTermination(taskID);
            schedule(drainDelay, [router, taskID, c] {
                router->remove(taskID);
                c.finish();
            });
        });
        if (extraction) {
            channel.proxy->extract(taskID, std::move(data), std::move(reply));
        } else {
            channel.proxy->compress(taskID, std::move(data), std::move(reply));
        }
    });
}

ExtractionStream XPCEngineProxy::extract(const ExtractionRequest& request) {
    return start<ExtractionProgress, ExtractionRequestDTO>(request, "extract 请求编码失败", true);
}

CompressionStream XPCEngineProxy::compress(const CompressionRequest& request) {
    return start<CompressionProgress, CompressionRequestDTO>(request, "compress 请求编码失败", false);
}

}  // namespace kavo
