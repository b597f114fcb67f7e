#pragma once

#include <QDialog>

#include <filesystem>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kavo {

class MainViewModel;
class SheetHost;

// Asks for the password of the previewed archive. "查看" lists again with it and leaves the
// sheet open: the model closes it on success and shows its error line after a wrong one.
// "取消" (or Escape) tells the model and closes the sheet.
class PreviewPasswordSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 360;

    PreviewPasswordSheet(const std::filesystem::path& archive, MainViewModel& model, QWidget* parent = nullptr);

    void reject() override;

    // For the tests and screenshots.
    QLineEdit* passwordField() const { return password_; }
    QPushButton* viewButton() const { return view_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* errorLine() const { return error_; }

private:
    void showError();

    MainViewModel& model_;
    QLineEdit* password_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* view_;
};

// Keeps the host's preview-password slot in step with the model's question.
void bindPreviewPasswordSheet(SheetHost& host, MainViewModel& model);

}  // namespace kavo
