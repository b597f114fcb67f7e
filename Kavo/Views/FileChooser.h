#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace kavo {

// What a window asks the user to pick. The windows talk to a FileChooser, so tests answer
// for the user instead of driving a modal dialog.
struct FileChoice {
    enum class Kind { openFiles, openFolder, saveFile };
    Kind kind = Kind::openFiles;
    QString message;         // the dialog's title line
    bool multiple = false;   // openFiles only
    QString startFolder;     // empty: the dialog's own choice
    QString suggestedName;   // saveFile only
    QStringList nameFilters; // e.g. "7z (*.7z)"; empty: every file
    QString defaultSuffix;   // saveFile only: added to a name typed without an extension

    bool operator==(const FileChoice&) const = default;
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen paths; empty when the user cancelled. Runs the dialog modally.
    virtual QStringList choose(QWidget* parent, const FileChoice& choice) = 0;
};

// The desktop's file dialog.
class DialogFileChooser final : public FileChooser {
public:
    QStringList choose(QWidget* parent, const FileChoice& choice) override;
};

}  // namespace kavo
