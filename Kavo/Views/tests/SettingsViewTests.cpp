/*
 * Checks the settings window against a settings file in a temporary folder, in both directions:
 * what a control writes reaches AppSettings and the file, and what changes in AppSettings shows in
 * the control. A second AppSettings opened on the same file stands for a restart, so a value held
 * only in memory would not pass. Folder picking goes to a scripted chooser, which records each
 * question and gives the answer set beforehand.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "AppSettings.h"
#include "MiddleElidedLabel.h"
#include "ModelFixture.h"
#include "ViewsTestApp.h"
#include "SettingsView.h"
#include "WidgetChecks.h"

using namespace kavo;

namespace {

class SettingsViewTest : public testing::Test {
protected:
    QString file() const { return dir_.filePath("kavo.conf"); }
    // What another start of the program would read.
    std::unique_ptr<AppSettings> reread() {
        // The second object reads the file, so values still held in memory have to be written out
        // first.
        settings_->sync();
        return std::make_unique<AppSettings>(file());
    }

    // The order of these members matters: the settings need the folder, and the view needs the
    // settings and the chooser. Destruction runs the other way, so the view goes first.
    QTemporaryDir dir_;
    std::unique_ptr<AppSettings> settings_ = std::make_unique<AppSettings>(file());
    test::ScriptedFileChooser chooser_;
    SettingsView view_{*settings_, chooser_};
};

// Pairs a switch in the view with the setting it stands for, as pointers to member functions, so
// one test body serves all the switches.
struct SwitchCase {
    const char* name;
    QCheckBox* (SettingsView::*control)() const;
    bool (AppSettings::*value)() const;
};

class SettingsSwitches : public SettingsViewTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(SettingsSwitches, ClickWritesThroughAndOutsideChangesShow) {
    const auto& c = GetParam();
    QCheckBox* box = (view_.*c.control)();
    // The default of each listed setting is on, so a single click must turn it off.
    ASSERT_TRUE(box->isChecked());
    view_.show();
    // Aimed near the left edge, at the box itself. The default is the widget's centre, which can
    // lie beyond the label when the check box is stretched.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(((*settings_).*c.value)());
    EXPECT_FALSE(((*reread()).*c.value)());
    // Changes the settings behind the view's back, so the box can only follow by being told of the
    // change.
    settings_->resetToDefaults();
    EXPECT_TRUE(box->isChecked());
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsSwitches, testing::Values(
    SwitchCase{"Reveal", &SettingsView::revealSwitch, &AppSettings::revealInFinder},
    SwitchCase{"RememberPasswords", &SettingsView::rememberSwitch, &AppSettings::rememberPasswords},
    SwitchCase{"SkipJunk", &SettingsView::skipJunkSwitch, &AppSettings::skipJunkFiles},
    SwitchCase{"Notify", &SettingsView::notifySwitch, &AppSettings::notifyOnFinish}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsViewTest, PickersOfferTheCasesInOrderAndWriteTheChoice) {
    ASSERT_EQ(view_.destinationPicker()->count(), 3);
    EXPECT_EQ(view_.destinationPicker()->itemText(0), QString::fromUtf8("与压缩包同级新建同名文件夹"));
    ASSERT_EQ(view_.conflictPicker()->count(), 4);
    EXPECT_EQ(view_.conflictPicker()->currentText(), QString::fromUtf8("自动重命名（推荐）"));

    view_.conflictPicker()->setCurrentIndex(0);
    // Setting the index from code does not emit activated, which Qt keeps for the user's own
    // choice, so the test emits it to play that part.
    emit view_.conflictPicker()->activated(0);
    EXPECT_EQ(reread()->conflictPolicy(), AppSettings::ConflictPolicy::ask);
}

TEST_F(SettingsViewTest, CustomFolderRowFollowsTheModeAndKeepsThePath) {
    // The view is not shown in this test, so isVisible would be false for the row in either state.
    // isHidden tells whether the row itself was hidden.
    EXPECT_TRUE(view_.customFolderRow()->isHidden());
    // Index 2 is the custom folder, the last of the three destinations.
    view_.destinationPicker()->setCurrentIndex(2);
    emit view_.destinationPicker()->activated(2);
    EXPECT_EQ(settings_->destinationMode(), AppSettings::DestinationMode::custom);
    EXPECT_FALSE(view_.customFolderRow()->isHidden());
    EXPECT_EQ(view_.customFolderText()->fullText(), QString::fromUtf8("未选择（将回退到压缩包所在文件夹）"));

    settings_->setCustomDestinationPath("/media/u/已拔出的盘/解压");
    EXPECT_EQ(view_.customFolderText()->fullText(), QString::fromUtf8("/media/u/已拔出的盘/解压"));
    // Leaving custom mode hides the row but must not clear the path, which is shown again when the
    // mode comes back.
    settings_->setDestinationMode(AppSettings::DestinationMode::sameFolder);
    EXPECT_TRUE(view_.customFolderRow()->isHidden());
    settings_->setDestinationMode(AppSettings::DestinationMode::custom);
    EXPECT_EQ(view_.customFolderText()->fullText(), QString::fromUtf8("/media/u/已拔出的盘/解压"));
}

TEST_F(SettingsViewTest, FolderChooserStartsAtTheFolderAndCancelChangesNothing) {
    settings_->setDestinationMode(AppSettings::DestinationMode::custom);
    chooser_.answer = {QString::fromUtf8("/home/u/下载")};
    view_.chooseFolderButton()->click();
    EXPECT_EQ(reread()->customDestinationPath(), QString::fromUtf8("/home/u/下载"));
    ASSERT_EQ(chooser_.asked.size(), 1u);
    EXPECT_EQ(chooser_.asked[0].kind, FileChoice::Kind::openFolder);
    // No folder has been chosen yet, so the chooser gets no starting place.
    EXPECT_TRUE(chooser_.asked[0].startFolder.isEmpty());
    EXPECT_EQ(chooser_.asked[0].message, QString::fromUtf8("选择解压目标的默认文件夹"));

    // An empty answer plays the user's cancel. The question must still start at the folder chosen
    // before, and that folder must stay set.
    chooser_.answer.clear();
    view_.chooseFolderButton()->click();
    EXPECT_EQ(chooser_.asked.back().startFolder, QString::fromUtf8("/home/u/下载"));
    EXPECT_EQ(settings_->customDestinationPath(), QString::fromUtf8("/home/u/下载"));
}

TEST_F(SettingsViewTest, ResetShowsTheDefaults) {
    // Four settings are moved away from their defaults, so that the reset has something to undo in
    // each.
    settings_->setDestinationMode(AppSettings::DestinationMode::custom);
    settings_->setCustomDestinationPath("/x");
    settings_->setConflictPolicy(AppSettings::ConflictPolicy::skip);
    settings_->setNotifyOnFinish(false);
    view_.resetButton()->click();
    EXPECT_TRUE(view_.customFolderRow()->isHidden());
    EXPECT_EQ(view_.destinationPicker()->currentIndex(), 0);
    // Index 1 is automatic renaming, the default policy.
    EXPECT_EQ(view_.conflictPicker()->currentIndex(), 1);
    EXPECT_TRUE(view_.notifySwitch()->isChecked());
    EXPECT_EQ(reread()->customDestinationPath(), QString());
}

TEST_F(SettingsViewTest, FixedWindowFitsItsChineseLabels) {
    // Custom mode adds the folder row, so the fixed size is checked with that row and a path in it
    // showing.
    settings_->setDestinationMode(AppSettings::DestinationMode::custom);
    settings_->setCustomDestinationPath("/home/u/文档/解压出来的东西");
    view_.show();
    EXPECT_EQ(view_.size(), QSize(480, 400));
    test::expectNothingClipped(&view_);
    view_.grab().save(test::screenshotFolder() + "/settings.png");
}

}  // namespace
