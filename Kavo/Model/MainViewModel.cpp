#include "MainViewModel.h"

#include "TaskManager.h"

namespace kavo {
namespace {
QPointer<MainViewModel> currentModel;
}

MainViewModel::MainViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      engine_(std::move(dependencies.engine)),
      passwordStore_(std::move(dependencies.passwordStore)),
      settings_(dependencies.settings),
      scheduler_(dependencies.scheduler),
      notifier_(dependencies.notifier),
      fileManager_(dependencies.fileManager),
      maxPasswordRetries_(dependencies.maxPasswordRetries),
      manager_(std::make_unique<TaskManager>(dependencies.maxConcurrent)) {
    currentModel = this;
}

MainViewModel::~MainViewModel() { manager_.reset(); }

MainViewModel* MainViewModel::current() { return currentModel.data(); }

const UITask* MainViewModel::task(const QUuid& id) const {
    const int index = indexOf(id);
    return index < 0 ? nullptr : &tasks_[std::size_t(index)];
}

int MainViewModel::indexOf(const QUuid& id) const {
    for (std::size_t i = 0; i < tasks_.size(); ++i)
        if (tasks_[i].id == id) return int(i);
    return -1;
}

bool MainViewModel::hasActiveTasks() const {
    for (const UITask& row : tasks_)
        if (row.isActive()) return true;
    return false;
}

void MainViewModel::setSelectedTaskID(std::optional<QUuid> id) {
    if (selectedTaskID_ == id) return;
    selectedTaskID_ = id;
    emit selectedTaskIDChanged();
}

void MainViewModel::setCompressionSources(std::optional<std::vector<std::filesystem::path>> sources) {
    if (compressionSources_ == sources) return;
    compressionSources_ = std::move(sources);
    emit compressionSourcesChanged();
}

void MainViewModel::extractArchives(const std::vector<std::filesystem::path>&, std::optional<AppSettings::DestinationMode>) {}
void MainViewModel::resolveConflict(ExtractionRequest::OverwriteMode) {}
void MainViewModel::submitPassword(const QString&) {}
void MainViewModel::cancelPasswordPrompt() {}
void MainViewModel::compress(const std::vector<std::filesystem::path>&, FormatType, CompressionRequest::CompressionFilter, int,
                             const std::optional<QString>&, const std::filesystem::path&) {}
std::filesystem::path MainViewModel::uniqueDestination(const std::filesystem::path& planned) { return planned; }
void MainViewModel::cancel(const QUuid&) {}
void MainViewModel::cancelAll() {}
void MainViewModel::retry(const QUuid&) {}
void MainViewModel::removeTask(const QUuid&) {}
void MainViewModel::clearFinished() {}
void MainViewModel::revealOutput(const QUuid&) {}
void MainViewModel::openContainingFolder(const QUuid&) {}
void MainViewModel::loadPreview(const std::filesystem::path&) {}
void MainViewModel::requestPreviewPassword() {}
void MainViewModel::submitPreviewPassword(const QString&) {}
void MainViewModel::cancelPreviewPassword() {}

}  // namespace kavo
