#pragma once

#include <cstdint>
#include <string>

#include "base/fs.h"
#include "base/result.h"

namespace tallyport::evidence {

inline constexpr std::uint64_t kEvidenceFileLimit = 20971520;  // 20 MiB per file or output

// Reads an open file to its end, but never more than `limit` + 1 bytes, and closes it. The
// file's size is not trusted: more than `limit` bytes fails with "Evidence exceeds the
// remaining input byte limit"; a read failure is the system's error.
base::Result<std::string> check_evidence_byte_budget(base::UniqueFd file, std::uint64_t limit);

}  // namespace tallyport::evidence
