#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Engine/ArchiveEngine.h"
#include "Support/Cancellation.h"

namespace kavo::test {

// An engine whose work the test writes: each operation runs its script on a thread of the
// engine's own, as the real engines do, with a stop token that the end of the stream sets.
// The destructor waits for running scripts (the real engines wait for their queues too).
class ScriptedEngine final : public ArchiveEngine {
public:
    using ExtractionScript = std::function<void(const ExtractionRequest&, std::stop_token, const ExtractionStream::Continuation&)>;
    using CompressionScript = std::function<void(const CompressionRequest&, std::stop_token, const CompressionStream::Continuation&)>;
    using ListScript = std::function<std::vector<ArchiveEntry>(const std::filesystem::path&, const std::optional<std::string>&)>;

    explicit ScriptedEngine(std::string name) : name_(std::move(name)) {}
    ~ScriptedEngine() override {
        std::vector<std::jthread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
    }

    std::set<FormatType> supportedFormats() const override { return {}; }

    std::vector<ArchiveEntry> list(const std::filesystem::path& url, const std::optional<std::string>& password,
                                   std::stop_token) override {
        note("list " + url.filename().native() + (password ? " [" + *password + "]" : ""));
        return listScript ? listScript(url, password) : std::vector<ArchiveEntry>{};
    }

    ExtractionStream extract(const ExtractionRequest& request) override {
        note("extract " + request.sourceURL.filename().native());
        return run<ExtractionProgress>(request, extractionScript);
    }
    CompressionStream compress(const CompressionRequest& request) override {
        note("compress " + request.destinationURL.filename().native());
        return run<CompressionProgress>(request, compressionScript);
    }

    // What was asked of this engine, in order ("extract a.zip").
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    const std::string& name() const { return name_; }

    ListScript listScript;
    ExtractionScript extractionScript;
    CompressionScript compressionScript;

private:
    template <class Event, class Request, class Script>
    EventStream<Event> run(const Request& request, const Script& script) {
        return EventStream<Event>::make([&](const typename EventStream<Event>::Continuation& c) {
            auto stop = std::make_shared<std::stop_source>();
            c.onTermination([stop](StreamTermination) { stop->request_stop(); });
            std::lock_guard lock(mutex_);
            threads_.emplace_back([request, script, c, stop] {
                try {
                    if (script) script(request, stop->get_token(), c);
                    if (stop->stop_requested()) throw CancellationError();
                    c.finish();
                } catch (...) {
                    c.fail(std::current_exception());
                }
            });
        });
    }

    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::string name_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::jthread> threads_;
};

// A one-shot gate that scripts wait on and tests open.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Waits until opened, or until `stop` is requested; true when opened.
    bool wait(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        return changed_.wait(lock, stop, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = false;
};

}  // namespace kavo::test
