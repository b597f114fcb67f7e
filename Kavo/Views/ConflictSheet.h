#pragma once

#include <QDialog>

#include <functional>

#include "MainViewModel.h"

class QPushButton;

namespace kavo {

class SheetHost;

// Asks what to do with a destination that already exists: skip, overwrite or rename. Only
// one of its buttons answers; Escape, Return and the close button do nothing, and the sheet
// closes when the model takes the answer.
class ConflictSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 360;
    using Choice = std::function<void(ExtractionRequest::OverwriteMode)>;

    ConflictSheet(const MainViewModel::ConflictPrompt& prompt, Choice onChoose, QWidget* parent = nullptr);

    QPushButton* skipButton() const { return skip_; }
    QPushButton* overwriteButton() const { return overwrite_; }
    QPushButton* renameButton() const { return rename_; }

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* skip_;
    QPushButton* overwrite_;
    QPushButton* rename_;
};

// Shows the model's conflict question in `host` while the model holds one.
void bindConflictSheet(SheetHost& host, MainViewModel& model);

}  // namespace kavo
