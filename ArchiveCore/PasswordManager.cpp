/*
 * Saves, loads and removes passwords through libsecret's synchronous calls. Each method builds the
 * lookup attributes from service_ and the account, makes its call with a null service, which
 * selects libsecret's default one, and then checks the GError. Failures pass through storeError,
 * which folds the error's domain and code into one number. The C objects are held by unique_ptr,
 * so they are released when a method throws as well.
 */
#include "PasswordManager.h"

#include <libsecret/secret.h>

#include <memory>

#include "Support/Utf8.h"

namespace kavo {
namespace {

// unique_ptr does not run its deleter on null, so an ErrorPtr may wrap the null error of a
// successful call.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Items are told apart by this schema's name (libsecret matches it on every lookup) and
// the two attributes.
const SecretSchema* passwordSchema() {
    // Built once, on first use; initialisation of a local static is thread-safe. The attribute
    // slots left zeroed have a null name, which ends the list.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.kavo.Kavo.Password";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

AttributesPtr attributesFor(const std::string& service, const std::string& account) {
    // The variadic list of name and value pairs must end with the null pointer.
    return AttributesPtr(secret_attributes_build(passwordSchema(), "service", service.c_str(), "account",
                                                 account.c_str(), nullptr));
}

PasswordStoreError storeError(const ErrorPtr& error) {
    if (!error) return PasswordStoreError::keychainError(KeychainPasswordStore::unknownFailure);
    // Stays in force for a domain not tested below, so code 5 from such a domain becomes 9005.
    std::int32_t base = KeychainPasswordStore::otherErrorBase;
    if (error->domain == SECRET_ERROR) {
        base = KeychainPasswordStore::secretErrorBase;
    } else if (error->domain == G_DBUS_ERROR) {
        base = KeychainPasswordStore::dbusErrorBase;
    } else if (error->domain == G_IO_ERROR) {
        base = KeychainPasswordStore::ioErrorBase;
    }
    return PasswordStoreError::keychainError(base + error->code, error->message ? error->message : "");
}

}  // namespace

KeychainPasswordStore::KeychainPasswordStore(std::string service) : service_(std::move(service)) {}

void KeychainPasswordStore::save(const std::string& password, const std::string& account) {
    auto attributes = attributesFor(service_, account);
    // The length is passed explicitly, so a password that contains a null byte is kept whole.
    ValuePtr value(secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
    const std::string label = "Kavo 压缩包密码：" + account;
    // One call: the service replaces an item with the same attributes in place, so there is
    // no moment without the item and no duplicate from two saves that overlap.
    GError* raw = nullptr;
    gboolean stored = secret_service_store_sync(nullptr, passwordSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), value.get(), nullptr, &raw);
    // Takes ownership before the check, so that the error is freed when the next line throws.
    ErrorPtr error(raw);
    // A false result without an error still throws, as unknownFailure.
    if (!stored || error) throw storeError(error);
}

std::optional<std::string> KeychainPasswordStore::load(const std::string& account) {
    auto attributes = attributesFor(service_, account);
    GError* raw = nullptr;
    ValuePtr value(secret_service_lookup_sync(nullptr, passwordSchema(), attributes.get(), nullptr, &raw));
    ErrorPtr error(raw);
    // Checked before the value, because a failed lookup also returns null and would otherwise look
    // like a missing item.
    if (error) throw storeError(error);
    if (!value) return std::nullopt;  // no such item
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Without this check, the string below would read length bytes from an empty literal.
    if (!bytes && length > 0) throw PasswordStoreError::decodingFailed();
    std::string password(bytes ? bytes : "", length);
    if (!isValidUtf8(password)) return std::nullopt;
    return password;
}

void KeychainPasswordStore::remove(const std::string& account) {
    auto attributes = attributesFor(service_, account);
    GError* raw = nullptr;
    // FALSE without an error means there was nothing to remove.
    secret_service_clear_sync(nullptr, passwordSchema(), attributes.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) throw storeError(error);
}

}  // namespace kavo
