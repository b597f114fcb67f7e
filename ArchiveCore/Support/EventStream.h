#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace kavo {

enum class StreamTermination { finished, cancelled };

// After taking events, a consumer that finds the buffer empty lets this much time pass before
// it asks to be woken for the next one; what arrives meanwhile is buffered without waking
// it. Engines send a few events per archive entry, and one wake-up each would cost more than
// the work on a small entry. An end, a cancel or a stop request wakes it at once.
inline constexpr std::chrono::microseconds defaultEventWakeInterval{1000};

// How many events a stream holds before its producer waits for the consumer: a slow reader
// then slows the work down instead of letting the buffer grow with the archive. A waiting
// producer goes on once the consumer has taken half of them.
inline constexpr std::size_t defaultEventCapacity = 4096;

namespace detail {

template <class T>
struct EventStreamState {
    std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable_any room;  // the buffer has room again, or the stream has ended
    std::deque<T> buffer;
    std::size_t capacity = defaultEventCapacity;
    std::size_t producersWaiting = 0;
    bool producerEnded = false;  // finish() or fail() was called
    bool cancelled = false;      // the consumer gave up
    std::exception_ptr failure;
    std::optional<StreamTermination> termination;  // set once, when the stream ends
    std::function<void(StreamTermination)> onTermination;
    std::chrono::steady_clock::duration wakeInterval = defaultEventWakeInterval;
    std::chrono::steady_clock::time_point lastWake = std::chrono::steady_clock::time_point::min();
    bool consumerWaiting = false;  // blocked until the next event, so an event must wake it
    // The work behind the stream is over: it called finish() or fail(), also after a cancel
    // (what it does after a cancel, a rollback say, ends there), or let go of its side.
    bool workEnded = false;

    void markWorkEnded() {
        {
            std::lock_guard lock(mutex);
            workEnded = true;
        }
        changed.notify_all();
    }

    // Records the end and returns the callback to run outside the lock, if it is due now.
    std::function<void(StreamTermination)> terminateLocked(StreamTermination how) {
        if (termination) return {};
        termination = how;
        return std::exchange(onTermination, {});
    }
};

}  // namespace detail

// The producer's side of a stream: shared by whoever does the work.
template <class T>
class EventContinuation {
public:
    explicit EventContinuation(std::shared_ptr<detail::EventStreamState<T>> state)
        : state_(state), hold_(std::make_shared<Hold>(std::move(state))) {}

    // Installs the callback that runs exactly once when the stream ends; runs it at once
    // if the stream has already ended. It must not throw: it may run from a destructor.
    void onTermination(std::function<void(StreamTermination)> callback) const {
        std::optional<StreamTermination> ended;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->termination) {
                state_->onTermination = std::move(callback);
                return;
            }
            ended = state_->termination;
        }
        if (callback) callback(*ended);
    }

    // Appends an event, first waiting while the buffer is full. Gives false, and drops the
    // event, once the stream has ended, or when a stop request on `stop` ends the wait.
    bool yield(T event, std::stop_token stop = {}) const {
        bool wake = false;
        {
            std::unique_lock lock(state_->mutex);
            auto& s = *state_;
            if (!s.termination && s.buffer.size() >= s.capacity) {
                ++s.producersWaiting;
                s.room.wait(lock, stop, [&] { return s.termination || s.buffer.size() <= s.capacity / 2; });
                --s.producersWaiting;
            }
            if (s.termination || s.buffer.size() >= s.capacity) return false;
            s.buffer.push_back(std::move(event));
            wake = s.consumerWaiting;
        }
        if (wake) state_->changed.notify_all();
        return true;
    }

    void finish() const { end(nullptr); }
    void fail(std::exception_ptr error) const { end(std::move(error)); }

    // True once the stream has ended, from either side.
    bool isTerminated() const {
        std::lock_guard lock(state_->mutex);
        return state_->termination.has_value();
    }

private:
    // Shared by every copy of the producer's side: the last one to go ends the work too, so a
    // producer lost without finish() cannot keep waitUntilWorkEnded() waiting.
    struct Hold {
        std::shared_ptr<detail::EventStreamState<T>> state;
        explicit Hold(std::shared_ptr<detail::EventStreamState<T>> s) : state(std::move(s)) {}
        ~Hold() { state->markWorkEnded(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

    void end(std::exception_ptr error) const {
        std::function<void(StreamTermination)> callback;
        {
            std::lock_guard lock(state_->mutex);
            state_->workEnded = true;
            if (!state_->termination) {
                state_->producerEnded = true;
                state_->failure = std::move(error);
                callback = state_->terminateLocked(StreamTermination::finished);
            }
        }
        state_->changed.notify_all();
        state_->room.notify_all();
        if (callback) callback(StreamTermination::finished);
    }

    std::shared_ptr<detail::EventStreamState<T>> state_;
    std::shared_ptr<Hold> hold_;
};

// The consumer's side: a bounded, ordered stream of events that ends normally, with an
// error, or by cancellation. Destroying it unfinished cancels the work behind it.
template <class T>
class EventStream {
public:
    using Continuation = EventContinuation<T>;

    // Creates the stream and runs `build` with its producer side. `build` installs the
    // termination callback first and then starts the work, so a cancel is never missed.
    template <class Build>
    static EventStream make(Build&& build,
                            std::chrono::steady_clock::duration wakeInterval = defaultEventWakeInterval,
                            std::size_t capacity = defaultEventCapacity) {
        auto state = std::make_shared<detail::EventStreamState<T>>();
        state->wakeInterval = wakeInterval;
        state->capacity = std::max<std::size_t>(capacity, 1);
        EventStream stream(state);
        std::forward<Build>(build)(Continuation(state));
        return stream;
    }

    // A stream that has already failed with `error`.
    static EventStream failed(std::exception_ptr error) {
        return make([&](const Continuation& c) { c.fail(error); });
    }

    EventStream(EventStream&&) noexcept = default;
    EventStream& operator=(EventStream&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    ~EventStream() { cancel(); }

    // Blocks for the next event. Gives nothing at the end of the stream or after a cancel
    // (a stop request on `stop` cancels the stream); rethrows the producer's failure.
    std::optional<T> next(std::stop_token stop = {}) {
        if (!state_) return std::nullopt;
        // Registered before the lock is taken: it runs at once when a stop is already requested.
        std::stop_callback wake(stop, [state = state_.get()] {
            std::lock_guard inner(state->mutex);
            state->changed.notify_all();
        });
        std::unique_lock lock(state_->mutex);
        auto ended = [&] { return state_->producerEnded || state_->cancelled || stop.stop_requested(); };
        auto ready = [&] { return !state_->buffer.empty() || ended(); };
        if (!ready()) {
            using Clock = std::chrono::steady_clock;
            const Clock::time_point settled = state_->lastWake + state_->wakeInterval;
            if (Clock::now() < settled) state_->changed.wait_until(lock, settled, ended);
            state_->consumerWaiting = true;
            state_->changed.wait(lock, ready);
            state_->consumerWaiting = false;
            state_->lastWake = Clock::now();
        }
        if (state_->cancelled) return std::nullopt;
        if (stop.stop_requested() && !state_->producerEnded) {
            lock.unlock();
            cancel();
            return std::nullopt;
        }
        if (!state_->buffer.empty()) {
            T event = std::move(state_->buffer.front());
            state_->buffer.pop_front();
            if (state_->producersWaiting > 0 && state_->buffer.size() <= state_->capacity / 2) {
                state_->room.notify_all();
            }
            return event;
        }
        if (auto failure = std::exchange(state_->failure, nullptr)) std::rethrow_exception(failure);
        return std::nullopt;
    }

    // Blocks until the work behind the stream has ended: it has finished or failed, or let go
    // of its side. After a cancel the work goes on until it has undone what it did, so an
    // answer that says "cancelled" waits for this.
    void waitUntilWorkEnded() {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->workEnded; });
    }

    // Ends the stream from the consumer's side: buffered events and a failure are dropped,
    // and the work is told to stop unless it has already ended by itself.
    void cancel() {
        if (!state_) return;
        std::function<void(StreamTermination)> callback;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->cancelled) return;
            // What is still buffered, a failure included, is no longer wanted. The work is
            // told to stop only when it has not ended by itself.
            state_->cancelled = true;
            state_->buffer.clear();
            state_->failure = nullptr;
            callback = state_->terminateLocked(StreamTermination::cancelled);
        }
        state_->changed.notify_all();
        state_->room.notify_all();
        if (callback) callback(StreamTermination::cancelled);
    }

private:
    explicit EventStream(std::shared_ptr<detail::EventStreamState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::EventStreamState<T>> state_;
};

}  // namespace kavo
