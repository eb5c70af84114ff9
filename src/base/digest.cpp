/*
 * Computes SHA-256 in one of two ways: through the compression functions of base/internal where
 * the processor has the SHA instructions, through OpenSSL otherwise. In a Sha256 object fallback_
 * records the choice: when set, the state lives in OpenSSL's context; when null, in h_, block_ and
 * length_. Bytes go in through update and come out once, through finish or finish_hex. The
 * one-shot functions at the end make the same choice without building a Sha256. A failing OpenSSL
 * call aborts the process, so callers get no error to handle.
 */
#include "base/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/internal/sha256_compress.h"

namespace tallyport::base {
namespace {

constexpr std::array<std::uint32_t, 8> kInitialHash = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Writes the high byte of a word first, as SHA-256 orders its output: 0x6a09e667 becomes 6a 09 e6
// 67.
void digest_bytes(const std::uint32_t* h, unsigned char* out) {
  for (std::size_t i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<unsigned char>(h[i] >> 24);
    out[4 * i + 1] = static_cast<unsigned char>(h[i] >> 16);
    out[4 * i + 2] = static_cast<unsigned char>(h[i] >> 8);
    out[4 * i + 3] = static_cast<unsigned char>(h[i]);
  }
}

// Fetched once: the implicit fetch behind EVP_sha256() takes a lock and a provider
// lookup on every initialisation.
const EVP_MD* sha256_md() {
  static EVP_MD* const md = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (m == nullptr) std::abort();
    return m;
  }();
  return md;
}

EVP_MD_CTX* new_sha256_context() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) != 1) std::abort();
  return ctx;
}

}  // namespace

struct Sha256::Fallback {
  EVP_MD_CTX* ctx = nullptr;
  ~Fallback() { EVP_MD_CTX_free(ctx); }
};

// block_ is left unset: its first length_ % 64 bytes alone have meaning, and at the start that is
// none.
Sha256::Sha256() : h_(kInitialHash) {
  if (!internal::sha256_uses_extensions()) {
    fallback_ = std::make_unique<Fallback>();
    fallback_->ctx = new_sha256_context();
  }
}

// Defaulted here and not in the header because unique_ptr needs Fallback complete to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256 Sha256::copy() const {
  // The constructor picks a path by the processor; the copy must then be brought onto this
  // object's path, or the state would land where out does not look.
  Sha256 out;
  if (fallback_) {
    if (!out.fallback_) {
      out.fallback_ = std::make_unique<Fallback>();
      out.fallback_->ctx = new_sha256_context();
    }
    if (EVP_MD_CTX_copy_ex(out.fallback_->ctx, fallback_->ctx) != 1) std::abort();
  } else {
    out.fallback_.reset();
    out.h_ = h_;
    out.block_ = block_;
    out.length_ = length_;
  }
  return out;
}

void Sha256::update(std::string_view bytes) {
  if (bytes.empty()) return;
  if (fallback_) {
    if (EVP_DigestUpdate(fallback_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // Taken before length_ grows, since it is where the next byte goes in block_. With 70 bytes fed,
  // 6 are held; 100 more fill the block with 58, and the remaining 42 start it anew, matching 170
  // % 64.
  const std::size_t held = static_cast<std::size_t>(length_ % 64);
  length_ += n;
  if (held != 0) {
    const std::size_t take = std::min(n, 64 - held);
    std::memcpy(block_.data() + held, p, take);
    if (held + take < 64) return;
    internal::sha256_compress_extensions(h_.data(), block_.data(), 1);
    p += take;
    n -= take;
  }
  // A block that was partly held is complete by now, so whole blocks are compressed straight from
  // the caller's memory.
  if (n >= 64) {
    internal::sha256_compress_extensions(h_.data(), p, n / 64);
    p += n - n % 64;
    n %= 64;
  }
  if (n != 0) std::memcpy(block_.data(), p, n);
}

std::array<unsigned char, 32> Sha256::finish() {
  std::array<unsigned char, 32> out{};
  if (fallback_) {
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(fallback_->ctx, out.data(), &len) != 1) std::abort();
    return out;
  }
  // The final value replaces h_, so the object must not be fed or finished again.
  internal::sha256_finish_extensions(h_.data(), block_.data(), length_);
  digest_bytes(h_.data(), out.data());
  return out;
}

std::string Sha256::finish_hex() {
  if (!fallback_) {
    internal::sha256_finish_extensions(h_.data(), block_.data(), length_);
    std::string out(64, '\0');
    internal::sha256_hex_extensions(h_.data(), out.data());
    return out;
  }
  const auto bytes = finish();
  return to_hex(bytes.data(), bytes.size());
}

namespace {

// The two digits of each byte value, side by side.
constexpr std::array<char, 512> kHexPairs = [] {
  constexpr char kDigits[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (std::size_t b = 0; b < 256; ++b) {
    // Byte 0xa7 (167) has 'a' at 334 and '7' at 335, where hex_into looks for it.
    pairs[2 * b] = kDigits[b >> 4];
    pairs[2 * b + 1] = kDigits[b & 0x0F];
  }
  return pairs;
}();

void hex_into(const unsigned char* bytes, std::size_t n, char* out) {
  for (std::size_t i = 0; i < n; ++i) std::memcpy(out + 2 * i, &kHexPairs[2 * bytes[i]], 2);
}

void openssl_sha256(std::string_view bytes, unsigned char* digest) {
  // One context per thread, reset for each digest.
  thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(),
                                                                            EVP_MD_CTX_free);
  unsigned int len = 0;
  if (ctx == nullptr || EVP_DigestInit_ex2(ctx.get(), sha256_md(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
    std::abort();
  }
}

}  // namespace

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  std::string out(n * 2, '\0');
  hex_into(bytes, n, out.data());
  return out;
}

Sha256Hex sha256_hex_digits(std::string_view bytes) {
  Sha256Hex out;
  if (internal::sha256_uses_extensions()) {
    std::array<std::uint32_t, 8> h = kInitialHash;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 64;
    if (whole != 0) internal::sha256_compress_extensions(h.data(), p, whole);
    // Passes the tail with the length of the entire message, which SHA-256 padding encodes. For
    // 150 bytes, two blocks go first and the tail is the 22 bytes from 128.
    internal::sha256_finish_extensions(h.data(), p + 64 * whole, bytes.size());
    internal::sha256_hex_extensions(h.data(), out.data());
  } else {
    unsigned char digest[32];
    openssl_sha256(bytes, digest);
    hex_into(digest, sizeof digest, out.data());
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  const Sha256Hex hex = sha256_hex_digits(bytes);
  return std::string(hex.data(), hex.size());
}

}  // namespace tallyport::base
