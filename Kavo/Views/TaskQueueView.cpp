/*
 * Shows the task list and keeps its selection equal to the view model's. A click travels from the
 * view's selection through selectionFromView to the view model, whose signal comes back to find
 * the row already selected and to start the preview of an extraction. A selection made by the view
 * model enters at that signal, and followingModel_ keeps it from being sent back. Buttons, menu
 * entries and drops go to the view model, and handlers that may run later carry the task's id,
 * since rows move.
 */
#include "TaskQueueView.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <system_error>

#include "FileDrop.h"
#include "MainViewModel.h"
#include "TaskListModel.h"
#include "TaskQueuePresenter.h"
#include "TaskRowDelegate.h"
#include "ViewStyle.h"

namespace kavo {

namespace {

// symlink_status does not follow links, so a link whose target is gone still counts as something.
// No path and a failed lookup both give false.
bool somethingAt(const std::optional<std::filesystem::path>& path) {
    std::error_code error;
    return path && std::filesystem::symlink_status(*path, error).type() != std::filesystem::file_type::not_found &&
           !error;
}

}  // namespace

TaskQueueView::TaskQueueView(MainViewModel& model, Scheduler& scheduler, QWidget* parent)
    : QListView(parent),
      model_(model),
      list_(new TaskListModel(model, scheduler, this)),
      delegate_(new TaskRowDelegate(this)) {
    setObjectName(QStringLiteral("taskQueue"));
    setModel(list_);
    setItemDelegate(delegate_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A new width lays the rows out again, which their wrapped texts need.
    setResizeMode(QListView::Adjust);
    // Rows differ in height with hints and wrapped failure texts, so each needs its own size hint.
    setUniformItemSizes(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setMouseTracking(true);

    // "暂无任务" over the empty list; it takes no clicks and no drops.
    empty_ = new QWidget(viewport());
    empty_->setObjectName(QStringLiteral("emptyQueue"));
    empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(empty_);
    column->setSpacing(8);
    auto* icon = new QLabel(empty_);
    icon->setPixmap(style::iconPixmap(QStringLiteral("tray"), 34, style::color(style::Tone::secondary, this),
                                      devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(QString::fromUtf8(emptyQueueText), empty_);
    text->setAlignment(Qt::AlignCenter);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, style::color(style::Tone::secondary, this));
    text->setPalette(palette);
    column->addStretch();
    column->addWidget(icon);
    column->addWidget(text);
    column->addStretch();

    // Drops land on the viewport, the widget that covers the rows, so the target is attached there
    // and not to the view itself.
    dropTarget_ = new FileDropTarget(viewport(), [this](std::vector<std::filesystem::path> files) {
        model_.extractArchives(files);
    });

    connect(delegate_, &TaskRowDelegate::cancelClicked, this, [this](const QUuid& id) { model_.cancel(id); });
    connect(delegate_, &TaskRowDelegate::openFolderClicked, this,
            [this](const QUuid& id) { model_.openContainingFolder(id); });
    // A row whose height changes (a hint appears, a failure text wraps) is laid out again;
    // progress alone only repaints.
    connect(list_, &QAbstractItemModel::dataChanged, this, &TaskQueueView::followRowHeights);
    // Done before the removal, while the row can still give its id; otherwise the heights of
    // removed tasks would pile up.
    connect(list_, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row) rowHeights_.remove(list_->index(row).data(TaskListModel::TaskIdRole).toUuid());
    });
    // These two signals come after the change, when rowCount already gives the new number.
    connect(list_, &QAbstractItemModel::rowsInserted, this, &TaskQueueView::refreshEmptyOverlay);
    connect(list_, &QAbstractItemModel::rowsRemoved, this, &TaskQueueView::refreshEmptyOverlay);

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TaskQueueView::selectionFromView);
    connect(&model_, &MainViewModel::selectedTaskIDChanged, this, [this] {
        selectFromModel();
        // The preview follows a new selection of an extraction row.
        const auto id = model_.selectedTaskID();
        if (!id) return;
        const UITask* task = model_.task(*id);
        if (task && previewsArchive(*task)) preview(list_->index(model_.indexOf(*id)));
    });
    // Double-clicking the row that is already selected loads its preview again; its selection does
    // not change, so no other signal would.
    connect(this, &QAbstractItemView::doubleClicked, this, &TaskQueueView::preview);
    // No signal has come yet, so the first state is set by hand. A selection the view model
    // already holds is highlighted here without starting a preview.
    refreshEmptyOverlay();
    selectFromModel();
}

TaskQueueView::~TaskQueueView() = default;

// Compares the height measured now with the last one kept for the task's id. A row that goes from
// 48 to 64 when its hint appears is reported once; later changes of progress find 64 again and
// only repaint.
void TaskQueueView::followRowHeights(const QModelIndex& first, const QModelIndex& last) {
    for (int row = first.row(); row <= last.row(); ++row) {
        const QModelIndex index = list_->index(row);
        // An empty option is enough, because the delegate's sizeHint ignores it and takes the
        // width from the viewport.
        const int height = delegate_->sizeHint(QStyleOptionViewItem(), index).height();
        const QUuid id = index.data(TaskListModel::TaskIdRole).toUuid();
        const auto known = rowHeights_.constFind(id);
        // A height not yet known counts as changed, so the first change after an insertion or a
        // resize lays the row out once.
        if (known != rowHeights_.constEnd() && *known == height) continue;
        rowHeights_.insert(id, height);
        emit delegate_->sizeHintChanged(index);
    }
}

// Rows that are no extraction or have no source are skipped, as is an invalid index: its row is
// -1, for which taskAt gives null.
void TaskQueueView::preview(const QModelIndex& index) {
    const UITask* task = list_->taskAt(index.row());
    if (!task || !previewsArchive(*task)) return;
    // Copied, as the task may be gone by the time the queued call runs.
    const std::filesystem::path archive = *task->sourceURL;
    // Queued, so that loading starts after the current signal or mouse event has been handled. The
    // view model is the context object, so the call is dropped if it is destroyed first.
    QMetaObject::invokeMethod(&model_, [model = &model_, archive] { model->loadPreview(archive); }, Qt::QueuedConnection);
}

void TaskQueueView::selectFromModel() {
    const auto id = model_.selectedTaskID();
    const int row = id ? model_.indexOf(*id) : -1;
    const QModelIndex wanted = row >= 0 ? list_->index(row) : QModelIndex();
    const QModelIndexList now = selectionModel()->selectedIndexes();
    // Nothing to do when the selection already fits, as it does when the change began with a click
    // here.
    if ((now.isEmpty() && !wanted.isValid()) || (now.size() == 1 && now.first() == wanted)) return;
    // selectionChanged is emitted inside the calls below, so the flag has to stay set around both.
    followingModel_ = true;
    if (wanted.isValid()) {
        selectionModel()->setCurrentIndex(wanted, QItemSelectionModel::ClearAndSelect);
    } else {
        selectionModel()->clearSelection();
    }
    followingModel_ = false;
}

void TaskQueueView::selectionFromView() {
    // Rows leaving the list take their selection with them; the model clears its own.
    if (followingModel_ || list_->removingRows()) return;
    // The signal carries only what was added and taken away, so the whole selection is read here.
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        model_.setSelectedTaskID(std::nullopt);
    } else {
        model_.setSelectedTaskID(selected.first().data(TaskListModel::TaskIdRole).toUuid());
    }
}

// The overlay is in no layout, so its geometry is set by hand, here and on each resize.
void TaskQueueView::refreshEmptyOverlay() {
    empty_->setVisible(list_->rowCount() == 0);
    empty_->setGeometry(viewport()->rect());
}

void TaskQueueView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    rowHeights_.clear();  // the rows are laid out afresh for the new width
    empty_->setGeometry(viewport()->rect());
}

void TaskQueueView::mousePressEvent(QMouseEvent* event) {
    // Qt selects on any button; here only the left one selects (a selection starts a preview).
    if (event->button() != Qt::LeftButton) {
        // The press stops here, so the delegate's painted buttons do not get it either.
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

QMenu* TaskQueueView::buildContextMenu(const QModelIndex& index) {
    const UITask* task = list_->taskAt(index.row());
    if (!task) return nullptr;
    // The handlers keep the id and not the row or the task pointer, because the list goes on
    // changing while the menu is open.
    const QUuid id = task->id;
    auto* menu = new QMenu(this);
    // Whether the output exists is looked up once, as the menu is built.
    for (TaskMenuEntry entry : taskMenuEntries(*task, somethingAt(task->outputURL))) {
        QAction* action = menu->addAction(taskMenuText(entry));
        // Lets a caller tell the entries apart without comparing their texts.
        action->setData(static_cast<int>(entry));
        switch (entry) {
        case TaskMenuEntry::preview:
            connect(action, &QAction::triggered, this, [this, id] { preview(list_->index(model_.indexOf(id))); });
            break;
        case TaskMenuEntry::reveal:
            connect(action, &QAction::triggered, this, [this, id] { model_.revealOutput(id); });
            break;
        case TaskMenuEntry::cancel:
            connect(action, &QAction::triggered, this, [this, id] { model_.cancel(id); });
            break;
        case TaskMenuEntry::retry:
            connect(action, &QAction::triggered, this, [this, id] { model_.retry(id); });
            break;
        case TaskMenuEntry::remove:
            connect(action, &QAction::triggered, this, [this, id] { model_.removeTask(id); });
            break;
        }
    }
    return menu;
}

void TaskQueueView::contextMenuEvent(QContextMenuEvent* event) {
    // A right click asks for the row under the pointer, which need not be the selected one; the
    // keyboard takes the current row.
    const QModelIndex index =
        event->reason() == QContextMenuEvent::Keyboard ? currentIndex() : indexAt(event->pos());
    QMenu* menu = index.isValid() ? buildContextMenu(index) : nullptr;
    if (!menu) return;
    // The view is the menu's parent, so without this each closed menu would stay until the view is
    // destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // From the keyboard the menu opens at the middle of the row, wherever the pointer is.
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard
                          ? viewport()->mapToGlobal(visualRect(index).center())
                          : event->globalPos();
    menu->popup(at);  // not exec(): the model keeps running while the menu is open
    event->accept();
}

}  // namespace kavo
