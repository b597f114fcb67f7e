/*
 * Writes a small file for a test, making missing parent folders first because opening a stream
 * does not.
 */
#include "ModelFixture.h"

#include <fstream>

namespace kavo::test {

std::filesystem::path ModelFixture::file(const char* name) const {
    const auto at = path(name);
    std::filesystem::create_directories(at.parent_path());
    std::ofstream(at) << "kavo";
    return at;
}

}  // namespace kavo::test
