#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PasswordStore.h"

namespace kavo {

// Keeps each password as one item of the Secret Service (the desktop keyring), identified
// by the pair (service, account) and stored in the default collection. There is no
// fallback: without a reachable Secret Service every call fails.
//
// Failures are PasswordStoreError::keychainError with a code that keeps the GError's
// domain apart: libsecret's own errors give secretErrorBase + SecretError code (1002: the
// collection is locked), D-Bus errors dbusErrorBase + GDBusError code (2002: no service on
// the bus), I/O errors ioErrorBase + GIOErrorEnum code, any other domain otherErrorBase +
// its code, and a call that failed without saying why unknownFailure.
//
// The calls are synchronous D-Bus round trips, safe from any thread.
class KeychainPasswordStore : public PasswordStore {
public:
    static constexpr std::int32_t secretErrorBase = 1000;
    static constexpr std::int32_t dbusErrorBase = 2000;
    static constexpr std::int32_t ioErrorBase = 3000;
    static constexpr std::int32_t otherErrorBase = 9000;
    static constexpr std::int32_t unknownFailure = -1;

    explicit KeychainPasswordStore(std::string service);

    const std::string& service() const { return service_; }

    void save(const std::string& password, const std::string& account) override;
    // Bytes stored by another program that are not UTF-8 give nothing.
    std::optional<std::string> load(const std::string& account) override;
    void remove(const std::string& account) override;

private:
    const std::string service_;
};

}  // namespace kavo
