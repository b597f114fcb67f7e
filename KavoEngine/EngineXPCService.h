#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "EngineRegistry.h"
#include "EventThrottle.h"
#include "XPC/EngineXPCProtocol.h"

namespace kavo {

// One accepted extraction or compression. The stop source exists before the job's thread
// starts, so a cancel that arrives at any time after the request is never missed.
struct TaskSlot {
    std::stop_source stop;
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

    // `makeRegistry` builds the engines for a configure (by default the real ones);
    // `clock` drives every request's throttle.
    explicit EngineXPCService(std::shared_ptr<EngineEventSink> eventSink, RegistryFactory makeRegistry = {},
                              EventThrottle::Clock clock = {});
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

private:
    template <class Request>
    void startJob(std::string taskID, Request request, TaskReply reply);
    template <class Request>
    void runJob(const std::string& taskID, const Request& request, std::shared_ptr<const EngineRegistry> registry,
                std::stop_token stop, TaskReply& reply);
    void startThread(std::function<void()> work);
    std::shared_ptr<const EngineRegistry> currentRegistry();

    const std::shared_ptr<EngineEventSink> eventSink_;
    const RegistryFactory makeRegistry_;
    const EventThrottle::Clock clock_;

    std::mutex lock_;  // registry_ and tasks_
    std::shared_ptr<const EngineRegistry> registry_;
    std::map<std::string, std::shared_ptr<TaskSlot>> tasks_;

    // Job threads: running ones by number; finished ones wait to be joined.
    std::mutex threadsLock_;
    std::condition_variable threadsChanged_;
    std::map<std::uint64_t, std::thread> running_;
    std::vector<std::thread> finished_;
    std::uint64_t nextThread_ = 0;
};

}  // namespace kavo
