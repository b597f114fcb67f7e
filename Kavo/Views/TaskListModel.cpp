/*
 * Turns the view model's row signals into item model notifications; the tasks are read straight
 * from the view model and not copied. Insertions and removals come as pairs of signals around the
 * change, so that rowCount agrees with what Qt has been told. Beside this, followHint starts,
 * keeps or drops one hint per task id, and the end of its wait reaches the views as a change of
 * that one role.
 */
#include "TaskListModel.h"

#include "MainViewModel.h"
#include "Scheduler.h"
#include "TaskQueuePresenter.h"

namespace kavo {

TaskListModel::TaskListModel(MainViewModel& model, Scheduler& scheduler, QObject* parent)
    : QAbstractListModel(parent), model_(model), scheduler_(scheduler) {
    connect(&model_, &MainViewModel::taskAboutToBeInserted, this, [this](int row) { beginInsertRows({}, row, row); });
    connect(&model_, &MainViewModel::taskInserted, this, [this](int row) {
        endInsertRows();
        followHint(row);
    });
    connect(&model_, &MainViewModel::taskChanged, this, [this](int row) {
        // The hint comes first, so that a view reading the row on dataChanged gets the new hint
        // state.
        followHint(row);
        emit dataChanged(index(row), index(row));
    });
    connect(&model_, &MainViewModel::taskAboutToBeRemoved, this, [this](int row) {
        // The row can give its id only while it is still there.
        if (const UITask* task = taskAt(row)) hints_.remove(task->id);
        // Set before Qt hears of the removal, because views change their selection during it and
        // ask removingRows().
        removing_ = true;
        beginRemoveRows({}, row, row);
    });
    connect(&model_, &MainViewModel::taskRemoved, this, [this](int) {
        endRemoveRows();
        removing_ = false;
    });
    // Tasks that were there before this model sent it no signal.
    for (int row = 0; row < rowCount(); ++row) followHint(row);
}

TaskListModel::~TaskListModel() = default;

int TaskListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(model_.tasks().size());
}

const UITask* TaskListModel::taskAt(int row) const {
    const auto& tasks = model_.tasks();
    return row >= 0 && row < static_cast<int>(tasks.size()) ? &tasks[static_cast<std::size_t>(row)] : nullptr;
}

int TaskListModel::rowOf(const QUuid& id) const {
    return model_.indexOf(id);
}

QVariant TaskListModel::data(const QModelIndex& index, int role) const {
    const UITask* task = taskAt(index.row());
    if (!task) return {};
    switch (role) {
    case Qt::DisplayRole: return task->label;
    case Qt::ToolTipRole: return presentTaskRow(*task).toolTip;
    case TaskIdRole: return task->id;
    case SlowStartHintRole: return slowStartHintVisible(task->id);
    default: return {};
    }
}

bool TaskListModel::slowStartHintVisible(const QUuid& id) const {
    // An unknown id gives a null pointer, which reads as no hint.
    const auto hint = hints_.value(id);
    return hint && hint->visible;
}

void TaskListModel::followHint(int row) {
    const UITask* task = taskAt(row);
    if (!task) return;
    if (!presentTaskRow(*task).wantsSlowStartHint) {
        hints_.remove(task->id);  // cancels its wait; a later hint waits afresh
        return;
    }
    // A wait that is running or over is kept; starting again at each change would push the hint
    // back.
    if (hints_.contains(task->id)) return;
    auto hint = std::make_shared<Hint>();
    const QUuid id = task->id;
    // The row is looked up when the wait ends, since it may have moved; the weak pointer turns the
    // call into nothing once the hint is gone.
    hint->wait = scheduler_.after(slowStartWait, [this, id, weak = std::weak_ptr<Hint>(hint)] {
        const auto live = weak.lock();
        if (!live) return;
        live->visible = true;
        const int at = rowOf(id);
        if (at >= 0) emit dataChanged(index(at), index(at), {SlowStartHintRole});
    });
    hints_.insert(id, std::move(hint));
}

}  // namespace kavo
