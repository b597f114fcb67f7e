/*
 * Extracts local paths from drag data and turns a widget into a drop target for them. An event
 * filter on the widget judges each drag by droppedLocalFiles(), keeps the hover state and passes
 * the files of a drop to the handler in a later turn of the event loop.
 */
#include "FileDrop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace kavo {

std::vector<std::filesystem::path> droppedLocalFiles(const QMimeData* mime) {
    std::vector<std::filesystem::path> files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        const QString host = url.host();
        if (!host.isEmpty() && host != QLatin1String("localhost")) continue;
        // Decode the percent-encoded path to bytes ourselves: QUrl's own decoding turns bytes
        // that are not UTF-8 into replacement characters, which would name another file.
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (bytes.isEmpty() || !bytes.startsWith('/')) continue;
        files.emplace_back(bytes.toStdString());
    }
    return files;
}

FileDropTarget::FileDropTarget(QWidget* widget, Handler onDrop) : QObject(widget), onDrop_(std::move(onDrop)) {
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

void FileDropTarget::setHovering(bool hovering) {
    // Drag moves arrive in a stream; this check limits the signal to real changes.
    if (hovering_ == hovering) return;
    hovering_ = hovering;
    emit hoveringChanged(hovering);
}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (droppedLocalFiles(drag->mimeData()).empty()) {
            drag->ignore();
            setHovering(false);
        } else {
            drag->acceptProposedAction();
            setHovering(true);
        }
        return true;
    }
    case QEvent::DragLeave:
        setHovering(false);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // A drop is not followed by a leave event, so hover has to end here, even when the drop is
        // refused.
        setHovering(false);
        auto files = droppedLocalFiles(drop->mimeData());
        if (files.empty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // The model call runs after the drop has been answered, as its own step of the loop.
        QTimer::singleShot(0, this, [this, files = std::move(files)]() mutable { onDrop_(std::move(files)); });
        return true;
    }
    case QEvent::Hide:
        // A widget hidden in mid-drag would otherwise stay marked as hovered. The event itself
        // still goes on to the widget.
        setHovering(false);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kavo
