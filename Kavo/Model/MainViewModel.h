#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "Engine/ArchiveEngine.h"
#include "Models/ArchiveEntry.h"
#include "Models/ArchiveError.h"
#include "Models/ArchiveRequest.h"
#include "Models/FormatType.h"
#include "PasswordStore.h"
#include "UITask.h"

namespace kavo {

class FileManagerActions;
class Scheduler;
class TaskNotifier;
class TaskManager;
class SerialWorker;
class ListingWorkers;
class ScheduledCall;
struct TaskRecord;

// The main window's model: the task list with its extractions and compressions, the
// password and conflict questions, and the archive preview. Lives on the main thread; work
// runs in the engine through a task manager the model owns, and every result comes back to
// the main thread as a queued call that is dropped once the model is gone.
//
// Operations that address a row by id do nothing when no row has the id or when the row's
// state does not fit the operation.
class MainViewModel : public QObject {
    Q_OBJECT
public:
    struct ConflictPrompt {
        QUuid id;      // fresh per question
        QUuid taskID;  // the waiting row
        std::filesystem::path source;
        std::filesystem::path destination;  // exists; the question shows its name
        bool operator==(const ConflictPrompt&) const = default;
    };

    struct PreviewPasswordPrompt {
        QUuid id;  // fresh per question
        std::filesystem::path url;
        bool operator==(const PreviewPasswordPrompt&) const = default;
    };

    // Everything the model works with. The pointers must outlive the model; notifier and
    // fileManager may be null (nothing is announced or revealed), and without a scheduler the
    // model times with Qt timers of its own.
    struct Dependencies {
        std::shared_ptr<ArchiveEngine> engine;
        std::shared_ptr<PasswordStore> passwordStore;
        AppSettings* settings = nullptr;
        Scheduler* scheduler = nullptr;
        TaskNotifier* notifier = nullptr;
        FileManagerActions* fileManager = nullptr;
        int maxConcurrent = 2;
        int maxPasswordRetries = 5;
    };

    static constexpr std::chrono::milliseconds watchdogInterval{3000};
    static constexpr std::chrono::milliseconds stallLimit{45000};

    explicit MainViewModel(Dependencies dependencies, QObject* parent = nullptr);
    // Cancels every job and waits for them to end; nothing posted afterwards reaches the model.
    ~MainViewModel() override;

    // The live model, or null.
    static MainViewModel* current();

    void setNotifier(TaskNotifier* notifier) { notifier_ = notifier; }
    void setFileManager(FileManagerActions* fileManager) { fileManager_ = fileManager; }
    AppSettings& settings() const { return *settings_; }

    // --- published fields ---
    const std::vector<UITask>& tasks() const { return tasks_; }
    const UITask* task(const QUuid& id) const;
    int indexOf(const QUuid& id) const;  // -1 when no row has the id
    bool hasActiveTasks() const;

    std::optional<QUuid> selectedTaskID() const { return selectedTaskID_; }
    void setSelectedTaskID(std::optional<QUuid> id);

    const std::optional<std::vector<std::filesystem::path>>& compressionSources() const { return compressionSources_; }
    void setCompressionSources(std::optional<std::vector<std::filesystem::path>> sources);

    // The request of the open password question, and its row.
    const std::optional<ExtractionRequest>& pendingPasswordRequest() const { return pendingPasswordRequest_; }
    std::optional<QUuid> pendingPasswordTaskID() const { return pendingPasswordTaskID_; }
    // Passwords submitted for the row whose question is open (0 with no open question).
    int passwordAttempts() const { return passwordAttempts_; }
    int maxPasswordRetries() const { return maxPasswordRetries_; }
    const std::optional<ConflictPrompt>& conflict() const { return conflict_; }

    const std::vector<ArchiveEntry>& previewEntries() const { return previewEntries_; }
    const std::optional<QString>& previewError() const { return previewError_; }
    bool previewLoading() const { return previewLoading_; }
    const std::optional<std::filesystem::path>& previewURL() const { return previewURL_; }
    bool previewNeedsPassword() const { return previewNeedsPassword_; }
    const std::optional<PreviewPasswordPrompt>& previewPasswordPrompt() const { return previewPasswordPrompt_; }
    const std::optional<QString>& previewPasswordError() const { return previewPasswordError_; }

    // --- the extraction queue ---
    // One row per archive; `destination` sameFolder extracts into the folder that holds the
    // archive and never asks (any other value counts as none).
    void extractArchives(const std::vector<std::filesystem::path>& urls,
                         std::optional<AppSettings::DestinationMode> destination = std::nullopt);

    // --- the questions ---
    void resolveConflict(ExtractionRequest::OverwriteMode mode);
    void submitPassword(const QString& password);
    void cancelPasswordPrompt();

    // --- compression and queue commands ---
    void compress(const std::vector<std::filesystem::path>& items, FormatType format,
                  CompressionRequest::CompressionFilter filter, int level, const std::optional<QString>& password,
                  const std::filesystem::path& destination);
    // `planned` when nothing is there, else the first free "name N.ext" beside it.
    static std::filesystem::path uniqueDestination(const std::filesystem::path& planned);

    void cancel(const QUuid& id);
    void cancelAll();
    void retry(const QUuid& id);
    void removeTask(const QUuid& id);
    void clearFinished();

    // A finished row's output in the file manager, when it still exists.
    void revealOutput(const QUuid& id);
    // The folder that holds the row's archive.
    void openContainingFolder(const QUuid& id);

    // --- the preview ---
    void loadPreview(const std::filesystem::path& url);
    void requestPreviewPassword();
    void submitPreviewPassword(const QString& password);
    void cancelPreviewPassword();

signals:
    // Row signals of `tasks`: the list is never reset.
    void taskAboutToBeInserted(int row);
    void taskInserted(int row);
    void taskChanged(int row);
    void taskAboutToBeRemoved(int row);
    void taskRemoved(int row);
    void hasActiveTasksChanged();

    void selectedTaskIDChanged();
    void compressionSourcesChanged();
    void pendingPasswordRequestChanged();
    void passwordAttemptsChanged();
    void conflictChanged();

    void previewEntriesChanged();
    void previewErrorChanged();
    void previewLoadingChanged();
    void previewURLChanged();
    void previewNeedsPasswordChanged();
    void previewPasswordPromptChanged();
    void previewPasswordErrorChanged();

private:
    struct Internals;
    struct RowRuntime;
    class RowEvents;

    // Rows and their signals.
    void appendRow(UITask row);
    void rowChanged(int index);
    void setState(int index, UITask::State state);
    void transition(int index, UITask::State state);  // with the finish effects
    void finishDone(int index);
    void noteActivity();
    RowRuntime& runtime(const QUuid& id);
    RowRuntime* findRuntime(const QUuid& id);
    bool isTakenByActiveRow(const std::filesystem::path& path, UITask::Kind kind, const QUuid& except) const;
    std::filesystem::path freeDestination(const std::filesystem::path& planned, UITask::Kind kind,
                                          const QUuid& except) const;

    // Runs.
    ExtractionRequest extractionRequest(const std::filesystem::path& source, const std::filesystem::path& destination) const;
    void startExtraction(const QUuid& id, ExtractionRequest request);
    void startCompression(const QUuid& id, CompressionRequest request);
    template <class Request>
    void startRun(const QUuid& id, Request request);
    void slotTaken(const QUuid& id, std::uint64_t generation);
    void applyEvents(const QUuid& id, std::uint64_t generation);
    void reconcileFinalState(const QUuid& id, std::uint64_t generation, const TaskRecord& record,
                             const std::optional<ExtractionRequest>& request);
    void stopRun(const QUuid& id);  // asks the row's job to stop (and keeps a waiting one from the engine)

    // Questions.
    void askConflict(const QUuid& id, ExtractionRequest request);
    void openNextConflict();
    void clearPendingConflict(const QUuid& id);
    void askPassword(int index, ExtractionRequest request);
    void openNextPasswordQuestion();
    void clearPendingPassword(const QUuid& id);
    void setPasswordAttempts(int attempts);
    void setPendingPassword(std::optional<ExtractionRequest> request, std::optional<QUuid> taskID);
    void setConflict(std::optional<ConflictPrompt> prompt);

    // Watchdog.
    void armWatchdog(const QUuid& id);
    void checkWatchdog(const QUuid& id, std::uint64_t generation);
    void stopWatchdog(const QUuid& id);
    void failStalledTask(const QUuid& id);

    // Preview.
    void listPreview(const std::filesystem::path& url, std::optional<std::string> password, bool allowStore);
    void startListing(std::uint64_t generation, const std::filesystem::path& url, std::optional<std::string> password);
    void previewListed(std::uint64_t generation, const std::filesystem::path& url, const std::optional<std::string>& password,
                       std::vector<ArchiveEntry> entries, std::optional<ArchiveError> failure, std::optional<QString> otherFailure);
    void clearPreview();
    void setPreviewEntries(std::vector<ArchiveEntry> entries);
    void setPreviewError(std::optional<QString> error);
    void setPreviewLoading(bool loading);
    void setPreviewURL(std::optional<std::filesystem::path> url);
    void setPreviewNeedsPassword(bool needs);
    void setPreviewPasswordPrompt(std::optional<PreviewPasswordPrompt> prompt);
    void setPreviewPasswordError(std::optional<QString> error);

    // The password store, on its one worker.
    void storePassword(const std::filesystem::path& archive, std::string password);
    void forgetPassword(const std::filesystem::path& archive);

    std::shared_ptr<ArchiveEngine> engine_;
    std::shared_ptr<PasswordStore> passwordStore_;
    AppSettings* settings_ = nullptr;
    Scheduler* scheduler_ = nullptr;
    TaskNotifier* notifier_ = nullptr;
    FileManagerActions* fileManager_ = nullptr;
    int maxPasswordRetries_ = 5;

    std::vector<UITask> tasks_;
    std::optional<QUuid> selectedTaskID_;
    std::optional<std::vector<std::filesystem::path>> compressionSources_;
    std::optional<ExtractionRequest> pendingPasswordRequest_;
    std::optional<QUuid> pendingPasswordTaskID_;
    int passwordAttempts_ = 0;
    std::optional<ConflictPrompt> conflict_;

    std::vector<ArchiveEntry> previewEntries_;
    std::optional<QString> previewError_;
    bool previewLoading_ = false;
    std::optional<std::filesystem::path> previewURL_;
    bool previewNeedsPassword_ = false;
    std::optional<PreviewPasswordPrompt> previewPasswordPrompt_;
    std::optional<QString> previewPasswordError_;

    bool lastHasActive_ = false;
    std::unique_ptr<Internals> internals_;
};

}  // namespace kavo
