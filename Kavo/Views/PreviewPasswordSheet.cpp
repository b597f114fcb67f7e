#include "PreviewPasswordSheet.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "MainViewModel.h"
#include "ViewStyle.h"

namespace kavo {

PreviewPasswordSheet::PreviewPasswordSheet(const std::filesystem::path& archive, MainViewModel& model, QWidget* parent)
    : QDialog(parent), model_(model) {
    setWindowTitle(QStringLiteral("kavo"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* icon = new QLabel;
    icon->setPixmap(style::iconPixmap(QStringLiteral("lock-doc"), style::largeSymbolSize,
                                      palette().color(QPalette::WindowText), devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignCenter);

    auto* title = new QLabel(QStringLiteral("“") + QString::fromStdString(archive.filename().string()) + QStringLiteral("” 已加密"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setFixedWidth(360 - 48);
    title->setFont(style::font(style::TextSize::headline, this));
    column->addWidget(title);

    password_ = new QLineEdit;
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("密码"));
    column->addWidget(password_);

    error_ = new QLabel;
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setFont(style::font(style::TextSize::callout, this));
    style::setTextTone(error_, style::Tone::failure);
    column->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton(QStringLiteral("取消"));
    cancel_->setAutoDefault(false);
    view_ = new QPushButton(QStringLiteral("查看"));
    view_->setDefault(true);
    view_->setEnabled(false);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    buttons->addWidget(view_);
    column->addLayout(buttons);

    connect(password_, &QLineEdit::textChanged, this, [this](const QString& text) { view_->setEnabled(!text.isEmpty()); });
    connect(cancel_, &QPushButton::clicked, this, &PreviewPasswordSheet::reject);
    connect(view_, &QPushButton::clicked, this, [this] {
        // Started after this click is handled; the sheet stays until the model closes the question.
        QMetaObject::invokeMethod(&model_, [model = &model_, password = password_->text()] {
            model->submitPreviewPassword(password);
        }, Qt::QueuedConnection);
    });
    connect(&model_, &MainViewModel::previewPasswordErrorChanged, this, &PreviewPasswordSheet::showError);
    showError();
}

void PreviewPasswordSheet::reject() {
    model_.cancelPreviewPassword();
    QDialog::reject();
}

void PreviewPasswordSheet::showError() {
    const auto& text = model_.previewPasswordError();
    error_->setText(text.value_or(QString()));
    error_->setVisible(text.has_value());
}

}  // namespace kavo
