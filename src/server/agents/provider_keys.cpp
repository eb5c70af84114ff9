/*
 * Turns provider keys into their stored text and back: sealing encrypts and writes a prefix and
 * hex, opening reverses that. Both take the encryption key from secret(), which loads the file
 * once and keeps the result in secret_. Only sealing may create the file, since a freshly made key
 * could not open what another one sealed. Both pass the agent's id along.
 */
#include "server/agents/provider_keys.h"

#include "base/digest.h"
#include "base/fs.h"
#include "base/uuid.h"

namespace tallyport::server {
namespace {

// Upper-case digits give -1 as well, so from_hex refuses them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "7f" this is 7 * 16 + 15 = 127.
    out[i] = static_cast<char>(high * 16 + low);
  }
  return out;
}

base::Error unreadable_key_file(const std::filesystem::path& file) {
  return base::Error("The provider key file " + base::path_text(file) + " is not readable",
                     base::ErrorKind::internal);
}

}  // namespace

// The pointer returned leads into secret_, so it must not outlive the vault. A failed load leaves
// secret_ unset, and the next call tries the file again.
base::Result<const base::SecretKey*> ProviderKeyVault::secret(bool create) {
  if (secret_) return &*secret_;
  if (file_.empty()) return base::Error("No provider key file is set", base::ErrorKind::internal);
  std::error_code missing;
  if (!std::filesystem::exists(file_, missing)) {
    if (!create) return unreadable_key_file(file_);
    base::SecretKey made;
    base::random_bytes(made.data(), made.size());
    TP_TRY_STATUS(base::write_new_file(file_, base::to_hex(made.data(), made.size()) + "\n",
                                       base::NewFile{"the provider key file"}));
  }
  // A file made just above is read back too, so new and existing keys pass the same checks.
  TP_TRY_ASSIGN(std::string text, base::read_regular_file(file_, 1024));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::optional<std::string> bytes = from_hex(text);
  if (!bytes || bytes->size() != base::SecretKey{}.size()) return unreadable_key_file(file_);
  base::SecretKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  secret_ = key;
  return &*secret_;
}

base::Result<std::string> ProviderKeyVault::seal(std::string_view agent_id, std::string_view key) {
  TP_TRY_ASSIGN(const base::SecretKey* secret_key, secret(true));
  TP_TRY_ASSIGN(const std::string sealed, base::seal_secret(*secret_key, key, agent_id));
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  return std::string(kSealedKeyPrefix) + base::to_hex(bytes, sealed.size());
}

base::Result<std::string> ProviderKeyVault::open(std::string_view agent_id,
                                                 std::string_view stored) {
  if (!stored.starts_with(kSealedKeyPrefix)) return std::string(stored);
  const std::optional<std::string> sealed = from_hex(stored.substr(kSealedKeyPrefix.size()));
  if (!sealed) return base::Error("The stored provider key is damaged", base::ErrorKind::internal);
  TP_TRY_ASSIGN(const base::SecretKey* secret_key, secret(false));
  return base::open_secret(*secret_key, *sealed, agent_id);
}

}  // namespace tallyport::server
