#pragma once

// Remote collection: every configured HTTPS source fetched once, checked, and written as one
// file of an output folder, with a state document recording each source's digest, file and
// time. Unchanged content leaves its file untouched, so an outside scheduler can run it
// repeatedly and feed the folder to the evidence import.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/result.h"
#include "base/time.h"
#include "model/results.h"
#include "workflow/records/feed_records.h"

namespace tallyport::collection {

// Bodies, existing outputs and TAXII bundles are all held to this.

// What a test replaces; production leaves every member as it is.
struct CollectionSettings {
  // Where a source's host is connected to. By default the name is resolved and pinned to one
  // of its addresses when all of them are public.
  std::function<base::Result<base::http::AddressPin>(const std::string& host)> pin_host;
  // PEM roots trusted beside the system's.
  std::string extra_ca_pem;
  // Reads a credential variable; by default the process environment.
  std::function<std::optional<std::string>(const std::string& name)> environment;
  // Stamps the state's fetch times; borrowed for the run.
  const base::Clock& clock;
};

base::Status validate_collection_config(const workflow::CollectionConfig& config);

// Fetches every source in configuration order and saves the state after each; the first
// failure ends the run, leaving the sources before it written and recorded.
base::Result<std::vector<model::SourceChange>> run_collection(
    const std::filesystem::path& config_path, const std::filesystem::path& output_dir,
    const std::filesystem::path& state_path, const CollectionSettings& settings);

}  // namespace tallyport::collection
