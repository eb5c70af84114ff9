/*
 * Turns the bytes of a downloaded feed into an offer, into nothing when no newer version is
 * offered, or into an error. verify_update_feed drives the rest: the read functions decode the
 * JSON into records, canonical_payload writes the payload out again, and the signature is checked
 * over that text. Only then are the schema, the versions and the assets judged, so the values an
 * offer carries are ones the key has signed. No state is kept between calls.
 */
#include "gui/updates/update_feed.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <memory>

#include "base/json/record.h"
#include "base/text.h"
#include "base/url.h"

namespace tallyport::gui::updates {

namespace json = base::json;

namespace {

// The readers below get a member's index in its table, not its name: here 0 is sha256 and 1 is
// url. Reordering a table without changing the matching reader would put values in the wrong
// fields.
constexpr json::MemberSpec kAssetMembers[] = {{"sha256", json::Presence::required},
                                              {"url", json::Presence::required}};
constexpr json::RecordShape kAssetShape{"Asset", kAssetMembers, true};

constexpr json::MemberSpec kPayloadMembers[] = {{"assets", json::Presence::required},
                                                {"schema", json::Presence::required},
                                                {"version", json::Presence::required}};
constexpr json::RecordShape kPayloadShape{"Payload", kPayloadMembers, true};

constexpr json::MemberSpec kFeedMembers[] = {{"payload", json::Presence::required},
                                             {"signature", json::Presence::required}};
constexpr json::RecordShape kFeedShape{"SignedFeed", kFeedMembers, true};

struct Platform {
  std::string_view key;
  std::string_view suffix;
};
// One row for each installer a release must have. verify_update_feed wants exactly as many assets
// as there are rows, so a new row makes it refuse feeds that lack the new platform.
constexpr Platform kPlatforms[] = {{"windows-x64", "windows-x64.msi"},
                                   {"linux-x86_64", "linux-x86_64.deb"},
                                   {"macos-aarch64", "macos-aarch64.dmg"},
                                   {"macos-x86_64", "macos-x86_64.dmg"}};

const Platform* find_platform(std::string_view key) {
  for (const Platform& platform : kPlatforms) {
    if (platform.key == key) return &platform;
  }
  return nullptr;
}

json::JsonStatus read_assets(json::JsonReader& r, std::map<std::string, Asset>& out) {
  return r.read_object([&](const std::string& key) -> json::JsonStatus {
    // As with every map of the system's documents, a repeated key keeps its last value; the
    // signature is checked over what was kept.
    Asset& slot = out[key];
    slot = Asset{};
    if (auto s = read_update_asset(r, slot); !s) return json::at_key(std::move(s).error(), key);
    return {};
  });
}

bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Takes raw bytes, not hex. A key that OpenSSL refuses, a failed set-up and a signature that does
// not match all give false.
bool signature_verifies(std::string_view public_key, std::string_view signature,
                        std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so no digest is named, and OpenSSL takes the message in one call
  // rather than in pieces.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // A failure may be 0 or negative, so only an exact 1 counts as verified.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

base::Status check_asset(const std::string& key, const Asset& asset, std::string_view version) {
  const Platform* platform = find_platform(key);
  if (platform == nullptr) return base::Error("Unknown update platform");
  base::Result<base::Url> url = base::parse_url(asset.url);
  if (!url) return base::Error("Invalid update asset URL");
  // For version 1.4.0 on linux-x86_64 this is /tallyport-1.4.0-linux-x86_64.deb. The leading slash
  // makes it match a whole file name, and the version in it ties the address to the release on
  // offer.
  const std::string file_name = fmt::format("/tallyport-{}-{}", version, platform->suffix);
  if (url->scheme != "https" || !url->host || !url->username.empty() || !url->password.empty() ||
      url->query || url->fragment || !url->pathname().ends_with(file_name)) {
    return base::Error("Unsafe or mismatched update URL");
  }
  // SHA-256 is 32 bytes, so 64 digits; capital letters are refused.
  if (asset.sha256.size() != 64 || !is_lower_hex(asset.sha256)) {
    return base::Error("Invalid artifact digest");
  }
  return {};
}

}  // namespace

// Takes one part per turn, up to the next dot: 1.20.300 gives 1, 20 and 300. 1.2 ends with too few
// parts, a trailing dot leaves an empty one, and 1.256.0 is over the limit for the second.
std::optional<std::array<std::uint32_t, 3>> parse_release_version(std::string_view text) {
  constexpr std::uint32_t kLimits[] = {255, 255, 65535};
  std::array<std::uint32_t, 3> parts{};
  std::size_t index = 0;
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // The index is tested first, so a fourth part ends here before it could reach past the arrays.
    // Five digits make at most 99,999, so the sum below cannot overflow.
    if (index == parts.size() || part.empty() || part.size() > 5) return std::nullopt;
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    std::uint32_t value = 0;
    for (char c : part) {
      if (!base::is_ascii_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > kLimits[index]) return std::nullopt;
    parts[index++] = value;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (index != parts.size()) return std::nullopt;
  return parts;
}

json::JsonStatus read_update_asset(json::JsonReader& reader, Asset& out) {
  return json::read_record(reader, kAssetShape, [&](std::size_t i, json::JsonReader& r) {
    return r.read_string_into(i == 0 ? out.sha256 : out.url);
  });
}

json::JsonStatus read_update_payload(json::JsonReader& reader, Payload& out) {
  return json::read_record(reader, kPayloadShape,
                           [&](std::size_t i, json::JsonReader& r) -> json::JsonStatus {
                             if (i == 0) return read_assets(r, out.assets);
                             if (i == 2) return r.read_string_into(out.version);
                             // Schema numbers other than 1 can still decode here;
                             // verify_update_feed refuses them once the signature has been
                             // checked.
                             auto schema = r.read_unsigned("u8", 255);
                             if (!schema) return std::move(schema).error();
                             out.schema = *schema;
                             return {};
                           });
}

json::JsonStatus read_signed_feed(json::JsonReader& reader, SignedFeed& out) {
  return json::read_record(reader, kFeedShape, [&](std::size_t i, json::JsonReader& r) {
    return i == 0 ? read_update_payload(r, out.payload) : r.read_string_into(out.signature);
  });
}

// The order of the two keys is part of the signed text; changing it would make existing signatures
// fail.
void write_update_asset(json::JsonWriter& writer, const Asset& asset) {
  writer.begin_object();
  writer.key("sha256");
  writer.string(asset.sha256);
  writer.key("url");
  writer.string(asset.url);
  writer.end_object();
}

std::string canonical_payload(const Payload& payload) {
  std::string out;
  json::JsonWriter writer(out, json::JsonWriter::Style::compact);
  writer.begin_object();
  writer.key("assets");
  writer.begin_object();
  for (const auto& [key, asset] : payload.assets) {
    writer.key(key);
    write_update_asset(writer, asset);
  }
  writer.end_object();
  writer.key("schema");
  writer.u64(payload.schema);
  writer.key("version");
  writer.string(payload.version);
  writer.end_object();
  return out;
}

std::optional<std::string> decode_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  // Right only for characters known to be hex digits, so the loop tests both before it calls this.
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (!base::is_ascii_hex_digit(hex[i]) || !base::is_ascii_hex_digit(hex[i + 1])) {
      return std::nullopt;
    }
    // The first digit is the high half: 7f becomes 7 * 16 + 15 = 127.
    bytes.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  return bytes;
}

base::Result<std::optional<UpdateOffer>> verify_update_feed(std::string_view body,
                                                            std::string_view public_key) {
  if (body.size() > kMaxFeedBytes)
    return base::Error("Update feed is too large", base::ErrorKind::too_large);
  SignedFeed feed;
  json::JsonReader reader(body);
  json::JsonStatus read = read_signed_feed(reader, feed);
  if (read) read = reader.finish();
  if (!read) return read.error().to_error().context("Decode signed update feed");
  // Raw bytes are meant: a key in its 64-digit hex form must have been decoded first.
  if (public_key.size() != 32) return base::Error("Update public key is invalid");
  std::optional<std::string> signature;
  // An Ed25519 signature has 64 bytes, so 128 digits. A wrong length and a wrong character both
  // leave this empty and give the same error.
  if (feed.signature.size() == 128) signature = decode_hex(feed.signature);
  if (!signature) return base::Error("Update signature encoding is invalid");
  if (!signature_verifies(public_key, *signature, canonical_payload(feed.payload))) {
    return base::Error("Update feed signature is not trusted");
  }

  const Payload& payload = feed.payload;
  if (payload.schema != 1) return base::Error("Unsupported update schema");
  const auto offered = parse_release_version(payload.version);
  if (!offered) return base::Error("Invalid offered update version");
  const auto running = parse_release_version(kRunningVersion);
  if (!running) return base::Error("Invalid installed version");
  // Map keys are unique and check_asset refuses unknown ones, so a feed with a platform too many
  // fails just as one with a platform too few does.
  if (payload.assets.size() != std::size(kPlatforms)) {
    return base::Error("Incomplete platform release list");
  }
  for (const auto& [key, asset] : payload.assets) {
    TP_TRY_STATUS(check_asset(key, asset, payload.version));
  }
  for (const Platform& platform : kPlatforms) {
    if (!payload.assets.contains(std::string(platform.key))) {
      return base::Error("Missing platform update");
    }
  }
  auto mine = payload.assets.find(std::string(kThisPlatform));
  if (mine == payload.assets.end()) return base::Error("No update for this computer");
  // The arrays compare number by number from the left, so 1.10.0 is newer than 1.9.9. The same or
  // an older version is a success without an offer, not an error.
  if (*offered <= *running) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(
      UpdateOffer{payload.version, mine->second.url, mine->second.sha256});
}

}  // namespace tallyport::gui::updates
