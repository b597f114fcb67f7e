#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>

namespace kavo {

class FolderOpener;

// Shows a file or folder selected in the file manager (org.freedesktop.FileManager1).
// When no file manager answers in time, the folder that holds it is opened instead.
class FileManagerReveal : public QObject {
    Q_OBJECT
public:
    FileManagerReveal(QDBusConnection bus, FolderOpener& fallback,
                      std::chrono::milliseconds timeout = std::chrono::seconds(2), QObject* parent = nullptr);

    void reveal(const QString& path);

    // "a #1.zip" must stay one path, never a fragment.
    static QString uriFor(const QString& path);

signals:
    // After each reveal: true when the file manager took it, false when the fallback did.
    void settled(bool byFileManager);

private:
    void fallBack(const QString& path);

    QDBusConnection bus_;
    FolderOpener& fallback_;
    std::chrono::milliseconds timeout_;
};

}  // namespace kavo
