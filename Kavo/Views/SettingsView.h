#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace kavo {

class AppSettings;
class FileChooser;
class MiddleElidedLabel;

// The settings window: every control edits its preference directly (written at once), and
// follows the settings when they change elsewhere, as after "恢复默认设置".
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(AppSettings& settings, FileChooser& chooser, QWidget* parent = nullptr);

    // For the tests and screenshots.
    QComboBox* destinationPicker() const { return destination_; }
    QWidget* customFolderRow() const { return customRow_; }
    MiddleElidedLabel* customFolderText() const { return customPath_; }
    QPushButton* chooseFolderButton() const { return chooseFolder_; }
    QComboBox* conflictPicker() const { return conflict_; }
    QCheckBox* revealSwitch() const { return reveal_; }
    QCheckBox* rememberSwitch() const { return remember_; }
    QCheckBox* skipJunkSwitch() const { return skipJunk_; }
    QCheckBox* notifySwitch() const { return notify_; }
    QPushButton* resetButton() const { return reset_; }

private:
    void showSettings();
    void chooseCustomDestination();

    AppSettings& settings_;
    FileChooser& chooser_;
    QComboBox* destination_;
    QWidget* customRow_;
    MiddleElidedLabel* customPath_;
    QPushButton* chooseFolder_;
    QComboBox* conflict_;
    QCheckBox* reveal_;
    QCheckBox* remember_;
    QCheckBox* skipJunk_;
    QCheckBox* notify_;
    QPushButton* reset_;
};

}  // namespace kavo
