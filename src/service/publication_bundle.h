#pragma once

// The publication bundle: a ZIP of nine top-level members, written by the deterministic ZIP
// writer (names in byte order, raw DEFLATE level 6, DOS date 0x0021 and time 0, Unix mode
// 0100600, no extra fields, no comment), so the same review, release id and time always give
// the same bytes.
//
//   README.txt                 fixed text
//   excluded-and-pending.csv   CSV of every indicator not kept, default export settings
//   indicators.csv|json|txt    the kept indicators, the review profile's export settings
//   manifest.json              versions, counts and the SHA-256 of the eight other members
//   profile.json               the review's profile, pretty JSON without a final line feed
//   review.html                the HTML report of the full review
//   review.json                the full review, pretty JSON without a final line feed

#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "model/profile.h"
#include "model/review.h"

namespace tallyport::service {

inline constexpr std::string_view kBundleReadme =
    "Tallyport publication bundle\n"
    "\n"
    "indicators.*: only entries explicitly marked Keep.\n"
    "review.json and review.html: full review, including excluded/pending candidates.\n"
    "review.json includes original input text and analyst notes. Inspect before sharing.\n"
    "profile.json: exact profile and warning lists used.\n"
    "manifest.json: versions and SHA-256 hashes of bundle entries.\n"
    "Hashes detect accidental changes; they are not signatures or authenticity claims.\n"
    "Warnings are context, not reputation verdicts. No indicators were contacted.\n";

// The complete ZIP file of a publication of `review`. Reads nothing but its arguments; the
// first error of a member writer or of the ZIP writer is returned unchanged.
base::Result<std::string> build_publication_bundle(const model::Review& review,
                                                   std::string_view release_id,
                                                   std::string_view created_at);

// The manifest's "source_files" entries: {id, name, sha256} of each source, in order, with the
// digest as stored in the review.
base::json::Value collect_bundle_source_files(const std::vector<model::SourceInput>& sources);

// The manifest's "warning_lists" entries: {name, sha256, version} of each list, in order; the
// digest is taken over the list's compact JSON form.
base::json::Value collect_bundle_warning_lists(const std::vector<model::WarningList>& lists);

}  // namespace tallyport::service
