#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "EngineRegistry.h"
#include "EventThrottle.h"
#include "XPC/EngineXPCProtocol.h"

namespace kavo {

// One accepted extraction or compression, or one listing (which is never in the task
// table). The stop source exists before the job's thread starts, so a cancel that arrives
// at any time after the request is never missed.
struct TaskSlot {
    std::stop_source stop;
    // When the job's engine last sent an event, on the service's clock.
    std::atomic<std::chrono::steady_clock::rep> lastProgress{std::chrono::steady_clock::rep()};
    // Under the service's thread lock.
    bool ended = false;                                                // its work and its answer are done
    std::optional<std::chrono::steady_clock::time_point> stoppedAt;  // asked to stop as stalled
};

// The object the engine exports on its connection: serves configure, list, extract,
// compress and cancel. The entered parts run on the connection's reader thread and only do
// bookkeeping; every listing and every request runs on a thread of its own, so a 7-Zip job
// never waits behind libarchive jobs queued on their engine's serial queue.
class EngineXPCService final : public EngineXPCProtocol {
public:
    using RegistryFactory = std::function<std::shared_ptr<const EngineRegistry>(const std::filesystem::path& sevenZip)>;

    static constexpr std::string_view versionText = "0.3.0-engine";
    static constexpr std::string_view missingRegistryDetail = "registry 未配置（缺 7zz 路径）";
    // Once the connection has ended: a job whose engine has sent nothing for this long is
    // asked to stop, and abandoned if it has not ended after the grace (the time 7zz gets
    // between SIGTERM and SIGKILL).
    static constexpr std::chrono::seconds stallLimit{60};
    static constexpr std::chrono::seconds stopGrace{10};

    // `makeRegistry` builds the engines for a configure (by default the real ones); `clock`
    // drives every request's throttle and the stall limit. A clock other than the steady one
    // sets `clockPoll`: how long a wait for it to reach a point lasts at most in real time.
    explicit EngineXPCService(std::shared_ptr<EngineEventSink> eventSink, RegistryFactory makeRegistry = {},
                              EventThrottle::Clock clock = {},
                              std::chrono::milliseconds clockPoll = std::chrono::hours(1));
    // Waits for every running listing and request.
    ~EngineXPCService() override;

    void version(VersionReply reply) override;
    void configure(std::string sevenZipBinaryPath) override;
    void list(std::filesystem::path url, std::optional<std::string> password, ListReply reply) override;
    void extract(std::string taskID, Bytes requestData, TaskReply reply) override;
    void compress(std::string taskID, Bytes requestData, TaskReply reply) override;
    void cancel(std::string taskID) override;

    // Blocks until no listing or request is running.
    void waitUntilIdle();

    // For when the connection ended at `endedAt` (on the service's clock): blocks until
    // every listing and request has ended, except those abandoned by the stall rule
    // (stallLimit, then stopGrace), whose number it gives. The threads of abandoned jobs
    // cannot be joined: the process must then end without destroying this object.
    std::size_t finishAfterDisconnect(std::chrono::steady_clock::time_point endedAt);

private:
    template <class Request>
    void startJob(std::string taskID, Request request, TaskReply reply);
    template <class Request>
    void runJob(const std::string& taskID, const Request& request, std::shared_ptr<const EngineRegistry> registry,
                TaskSlot& slot, TaskReply& reply);
    void startThread(std::function<void()> work, std::shared_ptr<TaskSlot> slot = std::make_shared<TaskSlot>());
    std::shared_ptr<const EngineRegistry> currentRegistry();

    const std::shared_ptr<EngineEventSink> eventSink_;
    const RegistryFactory makeRegistry_;
    const EventThrottle::Clock clock_;
    const std::chrono::milliseconds clockPoll_;

    std::mutex lock_;  // registry_ and tasks_
    std::shared_ptr<const EngineRegistry> registry_;
    std::map<std::string, std::shared_ptr<TaskSlot>> tasks_;

    // Job threads: running ones by number, with their jobs; finished ones wait to be joined.
    struct Running {
        std::thread thread;
        std::shared_ptr<TaskSlot> slot;
    };
    std::mutex threadsLock_;
    std::condition_variable threadsChanged_;
    std::map<std::uint64_t, Running> running_;
    std::vector<std::thread> finished_;
    std::uint64_t nextThread_ = 0;
};

}  // namespace kavo
