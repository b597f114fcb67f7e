/*
 * Translates a FileChoice into a QFileDialog, runs it modally and returns the selected paths.
 */
#include "FileChooser.h"

#include <QFileDialog>

namespace kavo {

QStringList DialogFileChooser::choose(QWidget* parent, const FileChoice& choice) {
    QFileDialog dialog(parent, choice.message, choice.startFolder);
    switch (choice.kind) {
    case FileChoice::Kind::openFiles:
        // ExistingFiles permits several files at once; both modes refuse names that do not exist.
        dialog.setFileMode(choice.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        break;
    case FileChoice::Kind::openFolder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        break;
    case FileChoice::Kind::saveFile:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile lets the user type a name that does not exist yet.
        dialog.setFileMode(QFileDialog::AnyFile);
        // The model gives the output a free name; asking "replace?" here would be wrong.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (!choice.suggestedName.isEmpty()) dialog.selectFile(choice.suggestedName);
        dialog.setDefaultSuffix(choice.defaultSuffix);
        break;
    }
    if (!choice.nameFilters.isEmpty()) dialog.setNameFilters(choice.nameFilters);
    // Cancelling gives an empty list, which callers can treat as nothing chosen.
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

}  // namespace kavo
