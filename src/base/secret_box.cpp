/*
 * Seals and opens short secrets with AES-256-GCM through OpenSSL's EVP interface. Both directions
 * work on one string laid out as nonce, cipher text and tag, and feed the associated text in
 * before the body, so the tag covers both. Any failing step ends the chain of calls and yields one
 * general error.
 */
#include "base/secret_box.h"

#include <openssl/evp.h>

#include <memory>

#include "base/uuid.h"

namespace tallyport::base {
namespace {

constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

Error failure(std::string_view what) { return Error(std::string(what), ErrorKind::internal); }

}  // namespace

Result<std::string> seal_secret(const SecretKey& key, std::string_view plain,
                                std::string_view associated) {
  Context context(EVP_CIPHER_CTX_new());
  // GCM adds no padding, so the size is known at once: a 5-byte secret seals to 12 + 5 + 16 = 33
  // bytes.
  std::string out(static_cast<std::size_t>(kNonceBytes) + plain.size() + kTagBytes, '\0');
  // The nonce must be in place before the init call reads it from the front of `out`. A nonce used
  // twice with one key breaks GCM, hence a new one for each call.
  random_bytes(bytes_of(out), kNonceBytes);
  int length = 0;
  unsigned char* body = bytes_of(out) + kNonceBytes;
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes_of(out)) !=
          1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length, bytes_of(associated),
                        static_cast<int>(associated.size())) != 1 ||
      EVP_EncryptUpdate(context.get(), body, &length, bytes_of(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), body + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, body + plain.size()) !=
          1) {
    return failure("The secret could not be encrypted");
  }
  return out;
}

Result<std::string> open_secret(const SecretKey& key, std::string_view sealed,
                                std::string_view associated) {
  // Guards the subtraction below, which is unsigned and would wrap. Exactly 28 bytes is accepted:
  // an empty secret.
  if (sealed.size() < static_cast<std::size_t>(kNonceBytes + kTagBytes)) {
    return failure("The sealed secret is too short");
  }
  const std::size_t body_size = sealed.size() - kNonceBytes - kTagBytes;
  // Copied because the control call takes a pointer to writable memory.
  std::string tag(sealed.substr(kNonceBytes + body_size));
  std::string out(body_size, '\0');
  Context context(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  // The body is decrypted into `out` before the tag is checked; the final call does that check, so
  // `out` must not be used until it has succeeded.
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes_of(sealed)) !=
          1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length, bytes_of(associated),
                        static_cast<int>(associated.size())) != 1 ||
      EVP_DecryptUpdate(context.get(), bytes_of(out), &length, bytes_of(sealed) + kNonceBytes,
                        static_cast<int>(body_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes_of(tag)) != 1 ||
      EVP_DecryptFinal_ex(context.get(), bytes_of(out) + length, &final_length) != 1) {
    return failure("The sealed secret does not open with this key");
  }
  return out;
}

}  // namespace tallyport::base
