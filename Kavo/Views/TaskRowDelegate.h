#pragma once

#include <QStyledItemDelegate>
#include <QUuid>

class QAbstractItemView;

namespace kavo {

struct TaskRowPresentation;

// Paints the rows of the task list: kind icon, name, progress or status, the slow-start
// hint, the "open folder" link and the cancel button, and turns clicks on the last two into
// signals (a click there neither selects the row nor starts a preview).
class TaskRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    struct Geometry {
        QRect icon, label, progressBar, percent, status, hint, openFolder, cancel;
        int height = 0;
    };
    static constexpr int iconSize = 22;

    explicit TaskRowDelegate(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the parts of the row at `index` lie within `rowRect`.
    Geometry geometry(const QRect& rowRect, const QModelIndex& index) const;

signals:
    void cancelClicked(const QUuid& id);
    void openFolderClicked(const QUuid& id);

private:
    Geometry layout(const QRect& rowRect, const TaskRowPresentation& row, bool hintVisible) const;

    QAbstractItemView* view_;
    QUuid pressedButtonRow_;
};

}  // namespace kavo
