#include "DesktopServicesFolderOpener.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace kavo {

void DesktopServicesFolderOpener::openFolder(const QString& path) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;  // no platform to hand it to
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace kavo
