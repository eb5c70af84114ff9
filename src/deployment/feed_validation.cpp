/*
 * Checks feed data and works out which indicators are active at a given instant and what changed
 * since the last applied snapshot. A fresh feed goes through check_published_feed_schema and a
 * stored snapshot through check_previous_snapshot, and both apply the same indicator checks.
 * reconcile_snapshot does not repeat them, so its inputs must have passed them first. Both it and
 * the check of a stored snapshot use active_indicators_at, so a stored active list can be verified
 * by computing it again.
 */
#include "deployment/feed_validation.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "base/range_text.h"
#include "base/time.h"
#include "engine/canonical.h"
#include "model/review.h"
#include "workflow/feed_identity.h"
#include "workflow/validation.h"

namespace tallyport::deployment {
namespace {

using workflow::AppliedSnapshot;
using workflow::FeedRemoval;
using workflow::FeedRemovalReason;
using workflow::ReleasedIndicator;

constexpr std::string_view kTimeMessage = "Feed timestamps must be valid RFC3339 times";
constexpr std::size_t kMaxPublishedIndicators = 100000;
constexpr std::size_t kMaxEtagBytes = 1024;
constexpr std::string_view kStixPrefix = "indicator--";

base::Error validation_error(std::string_view message) { return base::Error(std::string(message)); }

// The 8-4-4-4-12 layout puts the hyphens at 8, 13, 18 and 23. Uppercase digits are refused, so one
// UUID has only one accepted spelling.
bool is_lower_hex_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool same_fields(const ReleasedIndicator& a, const ReleasedIndicator& b) { return a == b; }

}  // namespace

base::Result<Instant> parse_feed_time(std::string_view text) {
  auto parsed = workflow::parse_rfc3339(text);
  if (!parsed) return validation_error(kTimeMessage);
  return *parsed;
}

std::string feed_time_text(Instant instant) {
  // A leap second is written as second 60 by no one downstream; it is kept as the last
  // instant of its minute instead.
  std::uint32_t nanos = std::min<std::uint32_t>(instant.nanos, 999999999);
  std::string text = base::format_rfc3339(base::Timestamp{instant.seconds, nanos});
  const std::string_view utc = "+00:00";
  // "12:00:00+00:00" becomes "12:00:00Z"; text with another ending is left as it is.
  if (text.size() >= utc.size() && text.compare(text.size() - utc.size(), utc.size(), utc) == 0) {
    text.replace(text.size() - utc.size(), utc.size(), "Z");
  }
  return text;
}

base::Status validate_etag(std::string_view tag) {
  const base::Error invalid = validation_error("Feed ETag is not a supported entity tag");
  if (tag.size() > kMaxEtagBytes) return invalid;
  std::string_view rest = tag;
  // The weak prefix is case-sensitive and optional. substr shortens its count on short text, so a
  // tag of one character or none is fine here.
  if (rest.substr(0, 2) == "W/") rest.remove_prefix(2);
  // The length test comes first: it keeps front and back off an empty view and stops a lone quote
  // from counting as both the opening and the closing one.
  if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') return invalid;
  for (char c : rest.substr(1, rest.size() - 2)) {
    const auto byte = static_cast<unsigned char>(c);
    // 0x22 is left out because a quote inside would end the tag early; spaces and control
    // characters are refused too. W/"abc" passes, while abc without quotes does not.
    if (!(byte == 0x21 || (byte >= 0x23 && byte <= 0x7e))) return invalid;
  }
  return {};
}

base::Status check_feed_identifier(std::string_view label, std::string_view text) {
  // "." and ".." consist of allowed characters but have a meaning of their own as path segments,
  // so they are excluded by name.
  bool ok = !text.empty() && text.size() <= 128 && text != "." && text != "..";
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_')) {
      ok = false;
    }
  }
  if (ok) return {};
  return base::Error(base::out_of_range_text(
      label, 1, 128, "ASCII letters, digits, hyphens, underscores or dots"));
}

base::Status validate_stix_indicator_id(std::string_view stix_id) {
  if (stix_id.size() < kStixPrefix.size() || stix_id.substr(0, kStixPrefix.size()) != kStixPrefix) {
    return validation_error("Published indicator has an invalid STIX ID");
  }
  std::string_view rest = stix_id.substr(kStixPrefix.size());
  auto uuid = workflow::parse_uuid(rest);
  if (!uuid) return validation_error("Published indicator has an invalid STIX UUID");
  // Byte 6 opens the third group, and its high four bits are the UUID version, so that group must
  // start with 4. The text check then refuses any other spelling the parser may accept.
  if (((*uuid)[6] >> 4) != 4 || !is_lower_hex_uuid_text(rest)) {
    return validation_error("Published indicator STIX IDs must use canonical UUIDv4");
  }
  return {};
}

base::Status validate_published_indicators(const std::vector<ReleasedIndicator>& indicators) {
  if (indicators.size() > kMaxPublishedIndicators) {
    return validation_error("Published feed exceeds 100,000 indicators");
  }
  // The sets hold views into the caller's records, which avoids copying up to 100,000 IDs; they
  // must not outlive this call.
  std::unordered_set<std::string_view> ids;
  std::unordered_set<std::string_view> stix_ids;
  ids.reserve(indicators.size());
  stix_ids.reserve(indicators.size());
  for (const ReleasedIndicator& indicator : indicators) {
    // The ID is recomputed from type and value, so a record cannot carry another indicator's ID.
    // Later comparisons can therefore match by ID alone.
    if (indicator.id != model::indicator_identity(indicator.kind, indicator.value)) {
      return validation_error("Published indicator ID does not match its type/value");
    }
    auto canonical = engine::canonicalise_candidate(indicator.value, indicator.kind);
    if (!canonical) return validation_error("Published indicator contains an invalid type/value");
    // Without this, two spellings of one indicator could get different IDs and slip past the
    // duplicate check.
    if (*canonical != indicator.value)
      return validation_error("Published indicator value is not canonical");
    TP_TRY_STATUS(validate_stix_indicator_id(indicator.stix_id));
    TP_TRY_ASSIGN(Instant created, parse_feed_time(indicator.created_at));
    TP_TRY_ASSIGN(Instant modified, parse_feed_time(indicator.modified_at));
    // Equal times are fine: the record has simply not been modified since creation.
    if (modified < created) {
      return validation_error("Published indicator modification time precedes creation");
    }
    TP_TRY_ASSIGN(Instant from, parse_feed_time(indicator.valid_from));
    TP_TRY_ASSIGN(Instant until, parse_feed_time(indicator.valid_until));
    // The end is exclusive, so an interval with equal ends would never be active.
    if (!(from < until))
      return validation_error("Published indicator validity interval is empty or reversed");
    if (!ids.insert(indicator.id).second) {
      return validation_error("Published feed contains a duplicate indicator ID");
    }
    // Checked apart from the IDs, because two different indicators could still claim one STIX ID.
    if (!stix_ids.insert(indicator.stix_id).second) {
      return validation_error("Published feed contains a duplicate STIX ID");
    }
  }
  return {};
}

base::Status check_published_feed_schema(const workflow::PublishedFeed& feed) {
  if (feed.schema_version != 1) return validation_error("Unsupported published feed schema");
  TP_TRY_STATUS(check_feed_identifier("Release ID", feed.release_id));
  return validate_published_indicators(feed.indicators);
}

base::Result<std::vector<ReleasedIndicator>> active_indicators_at(
    const std::vector<ReleasedIndicator>& indicators, Instant at) {
  std::vector<ReleasedIndicator> active;
  for (const ReleasedIndicator& indicator : indicators) {
    TP_TRY_ASSIGN(Instant from, parse_feed_time(indicator.valid_from));
    if (at < from) continue;
    TP_TRY_ASSIGN(Instant until, parse_feed_time(indicator.valid_until));
    // The interval includes its start and excludes its end: valid from 10:00 until 12:00 means
    // active at 10:00 but no longer at 12:00.
    if (at < until) active.push_back(indicator);
  }
  // Ordering by ID makes the list independent of the feed's order, which the element-by-element
  // comparison in check_previous_snapshot depends on.
  std::stable_sort(
      active.begin(), active.end(),
      [](const ReleasedIndicator& a, const ReleasedIndicator& b) { return a.id < b.id; });
  return active;
}

base::Status check_previous_snapshot(const AppliedSnapshot& previous, std::string_view origin,
                                     std::string_view workflow_id, Instant start) {
  if (previous.schema_version != 1)
    return validation_error("Unsupported previous applied snapshot schema");
  // The identity is recomputed as well as the two fields compared, so a snapshot whose identity
  // disagrees with its own origin and workflow is refused.
  if (previous.origin != origin || previous.workflow_id != workflow_id ||
      previous.identity != workflow::feed_identity(origin, workflow_id)) {
    return validation_error(
        "Previous applied snapshot belongs to a different server origin or workflow");
  }
  TP_TRY_ASSIGN(Instant evaluated, parse_feed_time(previous.evaluated_at));
  if (start < evaluated) {
    return validation_error("Evaluation time precedes the previous successfully applied snapshot");
  }
  TP_TRY_STATUS(check_feed_identifier("Previous release ID", previous.release_id));
  if (previous.source_etag) {
    TP_TRY_STATUS(validate_etag(*previous.source_etag));
  }
  TP_TRY_STATUS(validate_published_indicators(previous.published_indicators));
  TP_TRY_STATUS(validate_published_indicators(previous.active_indicators));

  // Evaluated at the snapshot's own time, not at start: indicators that have expired since then
  // were rightly active when it was made.
  TP_TRY_ASSIGN(std::vector<ReleasedIndicator> recomputed,
                active_indicators_at(previous.published_indicators, evaluated));
  // Vector equality covers order as well, so a stored active list that is not sorted by ID fails
  // too.
  if (recomputed != previous.active_indicators) {
    return validation_error(
        "Previous active snapshot does not match its cached published data and "
        "evaluation time");
  }
  std::map<std::string_view, const ReleasedIndicator*> active;
  for (const ReleasedIndicator& indicator : previous.active_indicators) {
    active.emplace(indicator.id, &indicator);
  }
  // One set spans both lists, so a record can be neither repeated within a list nor both added and
  // updated. Each must also equal its active record in full.
  std::unordered_set<std::string_view> listed;
  for (const auto* list : {&previous.added, &previous.updated}) {
    for (const ReleasedIndicator& record : *list) {
      auto found = active.find(record.id);
      if (!listed.insert(record.id).second || found == active.end() ||
          !same_fields(*found->second, record)) {
        return validation_error("Previous snapshot has inconsistent added/updated records");
      }
    }
  }
  std::unordered_set<std::string_view> removed;
  for (const FeedRemoval& removal : previous.removed) {
    // A removed indicator may be listed once and must not be active. Its ID is derived again
    // because a removal is not among the records validated above.
    if (!removed.insert(removal.id).second || active.count(removal.id) != 0 ||
        removal.id != model::indicator_identity(removal.kind, removal.value)) {
      return validation_error("Previous snapshot has inconsistent removal records");
    }
    auto canonical = engine::canonicalise_candidate(removal.value, removal.kind);
    if (!canonical)
      return validation_error("Previous snapshot removal contains an invalid indicator");
    if (*canonical != removal.value)
      return validation_error("Previous snapshot removal is not canonical");
    TP_TRY_STATUS(validate_stix_indicator_id(removal.stix_id));
  }
  return {};
}

base::Result<Reconciliation> reconcile_snapshot(const std::vector<ReleasedIndicator>& published,
                                                Instant at, const AppliedSnapshot* previous) {
  Reconciliation result;
  result.evaluated_at = feed_time_text(at);
  TP_TRY_ASSIGN(result.active_indicators, active_indicators_at(published, at));

  // Stays empty without a previous snapshot, so every active indicator then counts as added and
  // none as removed.
  std::map<std::string_view, const ReleasedIndicator*> before;
  if (previous != nullptr) {
    for (const ReleasedIndicator& indicator : previous->active_indicators) {
      before.emplace(indicator.id, &indicator);
    }
  }
  std::unordered_set<std::string_view> now_active;
  now_active.reserve(result.active_indicators.size());
  for (const ReleasedIndicator& indicator : result.active_indicators) {
    now_active.insert(indicator.id);
    auto found = before.find(indicator.id);
    if (found == before.end()) {
      result.added.push_back(indicator);
    } else if (!same_fields(*found->second, indicator)) {
      result.updated.push_back(indicator);
    }
  }
  std::map<std::string_view, const ReleasedIndicator*> published_by_id;
  for (const ReleasedIndicator& indicator : published) {
    published_by_id.emplace(indicator.id, &indicator);
  }
  // The map iterates in ID order, so removals come out sorted like the active list.
  for (const auto& [id, indicator] : before) {
    if (now_active.count(id) != 0) continue;
    FeedRemovalReason reason = FeedRemovalReason::not_in_published_snapshot;
    auto still = published_by_id.find(id);
    // An indicator still published but inactive lies outside its interval. At 12:00, an end of
    // 12:00 or earlier means expired; an end of 13:00 leaves only a start after 12:00, hence not
    // yet valid.
    if (still != published_by_id.end()) {
      TP_TRY_ASSIGN(Instant until, parse_feed_time(still->second->valid_until));
      reason = until <= at ? FeedRemovalReason::expired : FeedRemovalReason::not_yet_valid;
    }
    result.removed.push_back(FeedRemoval{indicator->id.str(), indicator->kind,
                                         indicator->value.str(), indicator->stix_id.str(), reason});
  }
  return result;
}

}  // namespace tallyport::deployment
