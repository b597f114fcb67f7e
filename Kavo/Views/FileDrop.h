#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <vector>

class QMimeData;
class QWidget;

namespace kavo {

// The local files a drag carries, in the order given, with their bytes as the file system
// has them (a name that is not UTF-8 arrives as it is, for the model to refuse). URLs that
// are not local files (web links, sftp:, file://otherhost/) are left out.
std::vector<std::filesystem::path> droppedLocalFiles(const QMimeData* mime);

// Makes a widget a drop target for local files: it accepts a drag that carries at least one,
// tells whether such a drag hovers over it, and hands the files of a drop to `onDrop` from
// the event loop (after the drop has been answered). Hover ends when the drag leaves, drops,
// or the widget is hidden.
class FileDropTarget : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(std::vector<std::filesystem::path>)>;
    FileDropTarget(QWidget* widget, Handler onDrop);

    bool hovering() const { return hovering_; }

signals:
    void hoveringChanged(bool hovering);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setHovering(bool hovering);

    Handler onDrop_;
    bool hovering_ = false;
};

}  // namespace kavo
