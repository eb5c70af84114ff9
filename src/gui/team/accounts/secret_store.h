#pragma once

// Where the access tokens of remembered team sign-ins live: the desktop's keyring through the
// Secret Service, never a file. Each token is kept under its sign-in's key (server origin,
// user id).

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace tallyport::gui {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Whether the store can be used now; an error (no Secret Service, no default keyring, a
  // locked keyring) says why not. Nothing is written or deleted while this fails.
  virtual base::Status check_available() = 0;
  // The token under the key, none when the store holds none.
  virtual base::Result<std::optional<std::string>> lookup(const std::string& origin,
                                                          const std::string& user_id) = 0;
  virtual base::Status store(const std::string& origin, const std::string& user_id,
                             const std::string& token) = 0;
  // Removing an absent entry succeeds.
  virtual base::Status remove(const std::string& origin, const std::string& user_id) = 0;
};

// The Secret Service of the session bus (GNOME Keyring, KWallet's bridge), through libsecret.
// Tokens go into the default collection; a locked collection is reported, not unlocked, so the
// desktop never blocks on a prompt.
std::shared_ptr<SecretStore> system_secret_store();

}  // namespace tallyport::gui
