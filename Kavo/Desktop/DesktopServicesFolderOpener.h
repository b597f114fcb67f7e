#pragma once

#include "FolderOpener.h"

namespace kavo {

// Through QDesktopServices, which hands the folder to the desktop's default handler
// (xdg-open or the portal). Needs a QGuiApplication.
class DesktopServicesFolderOpener final : public FolderOpener {
public:
    void openFolder(const QString& path) override;
};

}  // namespace kavo
