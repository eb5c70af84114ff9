/*
 * Reads an evidence file under a byte limit, telling an exact fit from an overrun by one extra
 * byte.
 */
#include "evidence/budget.h"

namespace tallyport::evidence {

base::Result<std::string> check_evidence_byte_budget(base::UniqueFd file, std::uint64_t limit) {
  // Adding 1 to UINT64_MAX would wrap to 0.
  const std::uint64_t ask = limit == UINT64_MAX ? limit : limit + 1;
  TP_TRY_ASSIGN(std::string bytes, base::read_up_to(file.get(), ask));
  if (bytes.size() > limit)
    return base::Error("Evidence exceeds the remaining input byte limit",
                       base::ErrorKind::too_large);
  return bytes;
}

}  // namespace tallyport::evidence
