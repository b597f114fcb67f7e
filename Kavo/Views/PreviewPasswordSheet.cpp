/*
 * Asks for a password that the model tries while the dialog stays open. The view button queues the
 * typed text to the model, whose reply arrives by one of two signals: a changed error refreshes
 * the line under the field, and a changed prompt makes the host replace or close the dialog. A
 * cancel is reported to the model directly, before the dialog closes. Closing by the host goes
 * through done() and not reject(), so it does not count as a cancel.
 */
#include "PreviewPasswordSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "MainViewModel.h"
#include "QuestionSheetsPresenter.h"
#include "SheetHost.h"
#include "SheetLayout.h"
#include "ViewStyle.h"

namespace kavo {

PreviewPasswordSheet::PreviewPasswordSheet(const std::filesystem::path& archive, MainViewModel& model, QWidget* parent)
    : QDialog(parent), model_(model) {
    setObjectName(QStringLiteral("previewPasswordSheet"));
    setWindowTitle(QStringLiteral("kavo"));
    auto* layout = questionSheetLayout(this, sheetWidth);
    layout->addWidget(sheetIcon(this, QStringLiteral("lock-doc"), palette().color(QPalette::WindowText)));
    layout->addWidget(sheetTitle(this, passwordSheetTitle(archive), sheetWidth));

    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("密码"));
    password_->setAcceptDrops(false);
    layout->addWidget(password_);

    error_ = new QLabel(this);
    // Plain text keeps any angle brackets in a message from being rendered as markup.
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setFont(style::font(style::TextSize::callout, this));
    style::setTextTone(error_, style::Tone::failure);
    layout->addWidget(error_);

    const SheetButtons buttons = addSheetButtons(this, layout, QStringLiteral("查看"));
    cancel_ = buttons.cancel;
    view_ = buttons.confirm;

    connect(password_, &QLineEdit::textChanged, this,
            [this](const QString& typed) { view_->setEnabled(canSubmitPassword(typed)); });
    connect(view_, &QPushButton::clicked, this, [this] {
        const QString typed = password_->text();
        // Checks again at the moment of the click, so an empty field is never sent whatever the
        // button's state.
        if (!canSubmitPassword(typed)) return;
        // Started after this click is handled; the sheet stays until the model closes the question.
        QMetaObject::invokeMethod(&model_, [model = &model_, typed] { model->submitPreviewPassword(typed); },
                                  Qt::QueuedConnection);
    });
    connect(&model_, &MainViewModel::previewPasswordErrorChanged, this, &PreviewPasswordSheet::showError);
    password_->setFocus();
    // Picks up an error the model already holds, since the signal reports only later changes. It
    // also hides the empty line and sets the first height, so it has to run after all widgets are
    // in the layout.
    showError();
}

void PreviewPasswordSheet::reject() {
    model_.cancelPreviewPassword();
    QDialog::reject();
}

// Visibility follows whether the model holds an error, not whether its text is empty. Showing or
// hiding the line changes the space needed, so the fixed height is worked out anew each time.
void PreviewPasswordSheet::showError() {
    const auto& text = model_.previewPasswordError();
    error_->setText(text.value_or(QString()));
    error_->setVisible(text.has_value());
    fixSheetHeight(this);
}

void bindPreviewPasswordSheet(SheetHost& host, MainViewModel& model) {
    host.follow(SheetHost::Slot::previewPassword, &model, &MainViewModel::previewPasswordPromptChanged,
                [&model]() -> std::optional<SheetHost::Question> {
                    const auto& prompt = model.previewPasswordPrompt();
                    if (!prompt) return std::nullopt;
                    // The identity is the prompt's id and not the archive's path: a new prompt for
                    // the same archive counts as a new question and gets a fresh sheet, while a
                    // change signal with the same id leaves the open sheet and its typed text
                    // alone. The path is copied because the factory may run later.
                    return SheetHost::Question{prompt->id.toString(), [&model, archive = prompt->url](QWidget* window) {
                                                   return new PreviewPasswordSheet(archive, model, window);
                                               }};
                });
}

}  // namespace kavo
