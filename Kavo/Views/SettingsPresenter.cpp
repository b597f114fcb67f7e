#include "SettingsPresenter.h"

namespace kavo::settings {

FolderLine customFolderLine(const QString& customDestinationPath) {
    if (customDestinationPath.isEmpty()) return {QStringLiteral("未选择（将回退到压缩包所在文件夹）"), true};
    return {customDestinationPath, false};
}

}  // namespace kavo::settings
