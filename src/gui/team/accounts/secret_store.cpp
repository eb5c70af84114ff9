/*
 * Keeps team tokens in the desktop keyring through libsecret's blocking calls. Every operation
 * takes the mutex and first goes through open_default(), which connects if needed and refuses a
 * missing or locked default collection; only then is the item looked up, stored or cleared under
 * its origin and user id. The service connection is the one piece of shared state. Failures come
 * back as a message for the user, with libsecret's own text attached as the cause.
 */
#include "gui/team/accounts/secret_store.h"

#include <libsecret/secret.h>

#include <string_view>

#include "base/mutex.h"

namespace tallyport::gui {
namespace {

// Items are found by these two attributes; the label is what keyring managers show.
const SecretSchema* token_schema() {
  // The list of attributes ends at the entry with a null name. SECRET_SCHEMA_NONE makes libsecret
  // match the schema name as well as the attributes, so changing that name would leave stored
  // tokens unfindable.
  static const SecretSchema schema = {
      "com.tallyport.TeamSignin",
      SECRET_SCHEMA_NONE,
      {
          {"origin", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user_id", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &schema;
}

constexpr std::string_view kUnavailable =
    "The system keyring is unavailable, so team tokens cannot be remembered. Start a Secret "
    "Service such as GNOME Keyring and try again; nothing was changed.";
constexpr std::string_view kLocked =
    "The system keyring is locked. Unlock it and try again; nothing was changed.";

// Takes ownership of the GError and frees it, so callers must not touch it afterwards. A null
// error is accepted because open_default() can get neither a collection nor an error when no
// default collection is set.
base::Error store_error(std::string_view message, GError* error) {
  base::Error e{std::string(message)};
  if (error != nullptr) {
    e.caused_by(error->message);
    g_error_free(error);
  }
  return e;
}

struct GHashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, GHashTableDeleter>;

Attributes attributes_of(const std::string& origin, const std::string& user_id) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  // The table borrows the texts; both outlive every call it is passed to.
  g_hash_table_insert(table, const_cast<char*>("origin"), const_cast<char*>(origin.c_str()));
  g_hash_table_insert(table, const_cast<char*>("user_id"), const_cast<char*>(user_id.c_str()));
  return Attributes(table);
}

class LibsecretStore final : public SecretStore {
 public:
  ~LibsecretStore() override {
    if (service_ != nullptr) g_object_unref(service_);
  }

  base::Status check_available() override {
    const base::MutexLock lock(mutex_);
    return open_default();
  }

  base::Result<std::optional<std::string>> lookup(const std::string& origin,
                                                  const std::string& user_id) override {
    const base::MutexLock lock(mutex_);
    TP_TRY_STATUS(open_default());
    GError* error = nullptr;
    Attributes attributes = attributes_of(origin, user_id);
    // Null means either no matching item or a failure; only the error tells them apart, so it is
    // tested first.
    SecretValue* value =
        secret_service_lookup_sync(service_, token_schema(), attributes.get(), nullptr, &error);
    if (error != nullptr) return store_error(kUnavailable, error);
    // Absence is a success with an empty optional. load_saved_signins() relies on that: an error
    // keeps the record as waiting for its token, an empty answer does not.
    if (value == nullptr) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied with its length before the unref, which may free the buffer.
    std::string token(bytes, length);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(token));
  }

  base::Status store(const std::string& origin, const std::string& user_id,
                     const std::string& token) override {
    const base::MutexLock lock(mutex_);
    TP_TRY_STATUS(open_default());
    GError* error = nullptr;
    Attributes attributes = attributes_of(origin, user_id);
    SecretValue* value =
        secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain");
    const std::string label = "Tallyport team sign-in " + origin;
    // An item with the same attributes is replaced, so storing again updates the token instead of
    // adding a second entry.
    const gboolean stored =
        secret_service_store_sync(service_, token_schema(), attributes.get(),
                                  SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!stored) return store_error(kUnavailable, error);
    return {};
  }

  base::Status remove(const std::string& origin, const std::string& user_id) override {
    const base::MutexLock lock(mutex_);
    TP_TRY_STATUS(open_default());
    GError* error = nullptr;
    Attributes attributes = attributes_of(origin, user_id);
    // The return value is false also when nothing matched, so only the error counts as a failure.
    secret_service_clear_sync(service_, token_schema(), attributes.get(), nullptr, &error);
    if (error != nullptr) return store_error(kUnavailable, error);
    return {};
  }

 private:
  // Connects once, then checks on every call that a default collection exists and is unlocked:
  // a locked one would make the service ask the user on a prompt the desktop cannot show.
  base::Status open_default() REQUIRES(mutex_) {
    GError* error = nullptr;
    // A failed connection leaves service_ null, so the next call tries again.
    if (service_ == nullptr) {
      service_ =
          secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                                  SECRET_SERVICE_LOAD_COLLECTIONS),
                                  nullptr, &error);
      if (service_ == nullptr) return store_error(kUnavailable, error);
    }
    SecretCollection* collection = secret_collection_for_alias_sync(
        service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (collection == nullptr) return store_error(kUnavailable, error);
    const bool locked = secret_collection_get_locked(collection) != FALSE;
    g_object_unref(collection);
    if (locked) return base::Error(std::string(kLocked));
    return {};
  }

  base::Mutex mutex_;
  SecretService* service_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace

// Nothing is contacted here; the connection is made by the first operation.
std::shared_ptr<SecretStore> system_secret_store() { return std::make_shared<LibsecretStore>(); }

}  // namespace tallyport::gui
