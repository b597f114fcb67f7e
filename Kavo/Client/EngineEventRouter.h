#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

#include "Models/ArchiveError.h"
#include "XPC/EngineXPCProtocol.h"

namespace kavo {

// The application's event sink: hands each pushed event to the stream of its task, and
// ends streams when their connection goes. Handlers are always called outside the lock.
class EngineEventRouter final : public EngineEventSink {
public:
    // May wait for room in its stream; a stop request on the token ends that wait.
    using EventHandler = std::function<void(Bytes eventData, std::stop_token stop)>;
    using TerminationHandler = std::function<void(const ArchiveError& error)>;

    // The termination handler first, then the event handler, as a stream registers.
    // `connection` names the connection the task's request went out on.
    void addTermination(const std::string& taskID, std::uint64_t connection, TerminationHandler handler);
    void addEventHandler(const std::string& taskID, EventHandler handler);
    // An unknown id is no error.
    void remove(const std::string& taskID);
    // Keeps the event handler: for a task whose request has been answered successfully.
    void removeTermination(const std::string& taskID);

    // Drops events of tasks without a handler (never registered, or already removed). Runs
    // on the connection's reader, which a handler waiting for room holds back, and with it
    // the engine's sending: a slow reader slows the engine down.
    void event(std::string taskID, Bytes eventData, std::stop_token stop) override;

    // Ends, now and for good, every wait of a handler for room (the application is going:
    // what its readers have not taken is no longer wanted), so a connection can close.
    void stopWaiting() { quitting_.request_stop(); }

    // Ends the streams whose requests went out on `connection` with `error` (those of a
    // later connection stay).
    void terminateAll(const ArchiveError& error, std::uint64_t connection);

    bool isRegistered(const std::string& taskID) const;

private:
    struct Termination {
        std::uint64_t connection;
        TerminationHandler handler;
    };
    std::stop_source quitting_;
    mutable std::mutex lock_;
    std::map<std::string, EventHandler> handlers_;
    std::map<std::string, Termination> terminations_;
};

}  // namespace kavo
