/*
 * Translates between typed calls of the engine protocol and the selector messages of an
 * XPCConnection, in both directions. The proxy and the event sink pack each call into positional
 * wire values, and the exported handlers unpack them by the same positions, so both ends of a
 * selector must change together. Answers return through a handle shared by the callback's copies,
 * with null in a slot for an absent value or error. The handlers index their arguments directly
 * and so depend on messages that have already passed the wire schema.
 */
#include "XPC/EngineEndpoints.h"

#include "Models/ArchiveError.h"
#include "XPC/EngineDTO.h"
#include "XPC/EngineWire.h"

namespace kavo {
namespace {

// Null means that no error occurred, so it has to be sorted out before the conversion, which
// expects an error object.
std::optional<RemoteError> optionalError(const WireValue& value) {
    if (value.is_null()) return std::nullopt;
    return remoteErrorFromWire(value);
}

WireValue optionalWire(const std::optional<RemoteError>& error) {
    return error ? toWire(*error) : WireValue(nullptr);
}

// The reply handle lives inside a copyable callback; dropping the typed reply unanswered
// drops the handle, which then sends its selector's fallback.
using SharedHandle = std::shared_ptr<ReplyHandle>;

void answerTask(const SharedHandle& handle, std::optional<RemoteError> error) {
    handle->answer({optionalWire(error)});
}

void answerListing(const SharedHandle& handle, std::optional<Bytes> data, std::optional<RemoteError> error) {
    try {
        handle->answer({data ? toWire(std::move(*data)) : WireValue(nullptr), optionalWire(error)});
    } catch (const FrameTooLarge&) {
        // The second answer goes through the same handle, so it relies on the throwing attempt
        // having left that handle unanswered. The listing was already moved from by then; the
        // replacement has null data and a short error, which keeps exactly one of the two slots
        // set.
        auto tooLarge = XPCErrorBox::nsError(ArchiveError::internalError(std::string(kListingTooLargeDetail)));
        handle->answer({nullptr, toWire(tooLarge)});
    }
}

}  // namespace

XPCConnection::Handlers exportEngineService(std::shared_ptr<EngineXPCProtocol> service, std::function<void()> onEnd) {
    XPCConnection::Handlers handlers;
    // Both lambdas hold their own reference to the service, which therefore lives at least as long
    // as either handler.
    handlers.onCall = [service](const SelectorSpec& spec, WireArgs args, ReplyHandle reply) {
        auto handle = std::make_shared<ReplyHandle>(std::move(reply));
        const std::string& selector = spec.selector;
        if (selector == selectors::version) {
            service->version(VersionReply([handle](std::string text) { handle->answer({std::move(text)}); }));
        } else if (selector == selectors::list) {
            std::string raw;
            // The path travels as raw bytes and is copied without decoding, so a name that is not
            // valid UTF-8 does not have to survive a text conversion.
            Bytes pathBytes = takeBytes(args[0]);
            raw.assign(pathBytes.begin(), pathBytes.end());
            std::optional<std::string> password;
            // Null leaves the password absent, while "" gives a present but empty one.
            if (args[1].is_string()) password = args[1].get<std::string>();
            service->list(std::filesystem::path(std::move(raw)), std::move(password),
                          ListReply([handle](std::optional<Bytes> data, std::optional<RemoteError> error) {
                              answerListing(handle, std::move(data), std::move(error));
                          }));
        } else if (selector == selectors::extract || selector == selectors::compress) {
            std::string taskID = args[0].get<std::string>();
            Bytes data = takeBytes(args[1]);
            TaskReply taskReply([handle](std::optional<RemoteError> error) { answerTask(handle, std::move(error)); });
            if (selector == selectors::extract) {
                service->extract(std::move(taskID), std::move(data), std::move(taskReply));
            } else {
                service->compress(std::move(taskID), std::move(data), std::move(taskReply));
            }
        }
    };
    handlers.onMessage = [service](const SelectorSpec& spec, WireArgs args) {
        if (spec.selector == selectors::configure) {
            service->configure(args[0].get<std::string>());
        } else if (spec.selector == selectors::cancel) {
            service->cancel(args[0].get<std::string>());
        }
    };
    handlers.onEnd = std::move(onEnd);
    return handlers;
}

XPCConnection::Handlers exportEventSink(std::shared_ptr<EngineEventSink> sink, std::function<void()> onEnd) {
    XPCConnection::Handlers handlers;
    handlers.onMessage = [sink](const SelectorSpec& spec, WireArgs args) {
        // The default stop token can never report a stop, so a sink that waits here cannot be
        // interrupted through it.
        if (spec.selector == selectors::event) sink->event(args[0].get<std::string>(), takeBytes(args[1]), {});
    };
    handlers.onEnd = std::move(onEnd);
    return handlers;
}

void RemoteEventSink::event(std::string taskID, Bytes eventData, std::stop_token stop) {
    sender_.sendWaiting(std::string(selectors::event), {std::move(taskID), toWire(std::move(eventData))}, std::move(stop),
                        onFailure_);
}

SendFailureHandler RemoteEngineProxy::failureHandler() const {
    // Captures a copy of the callback rather than `this`, so a failure reported after the proxy is
    // gone still finds it. An empty callback drops the report.
    return [onFailure = onFailure_](const std::string& description) {
        if (onFailure) onFailure(description);
    };
}

void RemoteEngineProxy::version(VersionReply reply) {
    // Reply is move-only but std::function needs a copyable closure, hence the shared pointer. The
    // other calls with a reply do the same.
    auto shared = std::make_shared<VersionReply>(std::move(reply));
    sender_.call(std::string(selectors::version), {},
                 [shared](WireArgs args) { (*shared)(args[0].get<std::string>()); }, failureHandler());
}

void RemoteEngineProxy::configure(std::string sevenZipBinaryPath) {
    sender_.send(std::string(selectors::configure), {std::move(sevenZipBinaryPath)}, failureHandler());
}

void RemoteEngineProxy::list(std::filesystem::path url, std::optional<std::string> password, ListReply reply) {
    auto shared = std::make_shared<ListReply>(std::move(reply));
    WireArgs args{toWire(url), password ? WireValue(std::move(*password)) : WireValue(nullptr)};
    sender_.call(
        std::string(selectors::list), std::move(args),
        [shared](WireArgs args) {
            std::optional<Bytes> data;
            // Presence is decided by type, not length: {bytes, null} gives data and no error,
            // {null, error} the reverse, and an empty byte block still counts as data.
            if (args[0].is_binary()) data = takeBytes(args[0]);
            (*shared)(std::move(data), optionalError(args[1]));
        },
        failureHandler());
}

void RemoteEngineProxy::extract(std::string taskID, Bytes requestData, TaskReply reply) {
    auto shared = std::make_shared<TaskReply>(std::move(reply));
    sender_.call(std::string(selectors::extract), {std::move(taskID), toWire(std::move(requestData))},
                 [shared](WireArgs args) { (*shared)(optionalError(args[0])); }, failureHandler());
}

void RemoteEngineProxy::compress(std::string taskID, Bytes requestData, TaskReply reply) {
    auto shared = std::make_shared<TaskReply>(std::move(reply));
    sender_.call(std::string(selectors::compress), {std::move(taskID), toWire(std::move(requestData))},
                 [shared](WireArgs args) { (*shared)(optionalError(args[0])); }, failureHandler());
}

void RemoteEngineProxy::cancel(std::string taskID) {
    // One-way, so returning from here tells nothing about whether the task has stopped.
    sender_.send(std::string(selectors::cancel), {std::move(taskID)}, failureHandler());
}

}  // namespace kavo
