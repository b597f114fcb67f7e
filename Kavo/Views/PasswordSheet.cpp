/*
 * Builds the dialog for one encrypted archive and carries the user's answer to the model. Submit
 * and cancel are both queued to the model, so the dialog has closed and SheetHost has noted the
 * answer before the model acts on it. The checkbox goes another way: it writes straight to the
 * settings. bindPasswordSheet() ties the dialog's life to the model's pending request.
 */
#include "PasswordSheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "MainViewModel.h"
#include "QuestionSheetsPresenter.h"
#include "SheetHost.h"
#include "SheetLayout.h"
#include "UserTexts.h"
#include "ViewStyle.h"

namespace kavo {

PasswordSheet::PasswordSheet(const ExtractionRequest& request, MainViewModel& model, QWidget* parent)
    : QDialog(parent), model_(model) {
    setObjectName(QStringLiteral("passwordSheet"));
    setWindowTitle(QStringLiteral("kavo"));
    auto* layout = questionSheetLayout(this, sheetWidth);
    layout->addWidget(sheetIcon(this, QStringLiteral("lock-doc"), palette().color(QPalette::WindowText)));
    layout->addWidget(sheetTitle(this, passwordSheetTitle(request.sourceURL), sheetWidth));

    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("密码"));
    // A line edit takes dropped text by default, and with the hidden echo the user could not see
    // what was inserted.
    password_->setAcceptDrops(false);
    layout->addWidget(password_);

    AppSettings& settings = model_.settings();
    remember_ = new QCheckBox(QString::fromUtf8(texts::rememberPasswordKeyring), this);
    // Set before the connections exist, so showing the stored value does not write it back.
    // Afterwards the box and the setting update each other, which ends by itself because toggled
    // is emitted only on a real change. Cancelling the sheet does not undo a toggle.
    remember_->setChecked(settings.rememberPasswords());
    connect(remember_, &QCheckBox::toggled, &settings, &AppSettings::setRememberPasswords);
    connect(&settings, &AppSettings::rememberPasswordsChanged, remember_,
            [this, &settings] { remember_->setChecked(settings.rememberPasswords()); });
    layout->addWidget(remember_);

    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    // Buttons in a dialog are auto-default, so a focused cancel button would otherwise take over
    // the Enter key from submit_.
    cancel_->setAutoDefault(false);
    submit_ = new QPushButton(QStringLiteral("解压"), this);
    submit_->setDefault(true);
    submit_->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel_);
    buttons->addStretch();
    buttons->addWidget(submit_);
    layout->addLayout(buttons);

    connect(password_, &QLineEdit::textChanged, this,
            [this](const QString& typed) { submit_->setEnabled(canSubmitPassword(typed)); });
    connect(cancel_, &QPushButton::clicked, this, &PasswordSheet::reject);
    connect(submit_, &QPushButton::clicked, this, &PasswordSheet::submit);
    password_->setFocus();
    fixSheetHeight(this);
}

void PasswordSheet::submit() {
    const QString typed = password_->text();
    if (!canSubmitPassword(typed)) return;
    // The text is captured by value, so the queued call needs nothing from the sheet. With the
    // model as context object, Qt drops the call if the model is destroyed first.
    QMetaObject::invokeMethod(&model_, [model = &model_, typed] { model->submitPassword(typed); }, Qt::QueuedConnection);
    accept();
}

void PasswordSheet::reject() {
    QMetaObject::invokeMethod(&model_, [model = &model_] { model->cancelPasswordPrompt(); }, Qt::QueuedConnection);
    QDialog::reject();
}

void bindPasswordSheet(SheetHost& host, MainViewModel& model) {
    host.follow(SheetHost::Slot::password, &model, &MainViewModel::pendingPasswordRequestChanged,
                [&model]() -> std::optional<SheetHost::Question> {
                    const auto& request = model.pendingPasswordRequest();
                    if (!request) return std::nullopt;
                    // The request is copied into the factory because the question may wait behind
                    // another sheet and be built after the model's own request has changed. The
                    // model is held by reference and must outlive the binding.
                    return SheetHost::Question{passwordQuestionIdentity(*request), [&model, request = *request](QWidget* window) {
                                                   return new PasswordSheet(request, model, window);
                                               }};
                });
}

}  // namespace kavo
