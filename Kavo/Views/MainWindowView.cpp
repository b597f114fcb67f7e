/*
 * Assembles the main window and links it to the model. Files from drops and from the open dialog
 * meet in extract(), which queues the model call; files to compress go through startCompression()
 * into the model's compression sources. Model signals run refreshDetailPane() and
 * refreshToolbar(), which read the model afresh and apply the presenter's rules. The model's
 * questions are bound to one shared SheetHost.
 */
#include "MainWindowView.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

#include "ArchivePreviewView.h"
#include "CompressionView.h"
#include "ConflictSheet.h"
#include "DropZoneView.h"
#include "FileChooser.h"
#include "FileDrop.h"
#include "MainViewModel.h"
#include "MainWindowPresenter.h"
#include "PasswordSheet.h"
#include "PreviewPasswordSheet.h"
#include "SheetHost.h"
#include "TaskQueueView.h"
#include "ViewStyle.h"

namespace kavo {

namespace {

// Encodes each path back to file system bytes, the form the model's calls take.
std::vector<std::filesystem::path> pathsOf(const QStringList& chosen) {
    std::vector<std::filesystem::path> paths;
    for (const QString& path : chosen) paths.emplace_back(QFile::encodeName(path).toStdString());
    return paths;
}

}  // namespace

// All three dependencies are dereferenced here and must not be null. The window does not own them;
// the model and the file chooser are kept as raw pointers and must outlive it.
MainWindowView::MainWindowView(Dependencies dependencies, QWidget* parent)
    : QMainWindow(parent),
      model_(dependencies.model),
      fileChooser_(dependencies.fileChooser),
      sheets_(new SheetHost(this)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("kavo"));
    resize(900, 560);

    // Created without a parent; the splitter takes ownership when the widget is added. The same
    // goes for the detail pane, and for its pages in the stack.
    taskQueue_ = new TaskQueueView(*model_, *dependencies.scheduler);
    taskQueue_->setMinimumWidth(sidebarMinimumWidth);
    taskQueue_->setMaximumWidth(sidebarMaximumWidth);

    detail_ = new QStackedWidget;
    detail_->setObjectName(QStringLiteral("detailPane"));
    dropZone_ = new DropZoneView([this](std::vector<std::filesystem::path> files) { extract(std::move(files)); });
    preview_ = new QWidget;
    preview_->setObjectName(QStringLiteral("previewPlaceholder"));
    detail_->addWidget(dropZone_);
    detail_->addWidget(preview_);
    // The pane takes dropped archives wherever it shows the preview; the drop zone has its own.
    new FileDropTarget(detail_, [this](std::vector<std::filesystem::path> files) { extract(std::move(files)); });

    splitter_ = new QSplitter(Qt::Horizontal);
    splitter_->setObjectName(QStringLiteral("split"));
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(taskQueue_);
    splitter_->addWidget(detail_);
    // Factor 0 against 1 gives the extra width of a growing window to the detail pane, while the
    // sidebar keeps its size.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // With the width of 900 set above, this asks for 320 and 580.
    splitter_->setSizes({sidebarIdealWidth, width() - sidebarIdealWidth});
    // The minimum is the content's; the menu and the toolbar come on top of it.
    splitter_->setMinimumSize(minimumContentWidth, minimumContentHeight);
    setCentralWidget(splitter_);

    // The actions must exist before the first refreshToolbar(), which sets their visibility.
    buildActions();

    // Inserting or removing a task can change whether the queue is empty, which both refreshes
    // depend on. The preview URL matters only to the pane, and the active state only to the
    // toolbar.
    connect(model_, &MainViewModel::taskInserted, this, &MainWindowView::refreshDetailPane);
    connect(model_, &MainViewModel::taskRemoved, this, &MainWindowView::refreshDetailPane);
    connect(model_, &MainViewModel::previewURLChanged, this, &MainWindowView::refreshDetailPane);
    connect(model_, &MainViewModel::taskInserted, this, &MainWindowView::refreshToolbar);
    connect(model_, &MainViewModel::taskRemoved, this, &MainWindowView::refreshToolbar);
    connect(model_, &MainViewModel::hasActiveTasksChanged, this, &MainWindowView::refreshToolbar);
    // The signals report changes only, so the starting state is applied by hand.
    refreshDetailPane();
    refreshToolbar();

    setPreviewView(new ArchivePreviewView(*model_));

    bindPasswordSheet(*sheets_, *model_);
    bindPreviewPasswordSheet(*sheets_, *model_);
    bindConflictSheet(*sheets_, *model_);
    bindCompressionSheet(*sheets_, *model_, *fileChooser_);
}

MainWindowView::~MainWindowView() = default;

void MainWindowView::buildActions() {
    const QColor iconColor = palette().color(QPalette::ButtonText);

    // These two actions are shared by the button's popup and the file menu, so text, state and
    // handler stay the same in both.
    compressFiles_ = new QAction(QStringLiteral("压缩文件…"), this);
    compressFolder_ = new QAction(QStringLiteral("压缩文件夹…"), this);
    connect(compressFiles_, &QAction::triggered, this, &MainWindowView::chooseFilesToCompress);
    connect(compressFolder_, &QAction::triggered, this, &MainWindowView::chooseFolderToCompress);
    auto* compressMenu = new QMenu(this);
    compressMenu->addAction(compressFiles_);
    compressMenu->addAction(compressFolder_);

    compressButton_ = new QToolButton;
    compressButton_->setObjectName(QStringLiteral("compressButton"));
    compressButton_->setText(QStringLiteral("压缩…"));
    compressButton_->setIcon(style::icon(QStringLiteral("compress"), iconColor));
    compressButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button has no action of its own; a press opens the menu at once.
    compressButton_->setPopupMode(QToolButton::InstantPopup);
    compressButton_->setMenu(compressMenu);

    stopAll_ = new QAction(style::icon(QStringLiteral("stop"), iconColor), QStringLiteral("全部停止"), this);
    stopAll_->setToolTip(QStringLiteral("停止所有正在进行的任务"));
    connect(stopAll_, &QAction::triggered, this, [this] { model_->cancelAll(); });
    clearFinished_ = new QAction(style::icon(QStringLiteral("trash"), iconColor), QStringLiteral("清空已完成"), this);
    clearFinished_->setToolTip(QStringLiteral("把已结束的任务从列表里移掉"));
    connect(clearFinished_, &QAction::triggered, this, [this] { model_->clearFinished(); });

    auto* toolbar = addToolBar(QStringLiteral("kavo"));
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Without this, a right click would bring up QMainWindow's own menu, from which the toolbar
    // can be hidden.
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    auto* spacer = new QWidget;
    // The expanding spacer takes up the free width and pushes the commands to the right end.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    toolbar->addWidget(compressButton_);
    toolbar->addAction(stopAll_);
    toolbar->addAction(clearFinished_);

    openArchives_ = new QAction(QStringLiteral("打开压缩包…"), this);
    openArchives_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(openArchives_, &QAction::triggered, this, &MainWindowView::chooseArchivesToExtract);
    settings_ = new QAction(QStringLiteral("设置…"), this);
    settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // On macOS the menu roles move this action and the quit action into the application menu.
    settings_->setMenuRole(QAction::PreferencesRole);
    connect(settings_, &QAction::triggered, this, &MainWindowView::settingsRequested);
    quit_ = new QAction(QStringLiteral("退出"), this);
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, &MainWindowView::quitRequested);

    QMenu* file = menuBar()->addMenu(QStringLiteral("文件"));
    file->addAction(openArchives_);
    file->addSeparator();
    file->addAction(compressFiles_);
    file->addAction(compressFolder_);
    file->addSeparator();
    file->addAction(settings_);
    file->addSeparator();
    file->addAction(quit_);
}

// Pass a widget other than the current preview, since the current one is scheduled for deletion
// here.
void MainWindowView::setPreviewView(QWidget* preview) {
    // Must be read before removeWidget(), which makes the stack switch to another page when the
    // current one is taken out.
    const bool showing = detail_->currentWidget() == preview_;
    detail_->removeWidget(preview_);
    // removeWidget() does not delete the page. Deferring the deletion lets any event handler of
    // the old preview that is still running finish first.
    preview_->deleteLater();
    preview_ = preview;
    detail_->addWidget(preview_);
    if (showing) detail_->setCurrentWidget(preview_);
    refreshDetailPane();
}

// Any task in the queue is enough to show the preview page, even with no URL set.
void MainWindowView::refreshDetailPane() {
    const bool previewing = model_->previewURL().has_value();
    const bool showDropZone = presentDetailPane(!model_->tasks().empty(), previewing) == DetailContent::dropZone;
    detail_->setCurrentWidget(showDropZone ? static_cast<QWidget*>(dropZone_) : preview_);
}

// At most one of the two commands is visible. With three rows and one still active, stop is shown;
// once that task ends, clear takes its place; with no rows, both are hidden.
void MainWindowView::refreshToolbar() {
    const QueueCommand command = presentQueueCommand(!model_->tasks().empty(), model_->hasActiveTasks());
    stopAll_->setVisible(command == QueueCommand::stopAll);
    clearFinished_->setVisible(command == QueueCommand::clearFinished);
}

void MainWindowView::extract(std::vector<std::filesystem::path> archives) {
    // Also covers a cancelled dialog, whose empty list arrives here as an empty vector.
    if (archives.empty()) return;
    // As its own step of the event loop, after the click or drop has been handled.
    QMetaObject::invokeMethod(
        model_, [model = model_, archives = std::move(archives)] { model->extractArchives(archives); },
        Qt::QueuedConnection);
}

void MainWindowView::chooseArchivesToExtract() {
    FileChoice choice;
    choice.kind = FileChoice::Kind::openFiles;
    choice.message = QStringLiteral("选择要解压的压缩包");
    choice.multiple = true;
    extract(pathsOf(fileChooser_->choose(this, choice)));
}

void MainWindowView::chooseFilesToCompress() {
    FileChoice choice;
    choice.kind = FileChoice::Kind::openFiles;
    choice.message = QStringLiteral("选择要压缩的文件");
    choice.multiple = true;
    startCompression(fileChooser_->choose(this, choice));
}

void MainWindowView::chooseFolderToCompress() {
    FileChoice choice;
    choice.kind = FileChoice::Kind::openFolder;
    choice.message = QStringLiteral("选择要压缩的文件夹");
    startCompression(fileChooser_->choose(this, choice));
}

void MainWindowView::startCompression(const QStringList& chosen) {
    // A cancelled dialog must leave the model's current compression sources as they are.
    if (chosen.isEmpty()) return;
    model_->setCompressionSources(pathsOf(chosen));
}

}  // namespace kavo
