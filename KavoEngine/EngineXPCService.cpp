#include "EngineXPCService.h"

#include <algorithm>
#include <new>
#include <utility>

#include "Models/ArchiveError.h"
#include "Support/Cancellation.h"
#include "XPC/EngineDTO.h"

namespace kavo {
namespace {

RemoteError boxed(const ArchiveError& error) { return XPCErrorBox::nsError(error); }

// What a failed allocation answers: the engine's memory is bounded (MemoryCap).
ArchiveError outOfMemory() { return ArchiveError::internalError("内存不足"); }

// What a failed extraction or compression answers (a listing maps cancellation differently).
ArchiveError taskFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ArchiveError& e) {
        return e;
    } catch (const CancellationError&) {
        return ArchiveError::cancelled();
    } catch (const std::bad_alloc&) {
        return outOfMemory();
    } catch (const std::exception& e) {
        return ArchiveError::internalError(e.what());
    } catch (...) {
        return ArchiveError::internalError("unknown failure");
    }
}

ArchiveError listingFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ArchiveError& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return outOfMemory();
    } catch (const std::exception& e) {
        return ArchiveError::internalError(e.what());
    } catch (...) {
        return ArchiveError::internalError("unknown failure");
    }
}

std::shared_ptr<ArchiveEngine> engineFor(const EngineRegistry& registry, const ExtractionRequest& request) {
    return registry.engineForReading(request.sourceURL);
}
std::shared_ptr<ArchiveEngine> engineFor(const EngineRegistry& registry, const CompressionRequest& request) {
    return registry.engineForWriting(request.format);
}
ExtractionStream openStream(ArchiveEngine& engine, const ExtractionRequest& request) { return engine.extract(request); }
CompressionStream openStream(ArchiveEngine& engine, const CompressionRequest& request) { return engine.compress(request); }

template <class Record>
auto decodeRequest(const Bytes& data) -> decltype(Record().request()) {
    try {
        return decodeRecord<Record>(data).request();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

EngineXPCService::EngineXPCService(std::shared_ptr<EngineEventSink> eventSink, RegistryFactory makeRegistry,
                                   EventThrottle::Clock clock, std::chrono::milliseconds clockPoll)
    : eventSink_(std::move(eventSink)),
      makeRegistry_(std::move(makeRegistry)),
      clock_(clock ? std::move(clock) : EventThrottle::Clock([] { return std::chrono::steady_clock::now(); })),
      clockPoll_(clockPoll) {}

EngineXPCService::~EngineXPCService() { waitUntilIdle(); }

void EngineXPCService::version(VersionReply reply) { reply(std::string(versionText)); }

void EngineXPCService::configure(std::string sevenZipBinaryPath) {
    std::filesystem::path location(std::move(sevenZipBinaryPath));
    std::shared_ptr<const EngineRegistry> registry;
    try {
        registry = makeRegistry_ ? makeRegistry_(location) : std::make_shared<const EngineRegistry>(location);
    } catch (const std::exception&) {
        return;  // no failure changes the registry
    }
    {
        std::lock_guard lock(lock_);
        registry_.swap(registry);
    }
    if (!registry) return;
    // Letting go of the old engines may wait for their queues (the rollback of a cancelled
    // extraction, say): never on the connection's thread. A thread of its own, which the
    // exit waits for like any job.
    try {
        startThread([old = std::move(registry)] {});
    } catch (const std::exception&) {
        // no thread to be had: let go of it here after all
    }
}

std::shared_ptr<const EngineRegistry> EngineXPCService::currentRegistry() {
    std::lock_guard lock(lock_);
    return registry_;
}

void EngineXPCService::list(std::filesystem::path url, std::optional<std::string> password, ListReply reply) {
    auto shared = std::make_shared<ListReply>(std::move(reply));
    // A listing cannot be cancelled by the application; its stop is the stall rule's alone.
    auto slot = std::make_shared<TaskSlot>();
    // Taken here, in message order: a configure sent after this request does not affect it.
    auto run = [url = std::move(url), password = std::move(password), shared, registry = currentRegistry(),
                stop = slot->stop.get_token()] {
        ListReply& reply = *shared;
        try {
            if (!registry) throw ArchiveError::internalError(std::string(missingRegistryDetail));
            auto engine = registry->engineForReading(url);
            Bytes listing = encodeListing(engine->list(url, password, stop));
            reply(std::move(listing), std::nullopt);
        } catch (...) {
            reply(std::nullopt, boxed(listingFailure(std::current_exception())));
        }
    };
    try {
        startThread(std::move(run), std::move(slot));
    } catch (const std::exception& e) {  // no thread to be had
        (*shared)(std::nullopt, boxed(ArchiveError::internalError(e.what())));
    }
}

void EngineXPCService::extract(std::string taskID, Bytes requestData, TaskReply reply) {
    auto request = decodeRequest<ExtractionRequestDTO>(requestData);
    if (!request) {
        reply(boxed(ArchiveError::internalError("extract 请求解码失败")));
        return;
    }
    startJob(std::move(taskID), std::move(*request), std::move(reply));
}

void EngineXPCService::compress(std::string taskID, Bytes requestData, TaskReply reply) {
    auto request = decodeRequest<CompressionRequestDTO>(requestData);
    if (!request) {
        reply(boxed(ArchiveError::internalError("compress 请求解码失败")));
        return;
    }
    startJob(std::move(taskID), std::move(*request), std::move(reply));
}

void EngineXPCService::cancel(std::string taskID) {
    std::shared_ptr<TaskSlot> slot;
    {
        std::lock_guard lock(lock_);
        auto found = tasks_.find(taskID);
        if (found == tasks_.end()) return;
        slot = found->second;
    }
    slot->stop.request_stop();
}

template <class Request>
void EngineXPCService::startJob(std::string taskID, Request request, TaskReply reply) {
    auto slot = std::make_shared<TaskSlot>();
    {
        std::lock_guard lock(lock_);
        tasks_[taskID] = slot;
    }
    auto shared = std::make_shared<TaskReply>(std::move(reply));
    try {
        // The registry is taken here, in message order: a configure sent after this request
        // does not affect it, however late its thread gets going.
        startThread(
            [this, taskID, request = std::move(request), slot, shared, registry = currentRegistry()]() mutable {
                runJob(taskID, request, std::move(registry), *slot, *shared);
                std::lock_guard lock(lock_);
                tasks_.erase(taskID);
            },
            slot);
    } catch (const std::exception& e) {  // no thread to be had
        (*shared)(boxed(ArchiveError::internalError(e.what())));
        std::lock_guard lock(lock_);
        tasks_.erase(taskID);
    }
}

template <class Request>
void EngineXPCService::runJob(const std::string& taskID, const Request& request,
                              std::shared_ptr<const EngineRegistry> registry, TaskSlot& slot, TaskReply& reply) {
    const std::stop_token stop = slot.stop.get_token();
    std::optional<decltype(openStream(std::declval<ArchiveEngine&>(), request))> stream;
    std::optional<ArchiveError> failure;
    try {
        if (!registry) throw ArchiveError::internalError(std::string(missingRegistryDetail));
        auto engine = engineFor(*registry, request);
        EventThrottle throttle(clock_);
        stream.emplace(openStream(*engine, request));
        // A stop request ends the wait in next() and cancels the stream, which tells the
        // engine to stop, or ends the wait for room on the way to the application; an event
        // that arrives after the stop is not pushed.
        while (auto event = stream->next(stop)) {
            slot.lastProgress = clock_().time_since_epoch().count();
            if (stop.stop_requested()) break;
            if (auto record = throttle.admit(*event)) eventSink_->event(taskID, std::move(*record), stop);
        }
    } catch (...) {
        failure = taskFailure(std::current_exception());
    }
    // Whatever ended the job, the answer waits until the engine has undone what it did: a
    // retry into the same folder must never meet the rollback of the run it replaces.
    if (stream) {
        stream->cancel();
        stream->waitUntilWorkEnded();
    }
    if (failure) {
        reply(boxed(*failure));
    } else if (stop.stop_requested()) {
        reply(boxed(ArchiveError::cancelled()));
    } else {
        reply(std::nullopt);
    }
}

void EngineXPCService::startThread(std::function<void()> work, std::shared_ptr<TaskSlot> slot) {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(threadsLock_);
        done.swap(finished_);
        std::uint64_t number = nextThread_++;
        slot->lastProgress = clock_().time_since_epoch().count();
        // The thread files itself as finished under the same lock, so it cannot do so
        // before it has been entered here. The work, and whatever it holds (the last hold on
        // a replaced registry, say), goes before that: joining a finished thread on the
        // connection's thread then never waits for an engine's teardown.
        Running& running = running_[number];
        running.slot = slot;
        running.thread = std::thread([this, number, slot, work = std::move(work)]() mutable {
            work();
            {
                // Done as far as the stall rule goes, even if letting go of the engines
                // below waits behind an abandoned job on their queue.
                std::lock_guard lock(threadsLock_);
                slot->ended = true;
                threadsChanged_.notify_all();
            }
            work = nullptr;
            std::lock_guard lock(threadsLock_);
            auto self = running_.find(number);
            finished_.push_back(std::move(self->second.thread));
            running_.erase(self);
            threadsChanged_.notify_all();
        });
    }
    for (auto& thread : done) thread.join();
}

std::size_t EngineXPCService::finishAfterDisconnect(std::chrono::steady_clock::time_point endedAt) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point ended = endedAt;
    std::unique_lock lock(threadsLock_);
    for (;;) {
        const Clock::time_point now = clock_();
        std::size_t abandoned = 0;
        std::optional<Clock::time_point> next;  // when to look again; none: nothing to wait for
        auto lookAt = [&](Clock::time_point due) { next = next ? std::min(*next, due) : due; };
        for (auto& [number, running] : running_) {
            TaskSlot& job = *running.slot;
            if (job.ended) continue;
            if (!job.stoppedAt) {
                const Clock::time_point last = std::max(ended, Clock::time_point(Clock::duration(job.lastProgress.load())));
                if (now - last < stallLimit) {
                    lookAt(last + stallLimit);
                    continue;
                }
                job.stop.request_stop();  // one that can still stop undoes its work
                job.stoppedAt = now;
            }
            if (now - *job.stoppedAt >= stopGrace) {
                ++abandoned;
            } else {
                lookAt(*job.stoppedAt + stopGrace);
            }
        }
        if (!next) return abandoned;
        threadsChanged_.wait_for(lock, std::clamp<Clock::duration>(*next - now, Clock::duration::zero(), clockPoll_));
    }
}

void EngineXPCService::waitUntilIdle() {
    std::vector<std::thread> done;
    {
        std::unique_lock lock(threadsLock_);
        threadsChanged_.wait(lock, [&] { return running_.empty(); });
        done.swap(finished_);
    }
    for (auto& thread : done) thread.join();
}

}  // namespace kavo
