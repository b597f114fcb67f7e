#pragma once

#include <stop_token>

namespace kavo {

// Set by a progress stream's termination, polled by the worker doing the blocking work.
// Set once; never goes back. Its token lets blocking waits (a child process) react at once.
class CancelFlag {
public:
    void cancel() { source_.request_stop(); }
    bool isCancelled() const { return source_.stop_requested(); }
    std::stop_token token() const { return source_.get_token(); }

private:
    std::stop_source source_;
};

}  // namespace kavo
