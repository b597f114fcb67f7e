#pragma once

#include <QString>

namespace kavo {

// Opens a folder in whatever the desktop uses to show folders.
class FolderOpener {
public:
    virtual ~FolderOpener() = default;
    virtual void openFolder(const QString& path) = 0;
};

}  // namespace kavo
