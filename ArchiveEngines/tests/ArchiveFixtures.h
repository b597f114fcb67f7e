#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kavo::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

private:
    fs::path path_;
};

// Writes `contents` to `path`, creating its parent folders.
void writeFile(const fs::path& path, std::string_view contents);
std::string readFile(const fs::path& path);

}  // namespace kavo::test
