#pragma once

#include <QMainWindow>

#include <filesystem>
#include <vector>

class QAction;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace kavo {

class DropZoneView;
class FileChooser;
class MainViewModel;
class Scheduler;
class SheetHost;
class TaskQueueView;

// The main window: the task queue in a sidebar, the drop zone or the archive preview in the
// detail pane, the toolbar and the menu, and the questions of the model as sheets.
//
// The detail pane holds the archive preview (setPreviewView() can replace it); every question
// of the model, the preview's password and the compression options included, goes through
// sheets(). settingsRequested() and quitRequested() are for the program to answer.
class MainWindowView : public QMainWindow {
    Q_OBJECT
public:
    struct Dependencies {
        MainViewModel* model = nullptr;
        Scheduler* scheduler = nullptr;  // the slow-start hints' timers
        FileChooser* fileChooser = nullptr;
    };
    static constexpr int sidebarMinimumWidth = 260;
    static constexpr int sidebarIdealWidth = 320;
    static constexpr int sidebarMaximumWidth = 420;
    static constexpr int minimumContentWidth = 760;
    static constexpr int minimumContentHeight = 420;

    explicit MainWindowView(Dependencies dependencies, QWidget* parent = nullptr);
    ~MainWindowView() override;

    MainViewModel& model() const { return *model_; }
    FileChooser& fileChooser() const { return *fileChooser_; }
    SheetHost& sheets() const { return *sheets_; }

    // Takes ownership of `preview` and shows it in the detail pane whenever the pane is not
    // the drop zone.
    void setPreviewView(QWidget* preview);
    QWidget* previewView() const { return preview_; }

    TaskQueueView* taskQueue() const { return taskQueue_; }
    DropZoneView* dropZone() const { return dropZone_; }
    QStackedWidget* detailPane() const { return detail_; }
    QSplitter* splitter() const { return splitter_; }

    // Toolbar and menu commands (tests trigger them).
    QAction* compressFilesAction() const { return compressFiles_; }
    QAction* compressFolderAction() const { return compressFolder_; }
    QAction* stopAllAction() const { return stopAll_; }
    QAction* clearFinishedAction() const { return clearFinished_; }
    QAction* openArchivesAction() const { return openArchives_; }
    QAction* settingsAction() const { return settings_; }
    QAction* quitAction() const { return quit_; }
    QToolButton* compressButton() const { return compressButton_; }

public slots:
    // "打开压缩包…": archives to extract, files only.
    void chooseArchivesToExtract();
    // "压缩文件…" and "压缩文件夹…": what the compression sheet starts from.
    void chooseFilesToCompress();
    void chooseFolderToCompress();

signals:
    void settingsRequested();
    void quitRequested();

private:
    void buildActions();
    void refreshDetailPane();
    void refreshToolbar();
    void extract(std::vector<std::filesystem::path> archives);
    void startCompression(const QStringList& chosen);

    MainViewModel* model_;
    FileChooser* fileChooser_;
    SheetHost* sheets_;
    QSplitter* splitter_ = nullptr;
    TaskQueueView* taskQueue_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    DropZoneView* dropZone_ = nullptr;
    QWidget* preview_ = nullptr;

    QToolButton* compressButton_ = nullptr;
    QAction* compressFiles_ = nullptr;
    QAction* compressFolder_ = nullptr;
    QAction* stopAll_ = nullptr;
    QAction* clearFinished_ = nullptr;
    QAction* openArchives_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* quit_ = nullptr;
};

}  // namespace kavo
