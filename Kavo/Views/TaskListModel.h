#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QUuid>

#include <chrono>
#include <memory>

namespace kavo {

class MainViewModel;
class Scheduler;
class ScheduledCall;
struct UITask;

// The task list as an item model, following the view model's row signals (rows are
// inserted, changed and removed, never reset). It also keeps the slow-start hints: a row
// that runs without progress shows its hint after a wait that belongs to the row's id, so
// rows that move or are removed above it do not disturb it.
class TaskListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TaskIdRole = Qt::UserRole + 1, SlowStartHintRole };
    static constexpr std::chrono::milliseconds slowStartWait{10000};

    TaskListModel(MainViewModel& model, Scheduler& scheduler, QObject* parent = nullptr);
    ~TaskListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const UITask* taskAt(int row) const;
    int rowOf(const QUuid& id) const;
    bool slowStartHintVisible(const QUuid& id) const;
    // True between the view model's "about to remove" and "removed" signals.
    bool removingRows() const { return removing_; }

private:
    struct Hint {
        std::unique_ptr<ScheduledCall> wait;
        bool visible = false;
    };
    void followHint(int row);

    MainViewModel& model_;
    Scheduler& scheduler_;
    QHash<QUuid, std::shared_ptr<Hint>> hints_;
    bool removing_ = false;
};

}  // namespace kavo
