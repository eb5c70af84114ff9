#pragma once

// The signed release feed: its three records, the canonical text its signature covers, and
// every check between the received bytes and an offer for this computer.
//
// The feed is {"payload": {"assets": {platform: {"sha256", "url"}}, "schema", "version"},
// "signature": 128 hex digits}. The signature is Ed25519 over the compact re-encoding of the
// decoded payload (keys in the order assets, schema, version; platforms in byte order), never
// over the received bytes, so white space and key order in transit do not matter.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/result.h"
#include "model/program_version.h"

namespace tallyport::gui::updates {

inline constexpr std::string_view kRunningVersion = model::kProgramVersion;
// This build's entry among the feed's platforms.
inline constexpr std::string_view kThisPlatform = "linux-x86_64";
// A feed is a few hundred bytes; anything past this is not one.
inline constexpr std::uint64_t kMaxFeedBytes = 16384;

struct Asset {
  std::string sha256;
  std::string url;
  bool operator==(const Asset&) const = default;
};

struct Payload {
  std::map<std::string, Asset> assets;  // by platform key, in byte order
  std::uint64_t schema = 0;
  std::string version;
};

struct SignedFeed {
  Payload payload;
  std::string signature;
};

// A verified offer for this computer.
struct UpdateOffer {
  std::string version;
  std::string url;
  std::string sha256;
  bool operator==(const UpdateOffer&) const = default;
};

// MAJOR.MINOR.PATCH: 1 to 5 digits each, no leading zero, major and minor at most 255 and
// patch at most 65,535.
std::optional<std::array<std::uint32_t, 3>> parse_release_version(std::string_view text);

base::json::JsonStatus read_update_asset(base::json::JsonReader& reader, Asset& out);
base::json::JsonStatus read_update_payload(base::json::JsonReader& reader, Payload& out);
base::json::JsonStatus read_signed_feed(base::json::JsonReader& reader, SignedFeed& out);
void write_update_asset(base::json::JsonWriter& writer, const Asset& asset);

// The bytes the publisher signed.
std::string canonical_payload(const Payload& payload);

// Everything after the download: decoding, the signature under `public_key` (raw bytes), the
// schema, the versions and each installer entry. None when the feed offers nothing newer.
base::Result<std::optional<UpdateOffer>> verify_update_feed(std::string_view body,
                                                            std::string_view public_key);

// Hex text to bytes; none for an odd length or a character that is not a hex digit.
std::optional<std::string> decode_hex(std::string_view hex);

}  // namespace tallyport::gui::updates
