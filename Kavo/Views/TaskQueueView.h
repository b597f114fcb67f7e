#pragma once

#include <QHash>
#include <QListView>
#include <QUuid>

class QMenu;

namespace kavo {

class FileDropTarget;
class MainViewModel;
class Scheduler;
class TaskListModel;
class TaskRowDelegate;

// The sidebar: every task since the application started, one painted row each. Selecting
// or double-clicking an extraction lists its archive in the preview; a right click opens the
// row's menu without changing the selection; archives dropped on the list are extracted.
class TaskQueueView : public QListView {
    Q_OBJECT
public:
    TaskQueueView(MainViewModel& model, Scheduler& scheduler, QWidget* parent = nullptr);
    ~TaskQueueView() override;

    TaskListModel* taskList() const { return list_; }
    TaskRowDelegate* rowDelegate() const { return delegate_; }
    QWidget* emptyOverlay() const { return empty_; }
    // The context menu of a row, as a right click builds it (the caller owns it).
    QMenu* buildContextMenu(const QModelIndex& index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void selectFromModel();
    void selectionFromView();
    void refreshEmptyOverlay();
    void preview(const QModelIndex& index);
    void followRowHeights(const QModelIndex& first, const QModelIndex& last);

    MainViewModel& model_;
    TaskListModel* list_;
    TaskRowDelegate* delegate_;
    QWidget* empty_;
    FileDropTarget* dropTarget_;
    QHash<QUuid, int> rowHeights_;
    bool followingModel_ = false;
};

}  // namespace kavo
