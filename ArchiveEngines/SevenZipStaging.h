#pragma once

#include <filesystem>

#include "Support/UniqueFd.h"

namespace kavo {

// The private folder 7zz extracts into: hidden, mode 0700, with a random name, inside the
// destination or, while the destination does not exist yet, inside its nearest existing
// folder, so that it is on the file system the destination is (or will be) on. It and all it
// holds go with this object.
class SevenZipStaging {
public:
    // Nothing made (errno kept) when no folder on the destination's way can hold it.
    static bool make(const std::filesystem::path& destination, SevenZipStaging& staging);

    SevenZipStaging() = default;
    ~SevenZipStaging() { remove(); }
    SevenZipStaging(const SevenZipStaging&) = delete;
    SevenZipStaging& operator=(const SevenZipStaging&) = delete;

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    void remove() noexcept;

private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

}  // namespace kavo
