/*
 * Builds the sheet that asks how to treat an existing destination and ties it to the model.
 * bindConflictSheet() has the host follow conflictChanged; while the model holds a prompt, the
 * host is given an id and a builder for the sheet. A click passes its overwrite mode through the
 * callback to resolveConflict(). Nothing here closes the sheet, since that follows from the
 * model's state.
 */
#include "ConflictSheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "QuestionSheetsPresenter.h"
#include "SheetHost.h"
#include "SheetLayout.h"
#include "ViewStyle.h"

namespace kavo {

ConflictSheet::ConflictSheet(const MainViewModel::ConflictPrompt& prompt, Choice onChoose, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("conflictSheet"));
    setWindowTitle(QStringLiteral("kavo"));
    auto* layout = questionSheetLayout(this, sheetWidth);
    layout->addWidget(sheetIcon(this, QStringLiteral("warning"), style::color(style::Tone::warning, this)));
    layout->addWidget(sheetTitle(this, conflictSheetTitle(prompt.destination), sheetWidth));
    auto* question = new QLabel(QStringLiteral("选择覆盖方式"), this);
    question->setAlignment(Qt::AlignCenter);
    QPalette secondary = question->palette();
    secondary.setColor(QPalette::WindowText, style::color(style::Tone::secondary, this));
    question->setPalette(secondary);
    layout->addWidget(question);

    skip_ = new QPushButton(QStringLiteral("跳过"), this);
    overwrite_ = new QPushButton(QStringLiteral("覆盖"), this);
    rename_ = new QPushButton(QStringLiteral("重命名"), this);
    // The prominent choice looks like one, without becoming a Return shortcut.
    QPalette prominent = rename_->palette();
    prominent.setColor(QPalette::Button, style::color(style::Tone::accent, this));
    prominent.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
    rename_->setPalette(prominent);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // The order here is also the order on screen, from left to right; the stretches around the
    // loop keep the row centred.
    const std::pair<QPushButton*, ExtractionRequest::OverwriteMode> choices[] = {
        {skip_, ExtractionRequest::OverwriteMode::skip},
        {overwrite_, ExtractionRequest::OverwriteMode::overwrite},
        {rename_, ExtractionRequest::OverwriteMode::rename},
    };
    for (const auto& [button, mode] : choices) {
        // Inside a QDialog a push button starts out auto-default, so without this Return could
        // press one of the three.
        button->setAutoDefault(false);
        button->setDefault(false);
        // Each button holds its own copy of the callback and its mode. The click only reports the
        // answer and does not call accept() or done().
        connect(button, &QPushButton::clicked, this, [onChoose, mode = mode] { onChoose(mode); });
        buttons->addWidget(button);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    fixSheetHeight(this);
}

// QDialog sends both Escape and the close button through reject(). Leaving it empty keeps the
// dialog visible, and QDialog then ignores the close event.
void ConflictSheet::reject() {
    // Only the three answers end this question.
}

void ConflictSheet::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Accepting the event stops it from travelling on to the parent widget.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void bindConflictSheet(SheetHost& host, MainViewModel& model) {
    host.follow(SheetHost::Slot::conflict, &model, &MainViewModel::conflictChanged,
                [&model]() -> std::optional<SheetHost::Question> {
                    const auto& prompt = model.conflict();
                    if (!prompt) return std::nullopt;
                    // The builder holds a copy of the prompt, so it stays valid if the model's
                    // prompt changes before the sheet is built. The model itself is held by
                    // reference and must outlive the binding.
                    return SheetHost::Question{prompt->id.toString(), [&model, prompt = *prompt](QWidget* window) {
                                                   return new ConflictSheet(
                                                       prompt, [&model](auto mode) { model.resolveConflict(mode); },
                                                       window);
                                               }};
                });
}

}  // namespace kavo
