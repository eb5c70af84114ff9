/*
 * Instantiates the JSON codecs of the graph's records and picks typed facts out of their free-form
 * values. The small readers at the top look up one key each and turn an absent or wrongly typed
 * member into an empty text, no value, 0 or an empty list. read_node_facts and read_evidence_lines
 * are built on them and report no error, so odd details cost a fact and not the graph.
 */
#include <limits>

#include "model/graph.h"
#include "model/json_codec.h"

namespace tallyport::model {

template struct JsonCodec<graph::Node>;
template struct JsonCodec<graph::Edge>;
template struct JsonCodec<graph::Document>;

}  // namespace tallyport::model

namespace tallyport::model::graph {
namespace {

using base::json::Value;

// Gives null for a value that is no object as well as for an absent key. A number standing in
// "decisions" therefore reads as a decision with empty texts.
const Value* member_of(const Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

std::optional<std::string> optional_text(const Value& object, std::string_view key) {
  const Value* member = member_of(object, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

std::string text(const Value& object, std::string_view key) {
  return optional_text(object, key).value_or(std::string());
}

// Tries the unsigned form first, then the signed one where it is not negative, so 7 reads as 7
// whichever form holds it and -7 reads as 0.
std::uint64_t unsigned_of(const Value& object, std::string_view key) {
  const Value* member = member_of(object, key);
  if (member == nullptr) return 0;
  if (member->is_u64()) return member->as_u64();
  if (member->is_i64() && member->as_i64() >= 0) {
    return static_cast<std::uint64_t>(member->as_i64());
  }
  return 0;
}

std::int64_t signed_of(const Value& object, std::string_view key) {
  const Value* member = member_of(object, key);
  if (member == nullptr) return 0;
  if (member->is_i64()) return member->as_i64();
  // The bound is checked before the cast, which would otherwise turn a large number negative:
  // 9223372036854775807 is kept, 9223372036854775808 gives 0.
  if (member->is_u64() &&
      member->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(member->as_u64());
  }
  return 0;
}

// The elements of an array member; none for anything else.
template <typename Read>
auto read_each(const Value& object, std::string_view key, Read read) {
  std::vector<decltype(read(std::declval<const Value&>()))> out;
  const Value* member = member_of(object, key);
  if (member == nullptr || !member->is_array()) return out;
  out.reserve(member->as_array().size());
  // Each element gives an entry, even one of the wrong type, so the list is as long as the array.
  for (const Value& element : member->as_array()) out.push_back(read(element));
  return out;
}

}  // namespace

NodeFacts read_node_facts(const Value& details) {
  NodeFacts facts;
  facts.occurrence_count = unsigned_of(details, "occurrence_count");
  facts.decisions = read_each(details, "decisions", [](const Value& decision) {
    return DecisionFacts{text(decision, "workflow_id"),
                         text(decision, "state"),
                         text(decision, "reason"),
                         text(decision, "updated_at"),
                         optional_text(decision, "actor_name"),
                         optional_text(decision, "verifier_name"),
                         text(decision, "verified_at")};
  });
  facts.occurrences = read_each(details, "occurrences", [](const Value& occurrence) {
    return OccurrenceFacts{text(occurrence, "source_name"), text(occurrence, "location"),
                           text(occurrence, "workflow_id"), text(occurrence, "context"),
                           text(occurrence, "source_sha256")};
  });
  facts.name = text(details, "name");
  facts.sha256 = text(details, "sha256");
  facts.role = text(details, "role");
  facts.user_id = text(details, "user_id");
  facts.revoked_at = optional_text(details, "revoked_at");
  facts.revision = signed_of(details, "revision");
  facts.indicator_count = unsigned_of(details, "indicator_count");
  return facts;
}

std::vector<std::string> read_evidence_lines(const Value& evidence) {
  std::vector<std::string> lines;
  // The order of these keys is the order of the lines. A member that is no text adds no line,
  // while an empty text adds an empty one.
  for (std::string_view key : {"reason", "source_name", "updated_at", "approved_at", "component"}) {
    if (auto line = optional_text(evidence, key)) lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace tallyport::model::graph
