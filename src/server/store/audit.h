#pragma once

// The audit log: one row per change, written inside the change's own transaction, and pages of
// rows in id order for the two read routes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/audit_action.h"

namespace tallyport::server {

inline constexpr std::uint64_t kAuditDefaultLimit = 100;
inline constexpr std::uint64_t kAuditMaxLimit = 500;
// Beyond its first event, a page stops before the stored details add up to more than this.
inline constexpr std::uint64_t kAuditPageDetailBytes = 8u * 1024 * 1024;

struct AuditEntry {
  std::optional<std::string> workflow_id;
  api::AuditAction action;
  std::optional<std::int64_t> revision;
  // Chosen by the writing operation: a fingerprint of what it wrote.
  std::string content_hash;
  base::json::Value details;
};

// Inserts one row with the actor's id and current name and the time now. Never begins, commits
// or rolls back: the caller's transaction decides.
base::Status insert_audit_row(base::SqliteConnection& db, const api::User& actor,
                              const AuditEntry& entry, const base::Clock& clock);

// The page limit the read routes use: absent 100, 0 one event, at most 500.
std::uint64_t audit_page_limit(std::optional<std::uint64_t> requested);

// {"events", "has_more", "next_after"} for the rows after `after`, of one workflow or of the
// whole team. Stored details that are not JSON are an error.
base::Result<base::json::Value> query_audit_page(base::SqliteConnection& db,
                                                 const std::optional<std::string>& workflow_id,
                                                 std::int64_t after,
                                                 std::optional<std::uint64_t> limit);

// The writer every change of the server uses, inside its own transaction: any failure is 500
// and the caller rolls the change back with it.
api::ApiResult<void> append_audit(base::SqliteConnection& db,
                                  std::optional<std::string> workflow_id, const api::User& actor,
                                  api::AuditAction action, std::optional<std::int64_t> revision,
                                  std::string content_hash, base::json::Value details,
                                  const base::Clock& clock);

// The page of the audit read routes; any failure is 500.
api::ApiResult<base::json::Value> query_audit_events(base::SqliteConnection& db,
                                                     const std::optional<std::string>& workflow_id,
                                                     std::int64_t after,
                                                     std::optional<std::uint64_t> limit);

}  // namespace tallyport::server
