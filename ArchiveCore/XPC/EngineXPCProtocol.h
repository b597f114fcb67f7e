#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "XPC/RemoteError.h"

namespace kavo {

// A one-shot reply callback. Move-only; the first call answers and every later call is a
// no-op. (What answers a request that a handler dropped is the transport's reply handle.)
template <class... Args>
class Reply {
public:
    using Callback = std::function<void(Args...)>;

    Reply() = default;
    explicit Reply(Callback callback) : state_(std::make_unique<State>(std::move(callback))) {}

    // Answers; safe to race with another call of the same reply (only one gets through).
    void operator()(Args... args) {
        if (!state_ || state_->used.exchange(true)) return;
        if (state_->callback) state_->callback(std::forward<Args>(args)...);
    }

private:
    struct State {
        explicit State(Callback c) : callback(std::move(c)) {}
        Callback callback;
        std::atomic<bool> used = false;
    };

    std::unique_ptr<State> state_;
};

using VersionReply = Reply<std::string>;
// The listing (JSON array of entry records) or the error; exactly one of the two is set.
using ListReply = Reply<std::optional<Bytes>, std::optional<RemoteError>>;
// No error on success.
using TaskReply = Reply<std::optional<RemoteError>>;

// The names under which the operations travel on the connection.
namespace selectors {
inline constexpr std::string_view version = "versionWithReply:";
inline constexpr std::string_view configure = "configureWithSevenZipBinaryPath:";
inline constexpr std::string_view list = "listWithUrl:password:reply:";
inline constexpr std::string_view extract = "extractWithTaskID:requestData:reply:";
inline constexpr std::string_view compress = "compressWithTaskID:requestData:reply:";
inline constexpr std::string_view cancel = "cancelWithTaskID:";
inline constexpr std::string_view event = "eventWithTaskID:eventData:";
}  // namespace selectors

// What the application asks of the engine service. Operations without a reply are one-way.
class EngineXPCProtocol {
public:
    virtual ~EngineXPCProtocol() = default;

    virtual void version(VersionReply reply) = 0;
    virtual void configure(std::string sevenZipBinaryPath) = 0;
    // An absent password and an empty one are different requests.
    virtual void list(std::filesystem::path url, std::optional<std::string> password, ListReply reply) = 0;
    // requestData: an extraction request record. Events for taskID come first, then the reply.
    virtual void extract(std::string taskID, Bytes requestData, TaskReply reply) = 0;
    // requestData: a compression request record.
    virtual void compress(std::string taskID, Bytes requestData, TaskReply reply) = 0;
    virtual void cancel(std::string taskID) = 0;
};

// What the engine service pushes back to the application: one engine event record per call.
class EngineEventSink {
public:
    virtual ~EngineEventSink() = default;

    // May wait while the way to the application is full, so that a slow reader holds the
    // work back; a stop request on `stop` ends that wait and drops the event.
    virtual void event(std::string taskID, Bytes eventData, std::stop_token stop) = 0;
};

}  // namespace kavo
