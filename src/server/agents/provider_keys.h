#pragma once

// Provider keys of managed agents are kept encrypted in the team database. The encryption key
// lives in its own owner-only file in the data directory, made when the first provider key is
// saved; a backup of the database alone holds no usable provider key.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret_box.h"

namespace tallyport::server {

inline constexpr std::string_view kProviderKeyFileName = "agent-provider-keys.secret";
// Marks a stored key as sealed; a stored key without it was saved in the clear by an earlier
// server and is used as it stands.
inline constexpr std::string_view kSealedKeyPrefix = "tpk1:";

class ProviderKeyVault {
 public:
  ProviderKeyVault() = default;
  explicit ProviderKeyVault(std::filesystem::path file) : file_(std::move(file)) {}

  // The stored form of `key` for the agent `agent_id`; makes the key file on first use.
  base::Result<std::string> seal(std::string_view agent_id, std::string_view key);
  // The provider key of a stored value; fails when the key file is missing or another one.
  base::Result<std::string> open(std::string_view agent_id, std::string_view stored);

 private:
  base::Result<const base::SecretKey*> secret(bool create);

  std::filesystem::path file_;
  std::optional<base::SecretKey> secret_;
};

}  // namespace tallyport::server
