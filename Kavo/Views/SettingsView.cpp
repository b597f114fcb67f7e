/*
 * Lays out the preferences and keeps the controls and AppSettings in step both ways. A user's
 * change goes directly to a setter; each change signal of the settings leads back to
 * showSettings(), which redraws all controls from the stored values. The settings are therefore
 * the single source of truth, and the view holds no copy of a value. Both the settings and the
 * file chooser are kept by reference and must outlive the window.
 */
#include "SettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "AppSettings.h"
#include "FileChooser.h"
#include "MiddleElidedLabel.h"
#include "SettingsPresenter.h"
#include "UserTexts.h"
#include "ViewStyle.h"

namespace kavo {

SettingsView::SettingsView(AppSettings& settings, FileChooser& chooser, QWidget* parent)
    : QWidget(parent), settings_(settings), chooser_(chooser) {
    setWindowTitle(QStringLiteral("kavo 设置"));
    setFixedSize(480, 400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(12);

    auto* extraction = new QGroupBox(QStringLiteral("解压"));
    auto* form = new QFormLayout(extraction);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);

    destination_ = new QComboBox;
    // Each item carries its enum value as data, so the order of the list can change without
    // altering what is stored or how the current item is found.
    for (auto mode : AppSettings::allDestinationModes) destination_->addItem(settings::label(mode), int(mode));
    form->addRow(QStringLiteral("解压到"), destination_);

    // The path and its button share one container so that showSettings() can show or hide them
    // together.
    customRow_ = new QWidget;
    auto* customLayout = new QHBoxLayout(customRow_);
    customLayout->setContentsMargins(0, 0, 0, 0);
    customPath_ = new MiddleElidedLabel;
    chooseFolder_ = new QPushButton(QStringLiteral("选择…"));
    // The stretch gives the path all the width the button leaves over; the label shortens its text
    // to that width.
    customLayout->addWidget(customPath_, 1);
    customLayout->addWidget(chooseFolder_);
    form->addRow(customRow_);

    conflict_ = new QComboBox;
    for (auto policy : AppSettings::allConflictPolicies) conflict_->addItem(settings::label(policy), int(policy));
    form->addRow(QStringLiteral("同名文件或文件夹已存在时"), conflict_);

    reveal_ = new QCheckBox(QString::fromUtf8(texts::settingRevealAfterExtraction));
    remember_ = new QCheckBox(QString::fromUtf8(texts::settingRememberPasswords));
    skipJunk_ = new QCheckBox(QStringLiteral("忽略 __MACOSX、.DS_Store 等系统残留文件"));
    form->addRow(reveal_);
    form->addRow(remember_);
    form->addRow(skipJunk_);
    auto* why = new QLabel(QStringLiteral("Mac 上右键压缩时系统会自动塞进这些文件，它们不属于你的内容。"));
    why->setWordWrap(true);
    why->setFont(style::font(style::TextSize::caption, this));
    style::setTextTone(why, style::Tone::secondary);
    form->addRow(why);
    column->addWidget(extraction);

    auto* notifications = new QGroupBox(QStringLiteral("通知"));
    auto* notifyLayout = new QVBoxLayout(notifications);
    notify_ = new QCheckBox(QStringLiteral("任务完成或失败时发送系统通知"));
    notifyLayout->addWidget(notify_);
    column->addWidget(notifications);

    column->addStretch(1);
    auto* resetRow = new QHBoxLayout;
    reset_ = new QPushButton(QStringLiteral("恢复默认设置"));
    resetRow->addStretch(1);
    resetRow->addWidget(reset_);
    column->addLayout(resetRow);

    // activated is emitted only for a choice by the user, not when showSettings() sets the index.
    // The item's data is the enum value stored above, so it can be cast straight back.
    connect(destination_, &QComboBox::activated, this, [this] {
        settings_.setDestinationMode(AppSettings::DestinationMode(destination_->currentData().toInt()));
    });
    connect(conflict_, &QComboBox::activated, this, [this] {
        settings_.setConflictPolicy(AppSettings::ConflictPolicy(conflict_->currentData().toInt()));
    });
    // Unlike activated, toggled also fires when code changes the box, which is why showSettings()
    // has to block signals.
    connect(reveal_, &QCheckBox::toggled, &settings_, &AppSettings::setRevealInFinder);
    connect(remember_, &QCheckBox::toggled, &settings_, &AppSettings::setRememberPasswords);
    connect(skipJunk_, &QCheckBox::toggled, &settings_, &AppSettings::setSkipJunkFiles);
    connect(notify_, &QCheckBox::toggled, &settings_, &AppSettings::setNotifyOnFinish);
    connect(chooseFolder_, &QPushButton::clicked, this, &SettingsView::chooseCustomDestination);
    // Resetting touches no control here; the controls follow through the change signals connected
    // below.
    connect(reset_, &QPushButton::clicked, &settings_, &AppSettings::resetToDefaults);

    // The list compiles only while these signals share one signature, because its elements must
    // have a single type. A new preference needs its signal here as well, or its control would
    // miss changes made elsewhere.
    for (auto signal : {&AppSettings::destinationModeChanged, &AppSettings::customDestinationPathChanged,
                        &AppSettings::conflictPolicyChanged, &AppSettings::revealInFinderChanged,
                        &AppSettings::notifyOnFinishChanged, &AppSettings::rememberPasswordsChanged,
                        &AppSettings::skipJunkFilesChanged}) {
        connect(&settings_, signal, this, &SettingsView::showSettings);
    }
    // Fills the controls for the first time; until here the combo boxes show their first item and
    // the checkboxes are clear.
    showSettings();
}

// Redraws everything, whichever setting changed, so it can be called at any time and any number of
// times. The blockers last until the function returns and cover every control whose signal writes
// a setting.
void SettingsView::showSettings() {
    // Showing a value must not write it back.
    const QSignalBlocker blockers[] = {QSignalBlocker(destination_), QSignalBlocker(conflict_), QSignalBlocker(reveal_),
                                       QSignalBlocker(remember_),    QSignalBlocker(skipJunk_), QSignalBlocker(notify_)};
    // findData() looks up the item by enum value. For a value not in the list it returns -1, which
    // leaves the combo box with nothing selected.
    destination_->setCurrentIndex(destination_->findData(int(settings_.destinationMode())));
    conflict_->setCurrentIndex(conflict_->findData(int(settings_.conflictPolicy())));
    reveal_->setChecked(settings_.revealInFinder());
    remember_->setChecked(settings_.rememberPasswords());
    skipJunk_->setChecked(settings_.skipJunkFiles());
    notify_->setChecked(settings_.notifyOnFinish());

    customRow_->setVisible(settings_.destinationMode() == AppSettings::DestinationMode::custom);
    const auto line = settings::customFolderLine(settings_.customDestinationPath());
    customPath_->setFullText(line.text);
    // Clears the label's own palette before any tone is applied. Otherwise the muted colour of the
    // "none chosen" hint would stay on a path picked afterwards.
    customPath_->setPalette(QPalette());
    if (line.secondary) style::setTextTone(customPath_, style::Tone::secondary);
}

// Stores the picked folder and leaves the display to the change signal. The path is cleaned first,
// so "/data/out/../zip/" is saved as "/data/zip".
void SettingsView::chooseCustomDestination() {
    FileChoice choice;
    choice.kind = FileChoice::Kind::openFolder;
    choice.message = QStringLiteral("选择解压目标的默认文件夹");
    choice.startFolder = settings_.customDestinationPath();
    const QStringList picked = chooser_.choose(this, choice);
    // An empty list means nothing was picked, and the previous folder stays.
    if (!picked.isEmpty()) settings_.setCustomDestinationPath(QDir::cleanPath(picked.front()));
}

}  // namespace kavo
