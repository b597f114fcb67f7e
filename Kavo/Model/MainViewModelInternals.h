#pragma once

// The model's bookkeeping behind its published fields; shared by its source files only.

#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "GatedEngine.h"
#include "MainViewModel.h"
#include "RowEvents.h"
#include "Scheduler.h"
#include "SerialWorker.h"
#include "TaskManager.h"

namespace kavo {

struct UuidHash {
    std::size_t operator()(const QUuid& id) const { return qHash(id); }
};

// What the model keeps about one row besides the row itself.
struct MainViewModel::RowRuntime {
    // Each run of the row has its own generation; whatever arrives for an older run is dropped.
    std::uint64_t generation = 0;
    std::optional<std::string> jobID;
    std::shared_ptr<GatedEngine> gate;
    std::shared_ptr<RowEventBuffer> events;

    std::optional<ExtractionRequest> conflictRequest;  // parked for a conflict choice
    std::optional<ExtractionRequest> keptRequest;      // the last run's, while the row waits for a password
    std::optional<QString> forcedFailure;              // set by the watchdog until the run ends
    int passwordSubmissions = 0;                       // for this row, since its last reset
    std::optional<std::string> runPassword;            // the password of the current run, saved once it succeeded

    std::unique_ptr<ScheduledCall> watchdog;
    bool watchdogArmed = false;
    std::uint64_t eventsSeen = 0;
    std::uint64_t eventsAtLastCheck = 0;
    std::chrono::milliseconds stalledFor{0};
};

struct MainViewModel::Internals {
    struct Listing {
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
        std::jthread thread;
    };

    std::unique_ptr<Scheduler> ownScheduler;  // when none was given
    std::unique_ptr<TaskManager> manager;
    std::unique_ptr<SerialWorker> passwordWorker;
    std::unordered_map<QUuid, RowRuntime, UuidHash> rows;
    std::uint64_t nextGeneration = 0;

    std::uint64_t previewGeneration = 0;
    std::optional<std::pair<std::uint64_t, std::string>> typedPreviewPassword;  // saved once it lists
    std::vector<Listing> listings;
};

// Runs `action` on the main thread, after everything posted before it, unless `model` is
// gone by then.
template <class Action>
void postToModel(MainViewModel* model, Action&& action) {
    QMetaObject::invokeMethod(model, std::forward<Action>(action), Qt::QueuedConnection);
}

std::filesystem::path standardized(const std::filesystem::path& path);
QString displayQString(const std::filesystem::path& path);

}  // namespace kavo
