/*
 * Pins the custom folder's line: a secondary hint about the fallback for an empty path, otherwise
 * the path itself as ordinary text.
 */
#include <gtest/gtest.h>

#include "SettingsPresenter.h"

using namespace kavo::settings;

TEST(SettingsCustomFolder, ShowsThePathOrASecondaryHint) {
    const FolderLine none = customFolderLine("");
    EXPECT_EQ(none.text, QString::fromUtf8("未选择（将回退到压缩包所在文件夹）"));
    EXPECT_TRUE(none.secondary);
    const FolderLine gone = customFolderLine("/home/u/已删除");
    EXPECT_EQ(gone.text, QString::fromUtf8("/home/u/已删除"));
    EXPECT_FALSE(gone.secondary);
}
