#pragma once

// Everything feed pull reads is checked before it is trusted: the published feed from the team
// server and the previous applied snapshot from disk. Reconciliation then turns a published
// list, an evaluation time and the previous snapshot into the lists of a new snapshot.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "workflow/records/feed_records.h"
#include "workflow/records/release.h"
#include "workflow/timestamps.h"

namespace tallyport::deployment {

using workflow::Instant;

// RFC 3339 with "Z" or an offset, "T", "t" or a space between date and time.
base::Result<Instant> parse_feed_time(std::string_view text);
// UTC with "Z" and 0, 3, 6 or 9 fraction digits, as few as the instant needs.
std::string feed_time_text(Instant instant);

base::Status validate_etag(std::string_view tag);
base::Status check_feed_identifier(std::string_view label, std::string_view text);
base::Status validate_stix_indicator_id(std::string_view stix_id);
base::Status validate_published_indicators(
    const std::vector<workflow::ReleasedIndicator>& indicators);
base::Status check_published_feed_schema(const workflow::PublishedFeed& feed);

// The indicators active at `at` (valid_from <= at < valid_until), in ascending id order.
base::Result<std::vector<workflow::ReleasedIndicator>> active_indicators_at(
    const std::vector<workflow::ReleasedIndicator>& indicators, Instant at);

base::Status check_previous_snapshot(const workflow::AppliedSnapshot& previous,
                                     std::string_view origin, std::string_view workflow_id,
                                     Instant start);

struct Reconciliation {
  std::string evaluated_at;
  std::vector<workflow::ReleasedIndicator> active_indicators;
  std::vector<workflow::ReleasedIndicator> added;
  std::vector<workflow::ReleasedIndicator> updated;
  std::vector<workflow::FeedRemoval> removed;
};

base::Result<Reconciliation> reconcile_snapshot(
    const std::vector<workflow::ReleasedIndicator>& published, Instant at,
    const workflow::AppliedSnapshot* previous);

}  // namespace tallyport::deployment
