#pragma once

#include <QString>

namespace kavo::settings {

// The custom-folder row: the chosen path, or a secondary hint while none is chosen.
struct FolderLine {
    QString text;
    bool secondary = false;
};
FolderLine customFolderLine(const QString& customDestinationPath);

}  // namespace kavo::settings
