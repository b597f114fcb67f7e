#include "FileChooser.h"

#include <QFileDialog>

namespace kavo {

namespace {
std::filesystem::path fromQt(const QString& path) { return std::filesystem::path(path.toStdString()); }
QString toQt(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }
}  // namespace

std::optional<std::filesystem::path> DialogFileChooser::chooseSaveLocation(QWidget* parent,
                                                                           const std::filesystem::path& suggested,
                                                                           const QString& extension) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The model gives the archive a free name; asking "replace?" here would be wrong.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters({QStringLiteral("*.") + extension, QStringLiteral("所有文件 (*)")});
    dialog.setDefaultSuffix(extension);
    dialog.selectFile(toQt(suggested));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return fromQt(dialog.selectedFiles().front());
}

std::optional<std::filesystem::path> DialogFileChooser::chooseFolder(QWidget* parent, const QString& message,
                                                                     const QString& acceptLabel,
                                                                     const std::filesystem::path& start) {
    QFileDialog dialog(parent, message);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, acceptLabel);
    if (!start.empty()) dialog.setDirectory(toQt(start));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return fromQt(dialog.selectedFiles().front());
}

}  // namespace kavo
