#pragma once

#include <QString>

#include <filesystem>
#include <optional>

class QWidget;

namespace kavo {

// The file dialogs the sheets and windows run, behind an interface so that tests answer them
// without a modal dialog. Each returns nothing when the user cancels.
class FileChooser {
public:
    virtual ~FileChooser() = default;

    // Where to write a new archive: starts at `suggested`; an existing file is not questioned
    // (the model picks a free name), and `extension` is added to a name typed without one.
    virtual std::optional<std::filesystem::path> chooseSaveLocation(QWidget* parent, const std::filesystem::path& suggested,
                                                                    const QString& extension) = 0;

    // One folder, which the dialog may create; starts in `start` when it is not empty.
    virtual std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& message,
                                                              const QString& acceptLabel,
                                                              const std::filesystem::path& start) = 0;
};

// The desktop's file dialogs.
class DialogFileChooser final : public FileChooser {
public:
    std::optional<std::filesystem::path> chooseSaveLocation(QWidget* parent, const std::filesystem::path& suggested,
                                                            const QString& extension) override;
    std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& message, const QString& acceptLabel,
                                                      const std::filesystem::path& start) override;
};

}  // namespace kavo
