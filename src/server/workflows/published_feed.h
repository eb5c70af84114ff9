#pragma once

// The published feed: one member of a workflow's newest frozen release, with a strong ETag
// (the SHA-256 of the member's bytes in double quotes) and If-None-Match answered by 304.

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sqlite.h"
#include "server/api/api_error.h"

namespace tallyport::server {

inline constexpr std::size_t kFeedFormats = 5;

// The ETags of the feed members of releases already served. A stored release never changes, so
// a tag known for a release id is its tag for good, and a revalidation answers from here without
// reading or hashing the archive. Bounded; used under the store lock.
// The bytes of the members served last are kept too, up to kMaxMemberBytes in all (the oldest
// go first), so a feed reader's full download does not read the release's row again: its
// archive comes after the release's and the run's texts in the row, which a read of it walks
// through page by page.
class FeedTags {
 public:
  const std::string* find(std::string_view release_id, std::size_t format) const;
  void remember(std::string_view release_id, std::size_t format, std::string etag);

  std::shared_ptr<const std::string> member(std::string_view release_id, std::size_t format) const;
  void keep_member(std::string_view release_id, std::size_t format,
                   std::shared_ptr<const std::string> bytes);

  static constexpr std::size_t kMaxMemberBytes = std::size_t{64} << 20;

 private:
  static constexpr std::size_t kMaxReleases = 4096;
  struct KeptMember {
    std::string release_id;
    std::size_t format = 0;
    std::shared_ptr<const std::string> bytes;
  };
  std::map<std::string, std::array<std::optional<std::string>, kFeedFormats>, std::less<>> tags_;
  std::deque<KeptMember> members_;  // the oldest first
  std::size_t member_bytes_ = 0;
};

// The If-None-Match value of a request as the feed reads it: its first field line, kept only
// when every byte is visible ASCII, a space or a tab.
std::optional<std::string> feed_if_none_match(
    const std::vector<std::pair<std::string, std::string>>& headers);

// Whether `if_none_match` names `etag`: its comma-separated pieces, trimmed of spaces and tabs,
// match as the exact tag, "*", or "W/" followed by the exact tag.
bool if_none_match_contains(std::string_view etag, std::string_view if_none_match);

// 200 with the member's bytes or 304 without them, each with ETag and Content-Type. 404
// `not_found` for a format outside the five, 404 `no_published_release` before the first
// release (also for an unknown workflow), 500 for an archive that cannot be read.
api::ApiResult<api::ApiResponse> published_feed(base::SqliteConnection& db, FeedTags* tags,
                                                std::string_view workflow_id,
                                                std::string_view format,
                                                const std::optional<std::string>& if_none_match);

}  // namespace tallyport::server
