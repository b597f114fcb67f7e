#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

class QLabel;

namespace kavo {

class FileDropTarget;

// The empty detail pane: one large target for archives, with usage hints and a dashed
// border that lights up while files are dragged over it.
class DropZoneView : public QWidget {
    Q_OBJECT
public:
    using DropHandler = std::function<void(std::vector<std::filesystem::path>)>;
    explicit DropZoneView(DropHandler onDrop, QWidget* parent = nullptr);

    bool hovering() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    FileDropTarget* dropTarget_;
    QLabel* icon_;
    QLabel* title_;
    QWidget* hints_;
    QList<QLabel*> hintIcons_;
};

}  // namespace kavo
