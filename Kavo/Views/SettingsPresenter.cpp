/*
 * Turns settings values into the Chinese texts of the settings window, without state or side
 * effects.
 */
#include "SettingsPresenter.h"

namespace kavo::settings {

FolderLine customFolderLine(const QString& customDestinationPath) {
    // An empty path stands for "none chosen"; the hint is flagged secondary so the view can tone
    // it down and not pass it off as a path.
    if (customDestinationPath.isEmpty()) return {QStringLiteral("未选择（将回退到压缩包所在文件夹）"), true};
    return {customDestinationPath, false};
}

QString label(AppSettings::DestinationMode mode) {
    switch (mode) {
    case AppSettings::DestinationMode::alongside: return QStringLiteral("与压缩包同级新建同名文件夹");
    case AppSettings::DestinationMode::sameFolder: return QStringLiteral("直接解压到压缩包所在文件夹");
    case AppSettings::DestinationMode::custom: return QStringLiteral("解压到指定文件夹");
    }
    // Reached only by a value outside the enum, such as one cast from an unknown integer. Leaving
    // out a default case lets the compiler warn when a new mode has no label.
    return {};
}

QString label(AppSettings::ConflictPolicy policy) {
    switch (policy) {
    case AppSettings::ConflictPolicy::ask: return QStringLiteral("每次询问");
    case AppSettings::ConflictPolicy::rename: return QStringLiteral("自动重命名（推荐）");
    case AppSettings::ConflictPolicy::overwrite: return QStringLiteral("覆盖已有文件");
    case AppSettings::ConflictPolicy::skip: return QStringLiteral("跳过已存在的文件");
    }
    return {};
}

}  // namespace kavo::settings
