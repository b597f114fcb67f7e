#pragma once

#include <QDialog>

#include <filesystem>
#include <optional>
#include <vector>

#include "Models/ArchiveRequest.h"
#include "Models/FormatType.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace kavo {

class FileChooser;
class MainViewModel;
class MiddleElidedLabel;
class SheetHost;

// The compression options for a set of files and folders: format, tar filter, password (zip
// and 7z), level and location. "压缩" queues the compression with the model and closes at
// once; the model makes the name unique and reports every failure on the task's row.
class CompressionView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 440;

    CompressionView(std::vector<std::filesystem::path> sources, MainViewModel& model, FileChooser& chooser,
                    QWidget* parent = nullptr);

    // "取消", Escape and the window's close button: nothing is compressed.
    void reject() override;

    FormatType format() const;
    CompressionRequest::CompressionFilter filter() const;
    int level() const { return level_; }
    // The location used: the chosen one, or the default that follows format and filter.
    std::filesystem::path destination() const;

    // For the tests and screenshots.
    QComboBox* formatPicker() const { return formats_; }
    QComboBox* filterPicker() const { return filters_; }
    QWidget* filterRow() const { return filterRow_; }
    QWidget* encryptionRow() const { return encryptionRow_; }
    QCheckBox* encryptToggle() const { return encrypt_; }
    QLineEdit* passwordField() const { return password_; }
    QSlider* levelSlider() const { return slider_; }
    QPushButton* browseButton() const { return browse_; }
    QPushButton* compressButton() const { return compress_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void refresh();
    void chooseDestination();
    void start();

    std::vector<std::filesystem::path> sources_;
    MainViewModel& model_;
    FileChooser& chooser_;
    int level_ = 6;
    std::optional<std::filesystem::path> chosen_;

    QComboBox* formats_;
    QWidget* filterRow_;
    QComboBox* filters_;
    QWidget* encryptionRow_;
    QCheckBox* encrypt_;
    QLineEdit* password_;
    QLabel* levelText_;
    QSlider* slider_;
    MiddleElidedLabel* location_;
    QPushButton* browse_;
    QPushButton* cancel_;
    QPushButton* compress_;
};

// Keeps the host's compression slot in step with the model's items to compress; closing the
// sheet, either way, clears them.
void bindCompressionSheet(SheetHost& host, MainViewModel& model, FileChooser& chooser);

}  // namespace kavo
