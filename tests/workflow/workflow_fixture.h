#pragma once

// A two-source workflow for the engine tests: free text "notes" and a mapped CSV "feed",
// with a warning list that one indicator of the notes hits.

#include <string>
#include <vector>

#include "model/review.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_config.h"

namespace tallyport::workflow::testing {

inline WorkflowConfig two_source_config() {
  WorkflowConfig config;
  config.id = "wf";
  config.name = "Daily feed";
  config.policy.client_id = "acme";
  model::WarningList watch;
  watch.name = "watch";
  watch.type = model::ListKind::String;
  watch.list = {"c2.badcorp.net"};
  config.profile.warning_lists = {watch};
  config.sources = {
      {"notes", model::InputFormat::text, true, std::nullopt},
      {"feed", model::InputFormat::csv, true, model::FieldMapping{"ioc", "type", std::nullopt}},
  };
  return config;
}

// The refusal of a run whose sources this engine reads otherwise: `what` it reads otherwise,
// and the way to prepare the run again.
inline std::string read_otherwise(const std::string& what) {
  return what +
         "; run `workflow prepare --previous` with this run and the workflow's snapshots to "
         "prepare it again: its decisions carry over wherever their evidence is unchanged.";
}

inline const std::string kNotes =
    "Beacon to c2.badcorp.net from 192.0.2.44 seen today.\n"
    "Dropper hash 44d88612fea8a8f36de82e1278abb02f\n";
inline const std::string kFeed =
    "ioc,type\n"
    "198.51.100.7,ipv4\n"
    "c2.badcorp.net,domain\n";

inline std::vector<model::SourceInput> snapshots(const std::string& notes = kNotes,
                                                 const std::string& feed = kFeed) {
  return {model::SourceInput::make("notes", notes, model::InputFormat::text),
          model::SourceInput::make("feed", feed, model::InputFormat::csv)};
}

// Empty notes and a feed of `rows` distinct IPv4 addresses (up to 62,500): a run large enough
// for its checks to be split over the executor's threads.
inline std::vector<model::SourceInput> address_snapshots(int rows) {
  std::string feed = "ioc,type\n";
  for (int i = 0; i < rows; ++i) {
    feed += "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1,ipv4\n";
  }
  return snapshots("", feed);
}

inline std::string indicator_id(model::IndicatorKind kind, const std::string& value) {
  return model::indicator_identity(kind, value);
}

// A sealed baseline of the fixture's workflow whose one indicator has its STIX id in upper
// case and braces and its times at offsets, as another producer might write them.
inline Release foreign_form_baseline() {
  const std::string c2 = indicator_id(model::IndicatorKind::domain, "c2.badcorp.net");
  Release baseline;
  baseline.id = "release-0";
  baseline.workflow_id = "wf";
  baseline.client_id = "acme";
  baseline.candidate_digest = std::string(64, '0');
  baseline.created_at = "2025-02-01T10:00:00+02:00";
  baseline.indicators = {{c2, model::IndicatorKind::domain, "c2.badcorp.net",
                          "indicator--{6F1C2A3B-4D5E-4F60-8A71-92B3C4D5E6F7}",
                          "2025-02-01T10:00:00+02:00", "2025-02-01T10:00:00.5+02:00",
                          "2025-02-01T10:00:00+02:00", "2025-03-15t12:00:00-01:00"}};
  baseline.delta.added = baseline.indicators;
  baseline.digest = release_digest(baseline);
  return baseline;
}

}  // namespace tallyport::workflow::testing
