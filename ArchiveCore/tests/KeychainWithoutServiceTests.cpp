// Its own program: GLib reads the session bus address and the home folders only once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "PasswordManager.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

TEST(KeychainPasswordStore, FailsWithoutASecretServiceAndWritesNothing) {
    std::string pattern = (fs::temp_directory_path() / "kavo-no-keyring.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path scratch = pattern;
    fs::create_directories(scratch / "home");
    fs::create_directories(scratch / "data");
    fs::create_directories(scratch / "runtime");
    fs::permissions(scratch / "runtime", fs::perms::owner_all);
    setenv("HOME", (scratch / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
    // A bus that nobody listens on.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (scratch / "no-bus").string()).c_str(), 1);
    unsetenv("DISPLAY");

    KeychainPasswordStore store("com.kavo.archive");
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"save", [&] { store.save("secret", "a.zip"); }},
        {"load", [&] { (void)store.load("a.zip"); }},
        {"remove", [&] { store.remove("a.zip"); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const PasswordStoreError& error) {
            EXPECT_EQ(error.kind(), PasswordStoreError::Kind::keychainError);
            // The connection to the bus fails with G_IO_ERROR_NOT_FOUND (1).
            EXPECT_EQ(error.code(), KeychainPasswordStore::ioErrorBase + 1) << error.what();
        }
    }
    // Nothing fell back to a file of its own.
    for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
    fs::remove_all(scratch);
}

}  // namespace
}  // namespace kavo
