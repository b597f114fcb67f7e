/*
 * Runs one connection over a stream socket with two threads: a writer that drains a queue of
 * encoded frames, and a reader that cuts incoming bytes into frames and hands them to the
 * handlers. Senders on other threads encode a frame, append it under the mutex and wake the
 * writer. Replies find their caller through a table of pending calls keyed by id. However the
 * connection stops, the reader notices and runs end(), which fails what is still queued or pending
 * and then releases the waiters. So close() and write errors just shut the socket down and leave
 * the cleanup to the reader.
 */
#include "XPC/XPCConnection.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Support/LogLine.h"
#include "XPC/FrameCodec.h"

namespace kavo {
namespace detail {

// Shared state behind the connection, its senders and its reply handles, any of which may outlive
// the connection object. mutex_ guards the queue, the pending calls and the three end flags. No
// handler is called with it held, so a handler may itself send or call; keep it that way, since
// the mutex is not recursive.
class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
public:
    ConnectionCore(UniqueFd socket, ConnectionRole local, std::shared_ptr<const WireSchema> schema, LogSink log)
        : socket_(std::move(socket)), local_(local), schema_(std::move(schema)), log_(std::move(log)) {
        // Replaces an empty sink, so log() can invoke log_ without testing it.
        if (!log_) log_ = [](std::string_view line) { writeLogLine(line); };
    }

    int fd() const { return socket_.get(); }
    ConnectionRole local() const { return local_; }

    // Runs one handler on one of the connection's own threads: whatever it throws is logged
    // with `what` before it and goes no further, since it would end the whole process there.
    template <class Handler>
    void shielded(std::string_view what, Handler&& handler) noexcept {
        try {
            std::forward<Handler>(handler)();
        } catch (const std::exception& e) {
            log(std::string(what) + e.what());
        } catch (...) {
            log(std::string(what) + "unknown failure");
        }
    }
    // A log sink that throws loses its line, not the process.
    void log(std::string_view line) noexcept {
        try {
            log_(line);
        } catch (...) {
        }
    }
    const WireSchema& schema() const { return *schema_; }

    // Queues encoded bytes; false when the connection no longer takes frames.
    bool enqueue(std::vector<std::uint8_t> bytes, SendFailureHandler onFailure) {
        {
            std::lock_guard lock(mutex_);
            // After finish() the queue may only shrink, otherwise the writer could not tell when
            // its last frame is out.
            if (ended_ || finishing_) return false;
            pushLocked({std::move(bytes), std::move(onFailure)});
        }
        writable_.notify_one();
        return true;
    }

    // Reports each failure through onFailure, which must be set: unlike in send(), it is invoked
    // here without a test. A refusal found here runs it on the calling thread; a connection that
    // ends later runs it on the thread that executes end().
    void call(std::string selector, WireArgs args, ReplyHandler onReply, SendFailureHandler onFailure) {
        const SelectorSpec* spec = schema_->find(selector);
        if (!spec || !spec->hasReply || spec->servedBy == local_) {
            onFailure("no call " + selector + " to the other end");
            return;
        }
        std::vector<std::uint8_t> bytes;
        std::uint64_t id;
        {
            std::lock_guard lock(mutex_);
            // The id is taken in a short lock of its own because the frame must contain it, and
            // encoding a large frame should not hold up the other threads. A frame that fails to
            // encode leaves a gap in the numbers, which does no harm.
            id = nextCallID_++;
        }
        try {
            bytes = FrameCodec::encode(Frame::call(id, std::move(selector), std::move(args)));
        } catch (const FrameError& e) {
            onFailure(e.what());
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (!ended_ && !finishing_) {
                // Registered and queued under one lock: the writer cannot send the frame, and so
                // no reply can come, before the pending entry exists. The same lock orders this
                // against end(): either the entry is in the table when end() takes it, or ended_
                // is seen here and the failure is reported below.
                pending_.emplace(id, Pending{spec, std::move(onReply), std::move(onFailure)});
                // No failure handler goes with the frame; the pending entry has it, so a lost call
                // is reported once and not twice.
                pushLocked({std::move(bytes), {}});
                // An empty handler marks the call as accepted; one still set after the lock means
                // it was refused.
                onFailure = nullptr;
            }
        }
        if (onFailure) {
            onFailure(std::string(kConnectionEndedDescription));
            return;
        }
        writable_.notify_one();
    }

    void send(std::string selector, WireArgs args, SendFailureHandler onFailure) {
        auto bytes = encodeMessage(std::move(selector), std::move(args), onFailure);
        if (!bytes) return;
        // enqueue() gets a copy of the handler, so the original is still there to call when the
        // frame is refused.
        if (!enqueue(std::move(*bytes), onFailure) && onFailure) onFailure(std::string(kConnectionEndedDescription));
    }

    // Like send(), but blocks while the queue is at its limit. The limit is checked before the
    // frame is added, so a single frame may carry the queue past it. Only callers of this method
    // wait; calls, replies and plain messages are queued whatever the size.
    void sendWaiting(std::string selector, WireArgs args, std::stop_token stop, SendFailureHandler onFailure) {
        auto bytes = encodeMessage(std::move(selector), std::move(args), onFailure);
        if (!bytes) return;
        {
            std::unique_lock lock(mutex_);
            auto open = [&] { return !ended_ && !finishing_; };
            // Wakes for room, for a connection that takes no more frames, or for a stop request. A
            // stop does not discard the message if there is room by then; only a queue still full
            // drops it, without calling onFailure.
            room_.wait(lock, stop, [&] { return !open() || queuedBytes_ < kWaitingSendLimit; });
            if (open()) {
                if (queuedBytes_ >= kWaitingSendLimit) return;  // stopped while full
                pushLocked({std::move(*bytes), onFailure});
                onFailure = nullptr;
            }
        }
        if (onFailure) {
            onFailure(std::string(kConnectionEndedDescription));
            return;
        }
        writable_.notify_one();
    }

    // True as soon as end() begins, while failure handlers and onEnd may still be running.
    // waitUntilEnded() waits for those too.
    bool isEnded() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    // Takes no lock, so it may run only while no reader thread exists; starting the thread
    // afterwards makes the handlers visible to it.
    void setHandlers(XPCConnection::Handlers handlers) { handlers_ = std::move(handlers); }

    void shutdownSocket() { ::shutdown(fd(), SHUT_RDWR); }
    void closeLocally() {
        // Set before the shutdown, so the reader that wakes from recv() with 0 already sees it.
        closedLocally_ = true;
        shutdownSocket();
    }

    // Ends sending gracefully: new frames are refused, queued ones are still written, then the
    // writer closes the sending direction. The reader carries on, so replies to calls already made
    // can still arrive until the peer closes its end.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        writable_.notify_one();
        // Senders waiting for room must wake too, to learn that their message is refused.
        room_.notify_all();
    }

    // Must not be called from a handler on the reader thread: that thread is the one that sets
    // endCompleted_, so it would wait for itself.
    void waitUntilEnded() {
        std::unique_lock lock(mutex_);
        endedChanged_.wait(lock, [&] { return endCompleted_; });
    }

    bool waitUntilEnded(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return endedChanged_.wait_until(lock, deadline, [&] { return endCompleted_; });
    }

    // Ends a connection that never got a reader, without its handlers: it served nothing.
    void abandon() {
        handlers_ = {};
        end();
    }

    void readLoop();
    void writeLoop();

private:
    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        SendFailureHandler onFailure;
    };
    // A call waiting for its reply. The spec is kept because a reply frame has no selector, only
    // an id, and its values must be checked against replyArgs.
    struct Pending {
        const SelectorSpec* spec;
        ReplyHandler onReply;
        SendFailureHandler onFailure;
    };

    // Gives nothing once the failure has been reported. A selector the other end does not serve is
    // refused here, because there it would count as an invalid frame and cost the whole
    // connection.
    std::optional<std::vector<std::uint8_t>> encodeMessage(std::string selector, WireArgs args,
                                                          const SendFailureHandler& onFailure) const {
        const SelectorSpec* spec = schema_->find(selector);
        if (!spec || spec->hasReply || spec->servedBy == local_) {
            if (onFailure) onFailure("no message " + selector + " to the other end");
            return std::nullopt;
        }
        try {
            return FrameCodec::encode(Frame::message(std::move(selector), std::move(args)));
        } catch (const FrameError& e) {
            if (onFailure) onFailure(e.what());
            return std::nullopt;
        }
    }
    void pushLocked(Outgoing frame) {
        queuedBytes_ += frame.bytes.size();
        queue_.push_back(std::move(frame));
    }
    // The frame the writer takes next; wakes waiting senders once half of the limit is free.
    Outgoing popLocked() {
        Outgoing frame = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= frame.bytes.size();
        // Waking at half, not at each frame, spares waiting senders a wake-up for every small
        // frame written. With a limit of 100 bytes, a sender blocked at 100 is woken when the
        // queue is down to 50 or less. The wake-up cannot be missed, as an emptied queue counts 0.
        if (queuedBytes_ <= kWaitingSendLimit / 2) room_.notify_all();
        return frame;
    }

    void dispatch(Frame frame);
    void end();
    bool writeAll(const std::vector<std::uint8_t>& bytes);

    UniqueFd socket_;
    const ConnectionRole local_;
    const std::shared_ptr<const WireSchema> schema_;
    LogSink log_;
    XPCConnection::Handlers handlers_;  // reader thread only, after resume
    bool helloSeen_ = false;            // reader thread only
    std::atomic<bool> closedLocally_{false};

    mutable std::mutex mutex_;
    std::condition_variable writable_;
    std::condition_variable endedChanged_;
    std::condition_variable_any room_;  // queued bytes fell, or the connection no longer takes frames
    std::deque<Outgoing> queue_;
    // Sum of the sizes of the frames in queue_, headers included; changes together with the queue.
    std::size_t queuedBytes_ = 0;
    std::unordered_map<std::uint64_t, Pending> pending_;
    // Each end numbers its own calls and looks replies up in its own table, so both may use the
    // same id at once.
    std::uint64_t nextCallID_ = 1;
    bool ended_ = false;
    bool finishing_ = false;
    // Set last in end(), after every handler has returned.
    bool endCompleted_ = false;
};

// Body of the reader thread. One recv() may bring part of a frame or several frames, so the
// decoder is drained after each. Any exception, including one for an invalid frame thrown in
// dispatch(), leaves the loop and ends the connection.
void ConnectionCore::readLoop() {
    FrameDecoder decoder;
    std::vector<std::uint8_t> buffer(64 * 1024);
    try {
        for (;;) {
            ssize_t n = ::recv(fd(), buffer.data(), buffer.size(), 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                // A reset is an ordinary way for a peer to go away and is not logged.
                if (errno != ECONNRESET) log(std::string("XPC 连接读取失败: ") + std::strerror(errno));
                break;
            }
            if (n == 0) {
                // A frame cut off by our own close() is no fault of the peer's.
                if (!closedLocally_) decoder.finish();
                break;
            }
            decoder.feed(std::span(buffer.data(), static_cast<std::size_t>(n)));
            while (auto frame = decoder.next()) dispatch(std::move(*frame));
        }
    } catch (const FrameError& e) {
        log(std::string("XPC 帧无效，连接关闭: ") + e.what());
    } catch (const std::exception& e) {
        // Memory exhausted by a frame, say: the end of this connection, not of the process.
        log(std::string("XPC 连接处理失败，连接关闭: ") + e.what());
    } catch (...) {
        log("XPC 连接处理失败，连接关闭: unknown failure");
    }
    end();
}

// Handles one frame on the reader thread, so handlers run one at a time and in order of arrival,
// and a slow one delays everything behind it. A FrameError thrown here closes the connection,
// while an exception from a handler is only logged.
void ConnectionCore::dispatch(Frame frame) {
    if (!helloSeen_) {
        if (frame.type != FrameType::hello) throw FrameError("first frame is not a hello");
        // The peer must be the opposite role; two engines or two applications cannot talk to each
        // other.
        ConnectionRole peer = local_ == ConnectionRole::application ? ConnectionRole::engine : ConnectionRole::application;
        if (frame.proto != kWireProtocolVersion) throw FrameError("peer speaks protocol " + std::to_string(frame.proto));
        if (frame.role != roleName(peer)) throw FrameError("peer announces role " + frame.role);
        helloSeen_ = true;
        return;
    }
    switch (frame.type) {
    case FrameType::hello:
        throw FrameError("second hello");
    case FrameType::call: {
        const SelectorSpec& spec = schema_->checkIncoming(frame, local_);
        // Made before the handler runs: if there is no handler, or it throws or drops the handle,
        // the destructor sends the unanswered reply and the caller is not left waiting.
        ReplyHandle reply(shared_from_this(), frame.id, &spec);
        shielded("XPC 调用处理失败: ", [&] {
            if (handlers_.onCall) handlers_.onCall(spec, std::move(frame.args), std::move(reply));
        });
        break;
    }
    case FrameType::message: {
        const SelectorSpec& spec = schema_->checkIncoming(frame, local_);
        shielded("XPC 消息处理失败: ", [&] {
            if (handlers_.onMessage) handlers_.onMessage(spec, std::move(frame.args));
        });
        break;
    }
    case FrameType::reply: {
        ReplyHandler onReply;
        {
            std::lock_guard lock(mutex_);
            auto found = pending_.find(frame.id);
            if (found == pending_.end()) throw FrameError("reply to no pending call " + std::to_string(frame.id));
            // A reply that does not fit leaves the call pending; the end of the connection fails it.
            WireSchema::checkValues(found->second.spec->replyArgs, frame.args, found->second.spec->selector + " reply");
            // Moved out and erased under the lock, then called after it. A second reply with the
            // same id finds no entry and is a FrameError.
            onReply = std::move(found->second.onReply);
            pending_.erase(found);
        }
        shielded("XPC 应答处理失败: ", [&] {
            if (onReply) onReply(std::move(frame.args));
        });
        break;
    }
    }
}

// Called once per connection, by the reader as it leaves its loop or by abandon() when there is no
// reader. The order matters: refuse new frames, wake the blocked threads, fail what was left, call
// onEnd, and only then release waitUntilEnded().
void ConnectionCore::end() {
    std::deque<Outgoing> dropped;
    std::unordered_map<std::uint64_t, Pending> failed;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        // Swapped into locals so that the handlers below run without the lock. With ended_ set in
        // the same section, nothing can be added to the emptied containers afterwards.
        dropped.swap(queue_);
        queuedBytes_ = 0;
        failed.swap(pending_);
    }
    room_.notify_all();
    // Wakes a writer blocked in send() and tells the peer at once.
    shutdownSocket();
    writable_.notify_all();
    const std::string description(kConnectionEndedDescription);
    for (auto& frame : dropped) {
        if (frame.onFailure) shielded("XPC 失败处理出错: ", [&] { frame.onFailure(description); });
    }
    for (auto& entry : failed) {
        Pending& call = entry.second;
        if (call.onFailure) shielded("XPC 失败处理出错: ", [&] { call.onFailure(description); });
    }
    shielded("XPC 断连处理失败: ", [&] {
        if (handlers_.onEnd) handlers_.onEnd();
    });
    // The handlers may hold what holds this core; let go of them here.
    handlers_ = {};
    {
        std::lock_guard lock(mutex_);
        endCompleted_ = true;
    }
    endedChanged_.notify_all();
}

bool ConnectionCore::writeAll(const std::vector<std::uint8_t>& bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // send() may accept only part: of 100000 bytes it might take 60000, and the loop goes on
        // with the other 40000. MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of
        // a SIGPIPE that would kill the process.
        ssize_t n = ::send(fd(), data, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Body of the writer thread, the sole place that writes to the socket, so frames never interleave.
// Writing happens outside the lock, and a slow peer does not block those who queue.
void ConnectionCore::writeLoop() {
    for (;;) {
        Outgoing frame;
        {
            std::unique_lock lock(mutex_);
            writable_.wait(lock, [&] { return ended_ || !queue_.empty() || finishing_; });
            // Tested before the queue: once the connection has ended, leftover frames belong to
            // end(), which reports them.
            if (ended_) return;
            if (queue_.empty()) {
                // finishing, and everything queued is written
                lock.unlock();
                ::shutdown(fd(), SHUT_WR);
                return;
            }
            frame = popLocked();
        }
        if (!writeAll(frame.bytes)) {
            // EPIPE, ECONNRESET and the like: the peer is gone. The reader ends the connection.
            shutdownSocket();
            // This frame has already left the queue, so end() will not see it; its failure has to
            // be reported here.
            if (frame.onFailure) {
                shielded("XPC 失败处理出错: ", [&] { frame.onFailure(std::string(kConnectionEndedDescription)); });
            }
            return;
        }
    }
}

}  // namespace detail

// ReplyHandle

ReplyHandle::ReplyHandle(std::shared_ptr<detail::ConnectionCore> core, std::uint64_t id, const SelectorSpec* spec)
    : core_(std::move(core)), id_(id), spec_(spec) {}

// Moving empties the other handle's core_, which marks it as spent, so its destructor sends
// nothing.
ReplyHandle::ReplyHandle(ReplyHandle&& other) noexcept
    : core_(std::move(other.core_)), id_(other.id_), spec_(other.spec_) {}

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
    if (this != &other) {
        // The call this handle held so far would otherwise never get a reply.
        answerUnanswered();
        core_ = std::move(other.core_);
        id_ = other.id_;
        spec_ = other.spec_;
    }
    return *this;
}

ReplyHandle::~ReplyHandle() { answerUnanswered(); }

// Checks and encodes before giving up core_: if either throws, the handle is still live and may be
// answered again, or its destructor sends the unanswered reply.
void ReplyHandle::answer(WireArgs args) {
    if (!core_) throw FrameError("reply already sent");
    WireSchema::checkValues(spec_->replyArgs, args, spec_->selector + " reply");
    auto bytes = FrameCodec::encode(Frame::reply(id_, std::move(args)));
    auto core = std::move(core_);
    // The result is ignored: a reply to a connection that has ended or is finishing is dropped.
    core->enqueue(std::move(bytes), {});
}

void ReplyHandle::answerUnanswered() noexcept {
    if (!core_) return;
    try {
        answer(spec_->unansweredReply);
    } catch (...) {
        // Marks the handle as spent even when the reply could not be sent; nothing may escape,
        // since this also runs in the destructor.
        core_.reset();
    }
}

// XPCSender

void XPCSender::call(std::string selector, WireArgs args, ReplyHandler onReply, SendFailureHandler onFailure) const {
    // A sender without a core behaves like one whose connection has ended.
    if (!core_) {
        onFailure(std::string(kConnectionEndedDescription));
        return;
    }
    core_->call(std::move(selector), std::move(args), std::move(onReply), std::move(onFailure));
}

void XPCSender::send(std::string selector, WireArgs args, SendFailureHandler onFailure) const {
    if (!core_) {
        if (onFailure) onFailure(std::string(kConnectionEndedDescription));
        return;
    }
    core_->send(std::move(selector), std::move(args), std::move(onFailure));
}

void XPCSender::sendWaiting(std::string selector, WireArgs args, std::stop_token stop,
                            SendFailureHandler onFailure) const {
    if (!core_) {
        if (onFailure) onFailure(std::string(kConnectionEndedDescription));
        return;
    }
    core_->sendWaiting(std::move(selector), std::move(args), std::move(stop), std::move(onFailure));
}

bool XPCSender::isEnded() const { return !core_ || core_->isEnded(); }

// XPCConnection

XPCConnection::XPCConnection(UniqueFd socket, ConnectionRole local, std::shared_ptr<const WireSchema> schema, LogSink log)
    : core_(std::make_shared<detail::ConnectionCore>(std::move(socket), local, std::move(schema), std::move(log))) {
    // First on the wire, before anything sent ahead of resume().
    core_->enqueue(FrameCodec::encode(Frame::hello(local)), {});
}

// Closing makes the reader run end(), which in turn lets the writer return, so the reader is
// joined first. Must not run on either of the connection's threads, since a thread cannot join
// itself.
XPCConnection::~XPCConnection() {
    if (reader_.joinable()) {
        close();
        reader_.join();
    } else {
        core_->setHandlers({});
    }
    if (writer_.joinable()) writer_.join();
}

void XPCConnection::resume(Handlers handlers) {
    // A second resume() is ignored, its handlers included.
    if (reader_.joinable()) return;
    core_->setHandlers(std::move(handlers));
    // The threads borrow the core by raw pointer; the destructor joins both before core_ is
    // released.
    writer_ = std::thread([core = core_.get()] { core->writeLoop(); });
    try {
        reader_ = std::thread([core = core_.get()] { core->readLoop(); });
    } catch (...) {
        // Nothing would ever end the connection and let the writer go: end it here.
        core_->abandon();
        writer_.join();
        throw;
    }
}

void XPCConnection::close() { core_->closeLocally(); }

void XPCConnection::finish() { core_->finish(); }

void XPCConnection::waitUntilEnded() {
    // Without a reader nothing would set the end, and the wait would last forever; the timed form
    // returns true at once for the same reason.
    if (reader_.joinable()) core_->waitUntilEnded();
}

bool XPCConnection::waitUntilEnded(std::chrono::steady_clock::time_point deadline) {
    if (!reader_.joinable()) return true;
    return core_->waitUntilEnded(deadline);
}

bool XPCConnection::isEnded() const { return core_->isEnded(); }

// Two connected sockets, one for each end. Both are closed on exec, so a program started later
// does not inherit them by accident and hold the connection open.
std::pair<UniqueFd, UniqueFd> XPCConnection::socketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace kavo
