#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "XPC/RemoteError.h"

namespace kavo {

// A one-shot reply callback. Move-only; the first call answers and every later call is a
// no-op. When it is destroyed unanswered, its `unanswered` action (if any) runs once, so a
// serving side can still answer a request that a handler dropped.
template <class... Args>
class Reply {
public:
    using Callback = std::function<void(Args...)>;

    Reply() = default;
    explicit Reply(Callback callback, std::function<void()> unanswered = {})
        : state_(std::make_unique<State>(std::move(callback), std::move(unanswered))) {}

    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&& other) noexcept {
        if (this != &other) {
            abandon();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { abandon(); }

    // Answers; safe to race with another call of the same reply (only one gets through).
    void operator()(Args... args) {
        if (!state_ || state_->used.exchange(true)) return;
        state_->unanswered = nullptr;
        if (state_->callback) state_->callback(std::forward<Args>(args)...);
    }

    // True while the reply can still be answered.
    bool pending() const { return state_ && !state_->used.load(); }

private:
    struct State {
        State(Callback c, std::function<void()> u) : callback(std::move(c)), unanswered(std::move(u)) {}
        Callback callback;
        std::function<void()> unanswered;
        std::atomic<bool> used = false;
    };

    void abandon() noexcept {
        if (!state_) return;
        auto state = std::move(state_);
        if (!state->used.exchange(true) && state->unanswered) {
            try {
                state->unanswered();
            } catch (...) {
                // A destructor must not throw; the request then simply stays unanswered.
            }
        }
    }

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

    virtual void event(std::string taskID, Bytes eventData) = 0;
};

}  // namespace kavo
