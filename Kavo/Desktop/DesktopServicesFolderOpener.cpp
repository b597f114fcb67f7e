#include "DesktopServicesFolderOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace kavo {

void DesktopServicesFolderOpener::openFolder(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace kavo
