/*
 * Looks up the handler of a pushed event by task id under a mutex and calls it after the mutex is
 * released. Termination handlers sit in a second map together with a connection number, so that
 * the end of one connection takes out just the tasks tied to it. Both maps share the one lock.
 */
#include "EngineEventRouter.h"

#include <vector>

namespace kavo {

void EngineEventRouter::addTermination(const std::string& taskID, std::uint64_t connection, TerminationHandler handler) {
    std::lock_guard lock(lock_);
    terminations_[taskID] = Termination{connection, std::move(handler)};
}

void EngineEventRouter::addEventHandler(const std::string& taskID, EventHandler handler) {
    std::lock_guard lock(lock_);
    handlers_[taskID] = std::move(handler);
}

void EngineEventRouter::remove(const std::string& taskID) {
    // Declared before the lock and so destroyed after its release: whatever the handlers captured
    // may call back into the router as it goes.
    EventHandler handler;
    Termination termination;
    std::lock_guard lock(lock_);
    if (auto found = handlers_.find(taskID); found != handlers_.end()) {
        handler = std::move(found->second);
        handlers_.erase(found);
    }
    if (auto found = terminations_.find(taskID); found != terminations_.end()) {
        termination = std::move(found->second);
        terminations_.erase(found);
    }
}

void EngineEventRouter::removeTermination(const std::string& taskID) {
    Termination termination;
    std::lock_guard lock(lock_);
    if (auto found = terminations_.find(taskID); found != terminations_.end()) {
        termination = std::move(found->second);
        terminations_.erase(found);
    }
}

void EngineEventRouter::event(std::string taskID, Bytes eventData, std::stop_token) {
    EventHandler handler;
    {
        std::lock_guard lock(lock_);
        auto found = handlers_.find(taskID);
        if (found == handlers_.end()) return;
        // Copied, not moved: the entry serves later events, and remove may erase it while this
        // call is still running.
        handler = found->second;
    }
    // The token comes from quitting_, so a single stopWaiting reaches calls in progress and later
    // ones alike.
    handler(std::move(eventData), quitting_.get_token());
}

// With task A on connection 1 and B on 2, passing 1 calls A's handler and leaves B alone. The walk
// goes over terminations_, so a task whose termination was removed keeps its event handler.
void EngineEventRouter::terminateAll(const ArchiveError& error, std::uint64_t connection) {
    std::vector<TerminationHandler> taken;
    std::vector<EventHandler> discarded;
    {
        std::lock_guard lock(lock_);
        for (auto it = terminations_.begin(); it != terminations_.end();) {
            if (it->second.connection != connection) {
                ++it;
                continue;
            }
            if (auto handler = handlers_.find(it->first); handler != handlers_.end()) {
                discarded.push_back(std::move(handler->second));
                handlers_.erase(handler);
            }
            // Collected here and called after the lock is released, since a handler may call
            // remove for its own task.
            taken.push_back(std::move(it->second.handler));
            it = terminations_.erase(it);
        }
    }
    for (auto& handler : taken) {
        if (handler) handler(error);
    }
}

bool EngineEventRouter::isRegistered(const std::string& taskID) const {
    std::lock_guard lock(lock_);
    return handlers_.count(taskID) > 0 || terminations_.count(taskID) > 0;
}

}  // namespace kavo
