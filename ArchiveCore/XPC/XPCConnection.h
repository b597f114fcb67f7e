#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>

#include "Support/UniqueFd.h"
#include "XPC/Frame.h"
#include "XPC/WireSchema.h"

namespace kavo {

namespace detail {
class ConnectionCore;
}

// What a failed call or message reports: a technical description.
using SendFailureHandler = std::function<void(const std::string& description)>;
using ReplyHandler = std::function<void(WireArgs args)>;
using LogSink = std::function<void(std::string_view line)>;

// How many bytes of queued frames make sendWaiting() wait.
inline constexpr std::size_t kWaitingSendLimit = 256 * 1024;

// The description a call or message fails with once its connection has ended.
inline constexpr std::string_view kConnectionEndedDescription = "XPC 服务连接中断";

// The serving side's one-shot answer to one call. Answering twice is impossible; a handle
// dropped unanswered sends its selector's `unansweredReply`, so every call is answered
// exactly once even when a bug loses the handle. After the connection has ended the answer
// is dropped (the caller has already been told through its failure handler).
class ReplyHandle {
public:
    ReplyHandle() = default;
    ReplyHandle(std::shared_ptr<detail::ConnectionCore> core, std::uint64_t id, const SelectorSpec* spec);
    ReplyHandle(ReplyHandle&& other) noexcept;
    ReplyHandle& operator=(ReplyHandle&& other) noexcept;
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;
    ~ReplyHandle();

    // Throws FrameError (FrameTooLarge for a body over the limit) when the reply cannot be
    // encoded or does not fit the selector's reply; the handle then stays unanswered.
    void answer(WireArgs args);

    bool isAnswered() const { return !core_; }
    const SelectorSpec* spec() const { return spec_; }

private:
    void answerUnanswered() noexcept;

    std::shared_ptr<detail::ConnectionCore> core_;
    std::uint64_t id_ = 0;
    const SelectorSpec* spec_ = nullptr;
};

// Sends on a connection from any thread; stays usable after the connection has ended
// (every send then fails at once).
class XPCSender {
public:
    XPCSender() = default;
    explicit XPCSender(std::shared_ptr<detail::ConnectionCore> core) : core_(std::move(core)) {}

    // Exactly one of `onReply` or `onFailure` runs: the reply (on the connection's reader
    // thread), or the failure when the frame cannot be encoded (before call returns), when
    // the connection has ended, or when it ends before the reply arrives.
    void call(std::string selector, WireArgs args, ReplyHandler onReply, SendFailureHandler onFailure) const;

    // A one-way message. `onFailure` runs when it cannot be encoded or delivered.
    void send(std::string selector, WireArgs args, SendFailureHandler onFailure = {}) const;

    // A one-way message that first waits while the frames queued for writing exceed
    // kWaitingSendLimit bytes, so that a peer that reads slowly holds its sender back. A stop
    // request on `stop` ends the wait and drops the message without a word; `onFailure` runs
    // as for send(). Calls, replies and send() never wait, and count towards the limit.
    void sendWaiting(std::string selector, WireArgs args, std::stop_token stop, SendFailureHandler onFailure = {}) const;

    bool isEnded() const;

private:
    std::shared_ptr<detail::ConnectionCore> core_;
};

// One end of a private stream socket, speaking length-prefixed CBOR frames.
//
// The reader thread is the connection's serial queue: it hands incoming calls, replies and
// messages over one at a time, in order, and waits only on the socket and on its handlers
// (a handler that waits holds back what the peer sends). The writer thread drains a FIFO:
// calls, replies and plain messages never block; messages sent with sendWaiting() wait
// while it is full. Any frame that breaks the schema ends
// the connection with one log line, and so does any other failure of reading or decoding
// (memory exhausted by a frame, say). Whatever ends it (end of stream, reset, schema breach,
// close), pending calls fail, queued frames are dropped, and onEnd runs once, last, on the
// reader thread.
class XPCConnection {
public:
    struct Handlers {
        std::function<void(const SelectorSpec& spec, WireArgs args, ReplyHandle reply)> onCall;
        std::function<void(const SelectorSpec& spec, WireArgs args)> onMessage;
        std::function<void()> onEnd;
    };

    // Takes the socket; nothing is sent or read until resume().
    XPCConnection(UniqueFd socket, ConnectionRole local, std::shared_ptr<const WireSchema> schema,
                  LogSink log = {});
    // Closes the connection if it is still open and joins both threads. Never destroy it
    // from inside one of its own handlers.
    ~XPCConnection();
    XPCConnection(const XPCConnection&) = delete;
    XPCConnection& operator=(const XPCConnection&) = delete;

    // Sends the hello and starts serving. Handlers run on the reader thread. Throws
    // std::system_error when its threads cannot be started; the connection has then ended
    // (without running onEnd).
    void resume(Handlers handlers);

    XPCSender sender() const { return XPCSender(core_); }

    // Ends the connection now.
    void close();
    // Writes what is queued, then half-closes; the connection ends when the peer closes.
    void finish();
    // Blocks until the connection has ended and onEnd has returned; the second form gives
    // up at `deadline` and says whether it got there.
    void waitUntilEnded();
    bool waitUntilEnded(std::chrono::steady_clock::time_point deadline);
    bool isEnded() const;

    // Both ends of a fresh AF_UNIX stream socket pair, close-on-exec.
    static std::pair<UniqueFd, UniqueFd> socketPair();

private:
    std::shared_ptr<detail::ConnectionCore> core_;
    std::thread reader_;
    std::thread writer_;
};

}  // namespace kavo
