#pragma once

#include "FileManagerActions.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>

namespace kavo {

class FolderOpener;

// Shows a file or folder selected in the file manager (org.freedesktop.FileManager1).
// When no file manager answers in time, the folder that holds it is opened instead.
class DesktopFileManager : public QObject, public FileManagerActions {
    Q_OBJECT
public:
    DesktopFileManager(QDBusConnection bus, FolderOpener& opener,
                       std::chrono::milliseconds timeout = std::chrono::seconds(2), QObject* parent = nullptr);

    void reveal(const std::filesystem::path& item) override;
    void openContainingFolder(const std::filesystem::path& item) override;

    // "a #1.zip" must stay one path, never a fragment.
    static QString uriFor(const QString& path);

signals:
    // After each reveal: true when the file manager took it, false when the fallback did.
    void settled(bool byFileManager);

private:
    void fallBack(const QString& path);
    static QString qtPath(const std::filesystem::path& item);

    QDBusConnection bus_;
    FolderOpener& opener_;
    std::chrono::milliseconds timeout_;
};

}  // namespace kavo
