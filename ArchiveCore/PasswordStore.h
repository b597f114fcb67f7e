#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kavo {

// The failure of a password store.
class PasswordStoreError : public std::exception {
public:
    enum class Kind { keychainError, decodingFailed };

    // `code` says what failed (see KeychainPasswordStore for the codes it uses); `detail` is
    // for logs only and not part of the error's value.
    static PasswordStoreError keychainError(std::int32_t code, std::string detail = {});
    static PasswordStoreError decodingFailed();

    Kind kind() const { return kind_; }
    std::int32_t code() const { return code_; }  // 0 for decodingFailed
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const PasswordStoreError& other) const { return kind_ == other.kind_ && code_ == other.code_; }

private:
    PasswordStoreError(Kind kind, std::int32_t code, std::string description);

    Kind kind_;
    std::int32_t code_;
    std::string description_;
};

// One password per account name. The calls block; callers make them off the interface thread.
class PasswordStore {
public:
    virtual ~PasswordStore() = default;

    // Stores the password for the account, replacing any stored before. Throws PasswordStoreError.
    virtual void save(const std::string& password, const std::string& account) = 0;
    // The stored password, or nothing when none is stored. Throws PasswordStoreError.
    virtual std::optional<std::string> load(const std::string& account) = 0;
    // Forgets the account's password; forgetting one that is not stored is no failure.
    // Throws PasswordStoreError.
    virtual void remove(const std::string& account) = 0;
};

// A store that keeps its passwords in memory, for tests of the code that uses a store.
// failWith makes every later call throw the given error until it is cleared.
class InMemoryPasswordStore : public PasswordStore {
public:
    void save(const std::string& password, const std::string& account) override;
    std::optional<std::string> load(const std::string& account) override;
    void remove(const std::string& account) override;

    void failWith(std::optional<PasswordStoreError> error);

private:
    void throwIfFailing() const;

    mutable std::mutex mutex_;
    std::map<std::string, std::string> passwords_;
    std::optional<PasswordStoreError> failure_;
};

}  // namespace kavo
