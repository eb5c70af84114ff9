/*
 * Supplies one fixed snapshot for tests of code that reads applied feeds. The constants give the
 * STIX ids and the validity window, a helper turns a kind, value and STIX id into a released
 * indicator, and the builder lists three of them and adds a removal.
 */
#pragma once

// An applied feed snapshot as feed pull writes it: three active indicators and one removal.

#include <string>
#include <utility>

#include "model/review.h"
#include "workflow/records/feed_records.h"

namespace tallyport::testing {

inline const std::string kSnapshotStix1 = "indicator--11111111-1111-4111-8111-111111111111";
inline const std::string kSnapshotStix2 = "indicator--22222222-2222-4222-8222-222222222222";
inline const std::string kSnapshotStix3 = "indicator--33333333-3333-4333-8333-333333333333";
inline const std::string kSnapshotStix4 = "indicator--44444444-4444-4444-8444-444444444444";
inline const std::string kSnapshotFrom = "2026-03-01T00:00:00.000Z";
inline const std::string kSnapshotUntil = "2026-03-31T00:00:00.000Z";

inline workflow::ReleasedIndicator snapshot_entry(model::IndicatorKind kind, std::string value,
                                                  std::string stix) {
  // The id is derived from kind and value, so it agrees with one computed elsewhere for the same
  // pair.
  return {model::indicator_identity(kind, value),
          kind,
          value,
          std::move(stix),
          kSnapshotFrom,
          kSnapshotFrom,
          kSnapshotFrom,
          kSnapshotUntil};
}

inline workflow::AppliedSnapshot three_indicator_snapshot() {
  workflow::AppliedSnapshot s;
  // sha256sum of "tallyport-published-feed\nhttps://team.example\nwf".
  s.identity = "9e3889680e971316232486283d810937649abf346cb6782fa26395a05494dd42";
  s.origin = "https://team.example";
  s.workflow_id = "wf";
  s.release_id = "release-1";
  // STIX numbers do not follow list position: the first entry carries kSnapshotStix2.
  s.published_indicators = {
      snapshot_entry(model::IndicatorKind::domain, "c2.badcorp.net", kSnapshotStix2),
      snapshot_entry(model::IndicatorKind::ipv4, "198.51.100.7", kSnapshotStix1),
      snapshot_entry(model::IndicatorKind::domain, "evil.example", kSnapshotStix3)};
  // Falls inside the window from 1 to 31 March, which fits all three being active.
  s.evaluated_at = "2026-03-05T00:00:00Z";
  s.active_indicators = s.published_indicators;
  s.added = s.published_indicators;
  // Uses the one STIX id that no published entry has, in line with the removal reason.
  s.removed = {{"gone", model::IndicatorKind::url, "https://x.example/", kSnapshotStix4,
                workflow::FeedRemovalReason::not_in_published_snapshot}};
  return s;
}

}  // namespace tallyport::testing
