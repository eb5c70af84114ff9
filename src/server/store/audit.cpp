/*
 * Writes audit rows and reads them back in id order, one page at a time, with a cursor that the
 * reader hands back to go on. append_audit packs its arguments into an AuditEntry for
 * insert_audit_row, and query_audit_events calls query_audit_page; both pass the result through
 * api::sql_or_internal for the API operations. A page ends at its event limit, at its byte limit
 * or when the rows run out, and has_more tells the last case from the other two. Details are
 * stored as compact JSON text and parsed again on reading, so one unreadable row fails the page
 * that reaches it.
 */
#include "server/store/audit.h"

#include <limits>

#include "base/json/reader.h"
#include "base/json/writer.h"

namespace tallyport::server {

namespace json = base::json;

namespace {

// Accepts exactly one JSON value: finish() refuses text left after it, so "{} x" fails with the
// same message as broken JSON.
base::Result<json::Value> parse_details(std::string_view text) {
  json::JsonReader reader(text, json::JsonReader::Holding::bytes);
  auto value = reader.read_value();
  if (!value) return base::Error("Stored audit details are not JSON");
  if (auto end = reader.finish(); !end) return base::Error("Stored audit details are not JSON");
  return std::move(*value);
}

json::Value optional_text(const base::SqliteStatement& row, int column) {
  auto text = row.column_optional_text(column);
  return text ? json::Value(std::move(*text)) : json::Value();
}

}  // namespace

base::Status insert_audit_row(base::SqliteConnection& db, const api::User& actor,
                              const AuditEntry& entry, const base::Clock& clock) {
  TP_TRY_ASSIGN(base::SqliteStatement insert,
                db.prepare("INSERT INTO audit(workflow_id,actor_id,actor_name,action,revision,"
                           "created_at,content_hash,details_json) "
                           "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)"));
  // The values follow the order of ?1 to ?8, so a column moved in the statement needs its value
  // moved here too.
  TP_TRY_STATUS(insert.bind_all(
      entry.workflow_id, actor.id, actor.name, model::as_text(entry.action), entry.revision,
      base::now_rfc3339(clock), entry.content_hash, json::to_compact(entry.details)));
  return insert.run();
}

// The result lies between 1 and 500 (600 gives 500), so query_audit_page can add one to it without
// overflow.
std::uint64_t audit_page_limit(std::optional<std::uint64_t> requested) {
  if (!requested) return kAuditDefaultLimit;
  if (*requested == 0) return 1;
  return std::min(*requested, kAuditMaxLimit);
}

base::Result<json::Value> query_audit_page(base::SqliteConnection& db,
                                           const std::optional<std::string>& workflow_id,
                                           std::int64_t after,
                                           std::optional<std::uint64_t> requested_limit) {
  const std::uint64_t limit = audit_page_limit(requested_limit);
  constexpr std::string_view kColumns =
      "SELECT id,workflow_id,actor_id,actor_name,action,revision,created_at,content_hash,"
      "details_json FROM audit WHERE id>?1";
  std::string sql(kColumns);
  // The numbered parameters let both forms share the first two binds. Without a workflow the
  // filter is left out, so the page also takes rows that belong to no workflow.
  sql += workflow_id ? " AND workflow_id=?3 ORDER BY id LIMIT ?2" : " ORDER BY id LIMIT ?2";
  TP_TRY_ASSIGN(base::SqliteStatement query, db.prepare(sql));
  TP_TRY_STATUS(query.bind(1, after));
  // Asks for one row more than the page may hold: with a limit of 100, a 101st row proves that
  // more follow and is not itself returned.
  TP_TRY_STATUS(query.bind(2, static_cast<std::int64_t>(limit + 1)));
  if (workflow_id) TP_TRY_STATUS(query.bind(3, *workflow_id));

  json::Value::Array events;
  std::uint64_t total = 0;
  // Stays at `after` when no row follows, so an empty page hands back the cursor it was given.
  std::int64_t next_after = after;
  bool has_more = false;
  for (;;) {
    TP_TRY_ASSIGN(bool row, query.step());
    if (!row) break;
    if (events.size() >= limit) {
      has_more = true;
      break;
    }
    const std::string details_text = query.column_text(8);
    const std::uint64_t bytes = details_text.size();
    // Saturates rather than wraps, since a wrapped sum would look small and slip under the byte
    // limit.
    total = bytes > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + bytes;
    // The first event is always given, however large, so a page never stalls the cursor.
    if (!events.empty() && total > kAuditPageDetailBytes) {
      // With two events of 5 MiB each, the second brings the sum to 10 MiB, over the limit of 8
      // MiB, and waits for the next page.
      has_more = true;
      break;
    }
    const std::int64_t id = query.column_int64(0);
    auto details = parse_details(details_text);
    // Names the row by its id in place of the general message of parse_details; the events
    // gathered so far are dropped.
    if (!details) return api::unreadable_document("audit", "details_json", api::row_key("id", id));
    json::Value event{json::Value::Object{}};
    event.set("action", query.column_text(4));
    event.set("actor_id", query.column_text(2));
    event.set("actor_name", query.column_text(3));
    event.set("content_hash", query.column_text(7));
    event.set("created_at", query.column_text(6));
    event.set("details", std::move(*details));
    event.set("id", json::Value::integer(id));
    event.set("revision", query.column_is_null(5) ? json::Value()
                                                  : json::Value::integer(query.column_int64(5)));
    event.set("workflow_id", optional_text(query, 1));
    events.push_back(std::move(event));
    // Moves only once the event is in the page, so the row that ended this page is the first one
    // the next page reads.
    next_after = id;
  }
  json::Value page{json::Value::Object{}};
  page.set("events", std::move(events));
  page.set("has_more", has_more);
  page.set("next_after", json::Value::integer(next_after));
  return page;
}

api::ApiResult<void> append_audit(base::SqliteConnection& db,
                                  std::optional<std::string> workflow_id, const api::User& actor,
                                  api::AuditAction action, std::optional<std::int64_t> revision,
                                  std::string content_hash, base::json::Value details,
                                  const base::Clock& clock) {
  // Filled by position, so the order must match the fields of AuditEntry.
  const AuditEntry entry{std::move(workflow_id), action, revision, std::move(content_hash),
                         std::move(details)};
  return api::sql_or_internal(insert_audit_row(db, actor, entry, clock));
}

api::ApiResult<json::Value> query_audit_events(base::SqliteConnection& db,
                                               const std::optional<std::string>& workflow_id,
                                               std::int64_t after,
                                               std::optional<std::uint64_t> limit) {
  return api::sql_or_internal(query_audit_page(db, workflow_id, after, limit));
}

}  // namespace tallyport::server
