// Runs against a real gnome-keyring in a private D-Bus session (with-private-keyring.sh).
#include <gtest/gtest.h>

// For reading the default alias as a D-Bus path.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PasswordManager.h"

namespace kavo {
namespace {

// The item layout, written out again here the way another program would see it.
const SecretSchema* schema() {
    // The lambda fills the schema once, on the first call, and the static keeps its address valid
    // afterwards, so callers may pass the pointer on freely.
    static const SecretSchema s = [] {
        // The empty braces zero the whole struct, and the first attribute entry left with a null
        // name ends the list for libsecret.
        SecretSchema value{};
        value.name = "com.kavo.Kavo.Password";
        // With no flags set, libsecret matches the schema name too, so an item with the same two
        // attributes under another schema is not found.
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &s;
}

// The overloads let one deleter serve each library type used here. unique_ptr does not call it for
// null, so wrapping an unset GError is harmless.
struct Unref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
    void operator()(SecretValue* value) const { secret_value_unref(value); }
    void operator()(GError* error) const { g_error_free(error); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// The argument list is variadic, so the closing nullptr is what tells libsecret where the name and
// value pairs stop.
Owned<GHashTable> attributes(const std::string& service, const std::string& account) {
    return Owned<GHashTable>(
        secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
}

struct FoundItem {
    std::string label;
    std::string secret;
    std::string objectPath;
    std::string schemaName;
};

// Every item with these attributes, secrets loaded, straight from the service.
std::vector<FoundItem> itemsFor(const std::string& service, const std::string& account) {
    GError* raw = nullptr;
    // Without SECRET_SEARCH_ALL the search returns at most one match, which would hide a duplicate
    // from the size checks. Without SECRET_SEARCH_LOAD_SECRETS the items would carry no secret to
    // read.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    GList* found =
        secret_service_search_sync(nullptr, schema(), attributes(service, account).get(), flags, nullptr, &raw);
    Owned<GError> error(raw);
    if (error) throw std::runtime_error(error->message);
    std::vector<FoundItem> items;
    for (GList* node = found; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        FoundItem result;
        // The getter hands over a newly allocated string or null, so it is copied and then freed.
        // The schema name below is handled the same way.
        gchar* label = secret_item_get_label(item);
        result.label = label ? label : "";
        g_free(label);
        // An item without a loaded secret gives null here and keeps an empty string in the result.
        if (Owned<SecretValue> value{secret_item_get_secret(item)}) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            // The explicit length keeps bytes that are not text, including zero bytes, which a
            // plain C string copy would cut short.
            result.secret.assign(bytes ? bytes : "", length);
        }
        // The proxy owns this path, so it is copied rather than freed, and that must happen before
        // the list is released.
        result.objectPath = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
        gchar* schemaName = secret_item_get_schema_name(item);
        result.schemaName = schemaName ? schemaName : "";
        g_free(schemaName);
        items.push_back(std::move(result));
    }
    g_list_free_full(found, g_object_unref);
    return items;
}

std::string defaultCollectionPath() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    Owned<GError> error(raw);
    if (!service) throw std::runtime_error(error ? error->message : "no secret service");
    // raw can be passed again because it is still null once the first call has succeeded, and GLib
    // wants a null error slot on entry.
    gchar* path = secret_service_read_alias_dbus_path_sync(service, SECRET_COLLECTION_DEFAULT, nullptr, &raw);
    error.reset(raw);
    g_object_unref(service);
    // A null path without an error means the alias points to no collection, hence the fallback
    // text.
    if (!path) throw std::runtime_error(error ? error->message : "no default collection");
    std::string result = path;
    g_free(path);
    return result;
}

// An account name no other test uses, so the tests share one keyring without meeting.
std::string uniqueAccount(const std::string& suffix = "") {
    // The suffix goes before the extension: a suffix of " x" in a test named T gives "T x.zip".
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix + ".zip";
}

// The contract every store keeps, run against the keyring and the in-memory store alike.
template <class Store>
class PasswordStoreContract : public ::testing::Test {
protected:
    // The in-memory store takes no service name, so for it two services are simply two separate
    // objects.
    static std::unique_ptr<PasswordStore> make(const std::string& service) {
        if constexpr (std::is_same_v<Store, KeychainPasswordStore>) {
            return std::make_unique<KeychainPasswordStore>(service);
        } else {
            return std::make_unique<Store>();
        }
    }
};
using Stores = ::testing::Types<KeychainPasswordStore, InMemoryPasswordStore>;
TYPED_TEST_SUITE(PasswordStoreContract, Stores);

TYPED_TEST(PasswordStoreContract, NeverSavedLoadsNothingAndRemovesWithoutFailing) {
    auto store = this->make("com.kavo.archive");
    EXPECT_EQ(store->load(uniqueAccount()), std::nullopt);
    EXPECT_NO_THROW(store->remove(uniqueAccount()));
    EXPECT_EQ(store->load(uniqueAccount()), std::nullopt);
}

TYPED_TEST(PasswordStoreContract, SaveReplacesLoadReturnsAndRemoveForgets) {
    auto store = this->make("com.kavo.archive");
    const auto account = uniqueAccount();
    // No remove comes between these saves, so each one must replace the last. The empty password
    // must load as an empty string, which differs from nullopt, the answer for nothing saved.
    const std::vector<std::string> passwords = {"first", "", "密码 with spaces ✓", std::string(300, 'x')};
    for (const auto& password : passwords) {
        SCOPED_TRACE(password);
        store->save(password, account);
        EXPECT_EQ(store->load(account), password);
    }
    store->remove(account);
    EXPECT_EQ(store->load(account), std::nullopt);
    EXPECT_NO_THROW(store->remove(account));
}

TYPED_TEST(PasswordStoreContract, StoresOfDifferentServicesDoNotShareAccounts) {
    auto a = this->make("com.kavo.test.a");
    auto b = this->make("com.kavo.test.b");
    const auto account = uniqueAccount();
    a->save("for a", account);
    EXPECT_EQ(b->load(account), std::nullopt);
    b->save("for b", account);
    EXPECT_EQ(a->load(account), "for a");
    a->remove(account);
    EXPECT_EQ(a->load(account), std::nullopt);
    EXPECT_EQ(b->load(account), "for b");
    // The keyring outlives the test, so the item left in the second store is removed as well.
    b->remove(account);
}

TEST(KeychainPasswordStore, KeepsOneLabelledItemPerAccountInTheDefaultCollection) {
    KeychainPasswordStore store("com.kavo.archive");
    const auto account = uniqueAccount(" 归档");
    store.save("old", account);
    store.save("new", account);

    // Asking the service directly shows how many items exist; load alone could not reveal a
    // leftover "old" item.
    auto items = itemsFor("com.kavo.archive", account);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, "new");
    EXPECT_EQ(items[0].label, "Kavo 压缩包密码：" + account);
    EXPECT_EQ(items[0].schemaName, "com.kavo.Kavo.Password");
    // rfind with position 0 tests for a prefix. The added slash keeps a collection whose path
    // merely starts with the same letters from passing.
    EXPECT_EQ(items[0].objectPath.rfind(defaultCollectionPath() + "/", 0), 0u) << items[0].objectPath;

    store.remove(account);
    EXPECT_TRUE(itemsFor("com.kavo.archive", account).empty());
}

TEST(KeychainPasswordStore, BytesThatAreNotUtf8LoadAsNothing) {
    KeychainPasswordStore store("com.kavo.archive");
    const auto account = uniqueAccount();
    // Another program stores raw bytes under the same schema and attributes.
    const std::string bytes = "\xff\xfe\xc0\xafpass";
    // The byte 0xff cannot occur in UTF-8, so this value can never be read as text. The size is
    // passed explicitly and the content type marks it as raw bytes.
    Owned<SecretValue> value(
        secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream"));
    GError* raw = nullptr;
    ASSERT_TRUE(secret_service_store_sync(nullptr, schema(), attributes("com.kavo.archive", account).get(),
                                          SECRET_COLLECTION_DEFAULT, "foreign", value.get(), nullptr, &raw));
    Owned<GError> error(raw);
    // This proves that the foreign item is there and matches the attributes, so the nullopt below
    // comes from its bytes and not from a failed lookup.
    ASSERT_EQ(itemsFor("com.kavo.archive", account).at(0).secret, bytes);

    EXPECT_EQ(store.load(account), std::nullopt);
    // An item that cannot be loaded must still be removable.
    store.remove(account);
    EXPECT_TRUE(itemsFor("com.kavo.archive", account).empty());
}

TEST(KeychainPasswordStore, WorksFromSeveralThreadsAtOnce) {
    KeychainPasswordStore store("com.kavo.archive");
    // The vector has its full size before the threads start, and each thread writes just its own
    // element, so no lock is needed.
    std::vector<std::optional<std::string>> loaded(6);
    {
        // The inner scope joins the workers at its end, before the results are read.
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            workers.emplace_back([&, i] {
                const auto account = "threads-" + std::to_string(i) + ".zip";
                // An exception leaving a thread would end the whole program. Storing its text
                // instead makes the comparison below fail and print the reason.
                try {
                    store.save("password " + std::to_string(i), account);
                    loaded[i] = store.load(account);
                    store.remove(account);
                } catch (const PasswordStoreError& error) {
                    loaded[i] = error.what();
                }
            });
        }
    }
    for (std::size_t i = 0; i < loaded.size(); ++i) EXPECT_EQ(loaded[i], "password " + std::to_string(i));
}

}  // namespace
}  // namespace kavo
