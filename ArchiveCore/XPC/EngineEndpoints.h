#pragma once

#include <functional>
#include <memory>
#include <string>

#include "XPC/EngineXPCProtocol.h"
#include "XPC/XPCConnection.h"

namespace kavo {

// What a remote call or push reports when it cannot be completed: a technical description.
using RemoteFailureHandler = std::function<void(const std::string& description)>;

// The engine's end: hands each incoming request to `service` on the reader thread.
XPCConnection::Handlers exportEngineService(std::shared_ptr<EngineXPCProtocol> service, std::function<void()> onEnd = {});

// The application's end: hands each pushed event to `sink` on the reader thread.
XPCConnection::Handlers exportEventSink(std::shared_ptr<EngineEventSink> sink, std::function<void()> onEnd = {});

// The engine's proxy of the application's event sink: an event waits while the frames queued
// for the application exceed the connection's limit.
class RemoteEventSink final : public EngineEventSink {
public:
    RemoteEventSink(XPCSender sender, RemoteFailureHandler onFailure)
        : sender_(std::move(sender)), onFailure_(std::move(onFailure)) {}

    void event(std::string taskID, Bytes eventData, std::stop_token stop) override;

private:
    XPCSender sender_;
    RemoteFailureHandler onFailure_;
};

// The application's proxy of the engine service. `onFailure` runs for every call or message
// that cannot be completed; the call's reply then never runs.
class RemoteEngineProxy final : public EngineXPCProtocol {
public:
    RemoteEngineProxy(XPCSender sender, RemoteFailureHandler onFailure)
        : sender_(std::move(sender)), onFailure_(std::move(onFailure)) {}

    void version(VersionReply reply) override;
    void configure(std::string sevenZipBinaryPath) override;
    void list(std::filesystem::path url, std::optional<std::string> password, ListReply reply) override;
    void extract(std::string taskID, Bytes requestData, TaskReply reply) override;
    void compress(std::string taskID, Bytes requestData, TaskReply reply) override;
    void cancel(std::string taskID) override;

private:
    SendFailureHandler failureHandler() const;

    XPCSender sender_;
    RemoteFailureHandler onFailure_;
};

}  // namespace kavo
