#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "Models/FormatType.h"

namespace kavo {
class XPCConnectionProvider;
class XPCEngineProxy;
}  // namespace kavo

namespace kavo::bench {

// The application's client with an engine process of its own, started at construction, as
// the application has them.
class EngineStack {
public:
    EngineStack();
    ~EngineStack();
    EngineStack(const EngineStack&) = delete;
    EngineStack& operator=(const EngineStack&) = delete;

    struct Extraction {
        std::optional<double> firstProgressSeconds;  // from the request to the first progress event
        std::int64_t events = 0;
    };
    // Extracts into `destination` (existing files skipped) and reads the stream to its end,
    // taking at most `eventsPerSecond` events a second when given: a slow application.
    Extraction extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                       std::optional<int> eventsPerSecond = std::nullopt);
    void list(const std::filesystem::path& archive);
    void compress(const std::filesystem::path& source, const std::filesystem::path& destination, FormatType format);

    pid_t enginePid() const { return pid_; }

private:
    pid_t pid_ = 0;
    std::shared_ptr<XPCConnectionProvider> provider_;
    std::unique_ptr<XPCEngineProxy> proxy_;
};

}  // namespace kavo::bench
