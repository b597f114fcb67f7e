#pragma once

#include <QDialog>

#include "Models/ArchiveRequest.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kavo {

class MainViewModel;
class SheetHost;

// Asks for the password of an archive whose extraction stopped at its encryption.
// "解压" hands the password to the model, "取消" (or Escape) gives up; either closes the sheet.
// The remember switch is the "remember passwords" setting itself: a password is kept in the
// keyring only after it opened the archive.
class PasswordSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 360;

    PasswordSheet(const ExtractionRequest& request, MainViewModel& model, QWidget* parent = nullptr);

    QLineEdit* passwordField() const { return password_; }
    QCheckBox* rememberSwitch() const { return remember_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* submitButton() const { return submit_; }

    // The user's cancel: Escape, the window's close button and "取消".
    void reject() override;

private:
    void submit();

    MainViewModel& model_;
    QLineEdit* password_;
    QCheckBox* remember_;
    QPushButton* cancel_;
    QPushButton* submit_;
};

// Shows the model's password question in `host` while the model holds one.
void bindPasswordSheet(SheetHost& host, MainViewModel& model);

}  // namespace kavo
