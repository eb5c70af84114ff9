#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/limits.h"
#include "base/result.h"
#include "model/limits.h"
#include "model/review.h"

namespace tallyport::evidence {

// Limits of one evidence import. They keep a staged review inside what the analysis
// accepts and bound the work spent on nested archives and large folders.
inline constexpr std::uint64_t kRawExpandedLimit = 67108864;  // 64 MiB read per import
inline constexpr std::uint64_t kEntryLimit = 3200;            // walk and archive entries
inline constexpr std::size_t kSourceNameLimit = 4018;         // before the digest suffix
inline constexpr unsigned kMaxDirectoryDepth = 12;
inline constexpr unsigned kMaxArchiveDepth = 3;

// The counters of one `import_evidence` call, passed by reference through the walk and
// every file import. No counter goes below zero: a charge that does not fit fails.
struct EvidenceBudget {
  std::vector<model::SourceInput> sources;
  std::uint64_t review_bytes_left = base::kMaxTextBytes;
  std::uint64_t sources_left = model::kMaxReviewSources;
  std::uint64_t raw_bytes_left = kRawExpandedLimit;
  std::uint64_t entries_left = kEntryLimit;
};

// Reads an open file to its end, but never more than `limit` + 1 bytes, and closes it. The
// file's size is not trusted: more than `limit` bytes fails with "Evidence exceeds the
// remaining input byte limit"; a read failure is the system's error.
base::Result<std::string> check_evidence_byte_budget(base::UniqueFd file, std::uint64_t limit);

}  // namespace tallyport::evidence
