#pragma once

#include <QString>

#include "AppSettings.h"

namespace kavo::settings {

// The custom-folder row: the chosen path, or a secondary hint while none is chosen.
struct FolderLine {
    QString text;
    bool secondary = false;
};
FolderLine customFolderLine(const QString& customDestinationPath);

QString label(AppSettings::DestinationMode mode);
QString label(AppSettings::ConflictPolicy policy);

}  // namespace kavo::settings
