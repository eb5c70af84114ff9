#pragma once

// The sentences that refuse a saved document where this engine reads its sources otherwise
// than the saved indicators say: each names the indicator (its kind, value and source), or the
// source whose import issues differ, and ends with what the analyst does about it.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/review.h"

namespace tallyport::model {

// A kind as words inside a sentence: "URL", "IPv4 address", "SHA-1 hash".
std::string kind_in_sentence(IndicatorKind kind);

struct ReadingRefusals {
  // What holds the saved indicators, as the sentences name it: "review", "run".
  std::string_view document;
  // The rest of each sentence after "; ": how to come to this engine's reading.
  std::string_view way_out;
  // The kind of every refusal made.
  base::ErrorKind kind = base::ErrorKind::invalid_input;

  // A saved indicator this engine does not extract.
  base::Error not_extracted(const Indicator& saved) const;
  // An indicator this engine extracts that the document does not hold.
  base::Error not_held(const Indicator& fresh) const;
  // A saved indicator whose evidence or findings differ from this engine's; the source named is
  // that of the first observation one reading has and the other lacks.
  base::Error evidence_differs(const Indicator& saved, const Indicator& fresh) const;
  // The first import issue in which the two readings part.
  base::Error issues_differ(const std::vector<ImportIssue>& saved,
                            const std::vector<ImportIssue>& fresh) const;
};

}  // namespace tallyport::model
