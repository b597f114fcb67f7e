#pragma once

#include <atomic>
#include <memory>

#include "Engine/ArchiveEngine.h"

namespace kavo {

// The engine as one run sees it: once the run is stopped, a request that has not reached the
// engine yet (its job still waited for a slot) never does; its stream ends cancelled at once.
class GatedEngine final : public ArchiveEngine {
public:
    explicit GatedEngine(std::shared_ptr<ArchiveEngine> engine) : engine_(std::move(engine)) {}

    void close() { closed_.store(true); }
    bool isClosed() const { return closed_.load(); }

    std::set<FormatType> supportedFormats() const override { return engine_->supportedFormats(); }
    std::vector<ArchiveEntry> list(const std::filesystem::path& url, const std::optional<std::string>& password,
                                   std::stop_token stop) override {
        return engine_->list(url, password, stop);
    }
    ExtractionStream extract(const ExtractionRequest& request) override;
    CompressionStream compress(const CompressionRequest& request) override;

private:
    std::shared_ptr<ArchiveEngine> engine_;
    std::atomic<bool> closed_{false};
};

}  // namespace kavo
