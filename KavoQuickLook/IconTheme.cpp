/*
 * Switches to Adwaita only when the theme name is empty or the bare fallback hicolor; system icon
 * folders are appended without duplicates, so paths already set are searched first.
 */
#include "IconTheme.h"

#include <QIcon>
#include <QStandardPaths>

namespace kavo {

void useSystemIconTheme() {
    const QString theme = QIcon::themeName();
    if (!theme.isEmpty() && theme != QLatin1String("hicolor")) return;
    QStringList paths = QIcon::themeSearchPaths();
    const QStringList found =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory);
    for (const QString& folder : found) {
        if (!paths.contains(folder)) paths.append(folder);
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
}

}  // namespace kavo
