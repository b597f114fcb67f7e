#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "Models/ArchiveError.h"
#include "XPC/EngineXPCProtocol.h"

namespace kavo {

// The application's event sink: hands each pushed event to the stream of its task, and
// ends streams when their connection goes. Handlers are always called outside the lock.
class EngineEventRouter final : public EngineEventSink {
public:
    using EventHandler = std::function<void(Bytes eventData)>;
    using TerminationHandler = std::function<void(const ArchiveError& error)>;

    // The termination handler first, then the event handler, as a stream registers.
    // `connection` names the connection the task's request went out on.
    void addTermination(const std::string& taskID, std::uint64_t connection, TerminationHandler handler);
    void addEventHandler(const std::string& taskID, EventHandler handler);
    // An unknown id is no error.
    void remove(const std::string& taskID);
    // Keeps the event handler: for a task whose request has been answered successfully.
    void removeTermination(const std::string& taskID);

    // Drops events of tasks without a handler (never registered, or already removed).
    void event(std::string taskID, Bytes eventData) override;

    // Ends the streams whose requests went out on `connection` with `error` (those of a
    // later connection stay).
    void terminateAll(const ArchiveError& error, std::uint64_t connection);

    bool isRegistered(const std::string& taskID) const;

private:
    struct Termination {
        std::uint64_t connection;
        TerminationHandler handler;
    };
    mutable std::mutex lock_;
    std::map<std::string, EventHandler> handlers_;
    std::map<std::string, Termination> terminations_;
};

}  // namespace kavo
