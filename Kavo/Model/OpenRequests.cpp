#include "OpenRequests.h"

#include "Scheduler.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace kavo {

namespace {
using std::chrono::milliseconds;
constexpr std::array kOfferDelays{milliseconds(400), milliseconds(1200), milliseconds(2500)};
}  // namespace

OpenRequests::OpenRequests(Scheduler& scheduler, QObject* parent) : QObject(parent), scheduler_(scheduler) {}

OpenRequests::~OpenRequests() = default;

void OpenRequests::enqueue(const Paths& paths) {
    if (paths.empty()) {
        return;
    }
    pending_.insert(pending_.end(), paths.begin(), paths.end());
    // The schedule starts again from this call. A handle is never destroyed while its own
    // action runs (a receiver of an offer may enqueue again): those wait for the next enqueue.
    ++generation_;
    if (offering_) {
        retired_.insert(retired_.end(), std::make_move_iterator(retries_.begin()),
                        std::make_move_iterator(retries_.end()));
    } else {
        retired_.clear();
    }
    retries_.clear();
    offer();
    milliseconds at{0};
    for (const milliseconds delay : kOfferDelays) {
        at += delay;
        retries_.push_back(scheduler_.after(at, [this, generation = generation_] {
            if (generation == generation_) {
                offer();
            }
        }));
    }
}

void OpenRequests::offer() {
    if (pending_.empty()) {
        return;
    }
    const bool outer = !offering_;
    offering_ = true;
    emit offered(pending_);
    if (outer) {
        offering_ = false;
    }
}

void OpenRequests::consume(const Paths& paths) {
    std::erase_if(pending_, [&](const std::filesystem::path& p) {
        return std::find(paths.begin(), paths.end(), p) != paths.end();
    });
    if (pending_.empty()) {
        ++generation_;  // the offers still planned do nothing
    }
}

void OpenRequests::holdCompression(Paths items) { compression_ = std::move(items); }

std::optional<OpenRequests::Paths> OpenRequests::takeCompression() {
    return std::exchange(compression_, std::nullopt);
}

}  // namespace kavo
