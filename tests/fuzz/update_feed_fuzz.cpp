// The desktop's signed update feed. Bytes as received are checked under a fixed key; a feed
// that decodes is then signed again under that key in its canonical form, so the checks after
// the signature (schema, versions, platforms, installer URLs and digests) meet every payload
// too. A canonical payload decodes to the payload it was written from, a re-signed feed is
// never refused for its signature or encoding, and an offer is newer than the running version.

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/json/reader.h"
#include "fuzz_check.h"
#include "gui/updates/update_feed.h"

namespace {

namespace updates = tallyport::gui::updates;
namespace json = tallyport::base::json;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The key is built once, on first use, from a fixed seed. Ed25519 signatures are deterministic, so
// an input that carries a valid signature under this key keeps it from one run to the next.
const Key& signing_key() {
  static const Key key = [] {
    std::array<unsigned char, 32> seed{};
    // The bytes run 1, 8, 15 up to 31 * 7 + 1 = 218, so the cast to a byte loses nothing.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
    return Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
               EVP_PKEY_free);
  }();
  return key;
}

// The public half is taken from signing_key(), so the two cannot drift apart if the seed changes.
// It is 32 raw bytes, not hex, and may hold a zero byte, so it must be passed with its length.
const std::string& public_key() {
  static const std::string raw = [] {
    std::string out(32, '\0');
    std::size_t length = out.size();
    EVP_PKEY_get_raw_public_key(signing_key().get(), reinterpret_cast<unsigned char*>(out.data()),
                                &length);
    return out;
  }();
  return raw;
}

// Ed25519 signs a message in one call and does its own hashing, hence the null digest and no
// update and final steps. The 64-byte signature comes back as 128 lower-case hex digits.
std::string sign_hex(std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  std::array<unsigned char, 64> signature{};
  std::size_t length = signature.size();
  TP_FUZZ_CHECK(context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr,
                                              signing_key().get()) == 1,
                "the signing key is usable");
  TP_FUZZ_CHECK(
      EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1,
      "the payload is signed");
  std::string hex;
  // The padding matters: 0x0a must become "0a", because a lone "a" would shift the digits after it
  // when the signature is decoded.
  for (std::size_t i = 0; i < length; ++i) hex += fmt::format("{:02x}", signature[i]);
  return hex;
}

// The comparison names the fields one by one, so a field added to Payload has to be added here
// too, or the round trip below will not notice its loss.
bool payloads_equal(const updates::Payload& a, const updates::Payload& b) {
  return a.assets == b.assets && a.schema == b.schema && a.version == b.version;
}

// Text that parses must come back unchanged, which obliges the parser to refuse other spellings:
// if "01.2.3" were accepted it would be written "1.2.3" and fail here.
void versions(std::string_view text) {
  if (auto version = updates::parse_release_version(text)) {
    TP_FUZZ_CHECK(fmt::format("{}.{}.{}", (*version)[0], (*version)[1], (*version)[2]) == text,
                  "a release version is written as it was read");
  }
}

}  // namespace

// The raw bytes are verified for crashes alone, since their verdict may be anything. The
// properties are checked on what was decoded from them and signed again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)updates::verify_update_feed(body, public_key());
  // Short inputs are tried as a bare version as well, which spares the fuzzer from building a
  // whole feed around one. Longer inputs reach the same check through the payload's version field.
  if (size <= 32) versions(body);

  updates::SignedFeed feed;
  json::JsonReader reader(body);
  json::JsonStatus read = updates::read_signed_feed(reader, feed);
  if (read) read = reader.finish();
  if (!read) return 0;
  versions(feed.payload.version);
  // The signature field is free text at this point, so failing to decode is no error. When it does
  // decode, 128 digits must give 64 bytes.
  if (auto bytes = updates::decode_hex(feed.signature)) {
    TP_FUZZ_CHECK(bytes->size() * 2 == feed.signature.size(), "hex is two digits a byte");
  }

  // This text is both what gets signed and what is embedded below, so the signature covers the
  // very bytes the feed carries.
  const std::string canonical = updates::canonical_payload(feed.payload);
  updates::Payload again;
  json::JsonReader canonical_reader(canonical);
  json::JsonStatus reread = updates::read_update_payload(canonical_reader, again);
  if (reread) reread = canonical_reader.finish();
  TP_FUZZ_CHECK(reread && payloads_equal(again, feed.payload),
                "a canonical payload decodes to its payload");

  // The doubled braces are fmt's escapes for single ones. The payload goes in unquoted as a JSON
  // object, the signature as a string.
  const std::string resigned =
      fmt::format(R"({{"payload":{},"signature":"{}"}})", canonical, sign_hex(canonical));
  // The new feed can be longer than the input, for instance when the input's signature was a few
  // characters, and a feed over the size limit tells nothing about the checks behind the
  // signature.
  if (resigned.size() > updates::kMaxFeedBytes) return 0;
  auto verdict = updates::verify_update_feed(resigned, public_key());
  // A refusal for the schema, a version or an installer is legitimate, so just the messages tied
  // to signature and decoding count as failures. They are matched by their exact text: if one is
  // reworded in the verifier it has to be reworded here, or the check passes without testing it.
  if (!verdict) {
    const std::string& message = verdict.error().message();
    TP_FUZZ_CHECK(message != "Update feed signature is not trusted" &&
                      message != "Update signature encoding is invalid" &&
                      message != "Decode signed update feed",
                  "a re-signed feed passes its signature");
    return 0;
  }
  // A verdict can succeed and still hold no offer, hence the second test. Versions are compared as
  // parsed numbers, because as text "1.10.0" would sort before "1.9.0".
  if (*verdict) {
    const auto offered = updates::parse_release_version((*verdict)->version);
    const auto running = updates::parse_release_version(updates::kRunningVersion);
    TP_FUZZ_CHECK(offered && running && *offered > *running, "an offer is newer");
    TP_FUZZ_CHECK((*verdict)->version == feed.payload.version, "the offer is the feed's");
  }
  return 0;
}
