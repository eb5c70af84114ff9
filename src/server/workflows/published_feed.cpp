/*
 * Serves one file of a workflow's newest release bundle, with an ETag and support for conditional
 * requests. `published_feed` resolves the format and the release, and answers 304 from a
 * remembered tag alone where it can. Otherwise it takes the bytes from `FeedTags` or unpacks them
 * from the database, and hashes them when no tag is known. `FeedTags` holds tags by release and
 * format, and member bytes up to a fixed total; without one, a request reads the bundle itself.
 */
#include "server/workflows/published_feed.h"

#include "base/digest.h"
#include "base/text.h"
#include "base/zip.h"
#include "server/workflows/shared_workflow.h"

namespace tallyport::server {

using api::ApiError;
using api::ApiResult;

namespace {

struct FeedFormat {
  std::string_view name;
  // The file's name inside the release's zip archive, which must match exactly.
  std::string_view member;
  std::string_view content_type;
};

// A format's position here is the index under which `FeedTags` keeps its tags and bytes.
constexpr std::array<FeedFormat, kFeedFormats> kFormats = {{
    {"delta", "delta.json", "application/json"},
    {"json", "indicators.json", "application/json"},
    {"stix", "indicators.stix.json", "application/stix+json;version=2.1"},
    {"csv", "indicators.csv", "text/csv; charset=utf-8"},
    {"txt", "indicators.txt", "text/plain; charset=utf-8"},
}};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The newest release's id; 404 before the first.
ApiResult<std::string> published_release_id(base::SqliteConnection& db,
                                            std::string_view workflow_id) {
  auto newest = newest_release_id(db, workflow_id);
  if (!newest) return std::move(newest).error();
  // The lookup succeeded but found no release, which is the client's 404 and not a server failure.
  if (!*newest) {
    return ApiError(404, "no_published_release", "This workflow has no published release yet.");
  }
  return std::move(**newest);
}

// The member's bytes, decompressed and checked against their CRC-32.
ApiResult<std::string> read_member(base::SqliteConnection& db, std::string_view release_id,
                                   std::string_view member) {
  auto query = db.prepare("SELECT bundle FROM releases WHERE id=?1");
  if (!query) return ApiError::internal(query.error());
  if (!query->bind(1, release_id)) return ApiError::internal();
  auto row = query->step();
  // The id was read from the database just before, so a missing row is a server error here, as is
  // a bundle that is not a blob.
  if (!row || !*row || query->column_type(0) != base::SqliteType::blob) {
    return ApiError::internal();
  }
  const std::string archive = query->column_blob(0);
  auto reader = base::ZipReader::open(archive);
  if (!reader) return ApiError::internal(reader.error());
  for (const auto& entry : reader->entries()) {
    if (entry.name != member) continue;
    // One byte beyond the declared size, so that a whole entry is always checked.
    auto bytes = reader->read(entry, entry.uncompressed_size + 1);
    // For an entry declared as 100 bytes the read may give up to 101, and anything but exactly 100
    // is refused.
    if (!bytes || bytes->size() != entry.uncompressed_size) return ApiError::internal();
    return std::move(*bytes);
  }
  // The format is known by now, so an archive without its file is a 500 and not a 404.
  return ApiError::internal();
}

api::ApiResponse feed_answer(std::uint16_t status, const FeedFormat& format, std::string etag,
                             std::string body) {
  api::ApiResponse answer;
  answer.status = status;
  answer.headers.emplace_back("content-type", std::string(format.content_type));
  answer.headers.emplace_back("etag", std::move(etag));
  answer.body = std::move(body);
  return answer;
}

}  // namespace

// The pointer leads into the map: it holds until `remember` replaces that tag or clears the map,
// so copy the tag before calling `remember`.
const std::string* FeedTags::find(std::string_view release_id, std::size_t format) const {
  auto found = tags_.find(release_id);
  if (found == tags_.end() || format >= kFeedFormats || !found->second[format]) return nullptr;
  return &*found->second[format];
}

void FeedTags::remember(std::string_view release_id, std::size_t format, std::string etag) {
  if (format >= kFeedFormats) return;
  auto found = tags_.find(release_id);
  if (found == tags_.end()) {
    // At the limit a new release drops the tags of all the others. That costs a later request a
    // read and a hash, not a wrong answer. Another format of a release already present takes its
    // slot without clearing.
    if (tags_.size() >= kMaxReleases) tags_.clear();
    found = tags_.emplace(std::string(release_id), decltype(tags_)::mapped_type{}).first;
  }
  found->second[format] = std::move(etag);
}

// The shared pointer keeps the bytes alive for an answer still being sent, even after
// `keep_member` has dropped them here.
std::shared_ptr<const std::string> FeedTags::member(std::string_view release_id,
                                                    std::size_t format) const {
  for (const auto& kept : members_) {
    if (kept.format == format && kept.release_id == release_id) return kept.bytes;
  }
  return nullptr;
}

void FeedTags::keep_member(std::string_view release_id, std::size_t format,
                           std::shared_ptr<const std::string> bytes) {
  // Bytes larger than the whole bound are not kept, as no eviction could make room for them, and a
  // member already held is not added or counted twice.
  if (!bytes || bytes->size() > kMaxMemberBytes || member(release_id, format)) return;
  // The oldest additions go first, however often they were used. With a bound of 100 bytes and
  // members of 60 and 30 held, adding 50 drops the 60 and leaves 80.
  while (!members_.empty() && member_bytes_ + bytes->size() > kMaxMemberBytes) {
    member_bytes_ -= members_.front().bytes->size();
    members_.pop_front();
  }
  // The size is added before `bytes` is moved from on the next line.
  member_bytes_ += bytes->size();
  members_.push_back({std::string(release_id), format, std::move(bytes)});
}

// The first header of that name decides. If its value holds a control character other than a tab,
// or a byte outside ASCII, the request is treated as unconditional and gets the full answer.
std::optional<std::string> feed_if_none_match(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (!base::ascii_iequal(name, "if-none-match")) continue;
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

// Tags are compared weakly: for the tag `"a"`, the header `"b", W/"a"` fails on its first piece
// and matches on its second once `W/` is skipped. Splitting at plain commas suits the tags made
// here, which are hex digits in quotes.
bool if_none_match_contains(std::string_view etag, std::string_view if_none_match) {
  while (true) {
    const std::size_t comma = if_none_match.find(',');
    const std::string_view piece = trim_blanks(if_none_match.substr(0, comma));
    if (!piece.empty()) {
      if (piece == etag || piece == "*") return true;
      if (piece.size() == etag.size() + 2 && piece.substr(0, 2) == "W/" &&
          piece.substr(2) == etag) {
        return true;
      }
    }
    if (comma == std::string_view::npos) return false;
    if_none_match.remove_prefix(comma + 1);
  }
}

ApiResult<api::ApiResponse> published_feed(base::SqliteConnection& db, FeedTags* tags,
                                           std::string_view workflow_id, std::string_view format,
                                           const std::optional<std::string>& if_none_match) {
  // One past the last index stands for "no such format", which is a 404.
  std::size_t chosen = kFeedFormats;
  for (std::size_t i = 0; i < kFeedFormats; ++i) {
    if (kFormats[i].name == format) chosen = i;
  }
  if (chosen == kFeedFormats) return ApiError::not_found();
  const FeedFormat& feed = kFormats[chosen];
  auto release_id = published_release_id(db, workflow_id);
  if (!release_id) return std::move(release_id).error();
  const std::string* known = tags != nullptr ? tags->find(*release_id, chosen) : nullptr;
  // The quick way out: neither the bundle nor any kept bytes are touched, just the newest
  // release's id is queried.
  if (known != nullptr && if_none_match && if_none_match_contains(*known, *if_none_match)) {
    return feed_answer(304, feed, *known, {});
  }
  std::shared_ptr<const std::string> bytes =
      known != nullptr ? tags->member(*release_id, chosen) : nullptr;
  if (!bytes) {
    auto read = read_member(db, *release_id, feed.member);
    if (!read) return std::move(read).error();
    bytes = std::make_shared<const std::string>(std::move(*read));
  }
  // The tag is made from the file's bytes alone, so a client's copy stays valid across releases
  // whose file is identical.
  std::string etag = known != nullptr ? *known : "\"" + base::sha256_hex(*bytes) + "\"";
  if (tags != nullptr) {
    if (known == nullptr) tags->remember(*release_id, chosen, etag);
    tags->keep_member(*release_id, chosen, bytes);
  }
  // Reached with a match when the tag was not known beforehand, as on the first request for a
  // release: the bytes had to be read to learn it, but need not be sent.
  if (if_none_match && if_none_match_contains(etag, *if_none_match)) {
    return feed_answer(304, feed, std::move(etag), {});
  }
  // The kept bytes are sent as they are, without a copy for each answer.
  api::ApiResponse answer = feed_answer(200, feed, std::move(etag), {});
  answer.shared_body.push_back(std::move(bytes));
  return answer;
}

}  // namespace tallyport::server
