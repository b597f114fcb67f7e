#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "XPC/XPCConnection.h"

namespace kavo::test {

// The log lines a component writes through its sink, from any thread.
class LogLines {
public:
    LogSink sink() {
        return [this](std::string_view line) {
            {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(line);
            }
            written_.notify_all();
        };
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Waits until `line` has been written.
    void awaitLine(const std::string& line) {
        std::unique_lock lock(mutex_);
        written_.wait(lock, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable written_;
    std::vector<std::string> lines_;
};

}  // namespace kavo::test
