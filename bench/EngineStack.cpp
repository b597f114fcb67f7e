#include "EngineStack.h"

#include <chrono>
#include <iostream>
#include <string_view>
#include <thread>

#include "XPCConnectionProvider.h"
#include "XPCEngineProxy.h"

namespace kavo::bench {

namespace fs = std::filesystem;

EngineStack::EngineStack() {
    XPCConnectionProvider::Options options;
    options.launcher = [this] {
        EngineHandle handle = EngineProcess::spawn(KAVO_ENGINE_PROGRAM);
        pid_ = handle.pid;
        return handle;
    };
    options.contentsFolder = fs::path(KAVO_CONTENTS_FOLDER);
    options.locateContentsFolder = false;
    // Each run ends its engine on purpose; only other lines are worth showing.
    options.log = [](std::string_view line) {
        if (line != "KavoEngine XPC 断连") std::cerr << line << '\n';
    };
    provider_ = std::make_shared<XPCConnectionProvider>(options);
    // The drain runs at once: the stream then ends with the reply, and the client's 0.1 s
    // wait after a successful reply stays out of the times.
    proxy_ = std::make_unique<XPCEngineProxy>(provider_, [](auto, std::function<void()> drain) { drain(); });
    provider_->proxy();  // starts the engine
}

EngineStack::~EngineStack() = default;

EngineStack::Extraction EngineStack::extract(const fs::path& archive, const fs::path& destination,
                                             std::optional<int> eventsPerSecond) {
    using Clock = std::chrono::steady_clock;
    ExtractionRequest request;
    request.sourceURL = archive;
    request.destinationURL = destination;
    request.overwriteMode = ExtractionRequest::OverwriteMode::skip;
    const auto start = Clock::now();
    auto stream = proxy_->extract(request);
    Extraction run;
    while (auto event = stream.next()) {
        ++run.events;
        if (!run.firstProgressSeconds && event->is<ExtractionProgress::Progress>()) {
            run.firstProgressSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        // Paced in small batches: a sleep per event would measure the scheduler instead.
        if (eventsPerSecond && run.events % 256 == 0) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(double(run.events) / *eventsPerSecond));
        }
    }
    return run;
}

void EngineStack::list(const fs::path& archive) { proxy_->list(archive, std::nullopt); }

void EngineStack::compress(const fs::path& source, const fs::path& destination, FormatType format) {
    CompressionRequest request;
    request.sourceURLs = {source};
    request.destinationURL = destination;
    request.format = format;
    request.compressionLevel = 6;
    auto stream = proxy_->compress(request);
    while (stream.next()) {
    }
}

}  // namespace kavo::bench
