#pragma once

#include <filesystem>

namespace kavo {

// What the model asks of the desktop's file manager.
class FileManagerActions {
public:
    virtual ~FileManagerActions() = default;
    // Shows the item selected in its folder ("在文件管理器中显示").
    virtual void reveal(const std::filesystem::path& item) = 0;
    // Opens the folder that holds the item ("打开所在文件夹").
    virtual void openContainingFolder(const std::filesystem::path& item) = 0;
};

}  // namespace kavo
