/*
 * Builds the errors of password stores and implements the store that lives in memory. Each store
 * operation takes the mutex, throws the preset failure if there is one, and only then touches the
 * map, so a failing call changes nothing.
 */
#include "PasswordStore.h"

namespace kavo {

PasswordStoreError::PasswordStoreError(Kind kind, std::int32_t code, std::string description)
    : kind_(kind), code_(code), description_(std::move(description)) {}

PasswordStoreError PasswordStoreError::keychainError(std::int32_t code, std::string detail) {
    std::string description = "PasswordStoreError.keychainError(" + std::to_string(code) + ")";
    // Code 1002 with the detail "locked" reads "PasswordStoreError.keychainError(1002): locked".
    if (!detail.empty()) description += ": " + detail;
    return {Kind::keychainError, code, std::move(description)};
}

PasswordStoreError PasswordStoreError::decodingFailed() {
    return {Kind::decodingFailed, 0, "PasswordStoreError.decodingFailed"};
}

void InMemoryPasswordStore::save(const std::string& password, const std::string& account) {
    std::lock_guard lock(mutex_);
    throwIfFailing();
    passwords_[account] = password;
}

std::optional<std::string> InMemoryPasswordStore::load(const std::string& account) {
    std::lock_guard lock(mutex_);
    throwIfFailing();
    auto it = passwords_.find(account);
    if (it == passwords_.end()) return std::nullopt;
    return it->second;
}

void InMemoryPasswordStore::remove(const std::string& account) {
    std::lock_guard lock(mutex_);
    throwIfFailing();
    passwords_.erase(account);
}

// Passing nothing clears the failure; the stored passwords are kept either way.
void InMemoryPasswordStore::failWith(std::optional<PasswordStoreError> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

// The caller must hold mutex_, which is not recursive and so cannot be taken again here. A copy is
// thrown, so the failure stays set for later calls.
void InMemoryPasswordStore::throwIfFailing() const {
    if (failure_) throw *failure_;
}

}  // namespace kavo
