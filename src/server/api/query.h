#pragma once

// Readers of the query strings of the read routes. A query that does not read is refused
// before the handler runs; what absent or odd values mean is the handler's concern.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tallyport::server::api {

struct QueryReadError {
  std::string message;
  bool operator==(const QueryReadError&) const = default;
};

template <typename T>
using QueryResult = base::Result<T, QueryReadError>;

// Splits at "&" (empty pieces skipped), then at the first "="; decodes "+" as a blank and
// "%" with two hex digits as a byte (any other "%" stays), then reads the bytes as UTF-8
// with U+FFFD for invalid sequences.
std::vector<std::pair<std::string, std::string>> decode_query(std::string_view raw);

// Integer texts as the query readers take them: an optional sign, then decimal digits only.
QueryResult<std::int64_t> parse_query_signed(std::string_view text);
QueryResult<std::uint64_t> parse_query_unsigned(std::string_view text);

QueryReadError unknown_query_key(std::string_view key, const std::vector<std::string_view>& keys);

namespace internal {

inline base::Result<void, QueryReadError> parse_query_member(const std::string& text,
                                                             std::string& out) {
  out = text;
  return {};
}
inline base::Result<void, QueryReadError> parse_query_member(const std::string& text,
                                                             std::int64_t& out) {
  auto v = parse_query_signed(text);
  if (!v) return std::move(v).error();
  out = *v;
  return {};
}
inline base::Result<void, QueryReadError> parse_query_member(const std::string& text,
                                                             std::uint64_t& out) {
  auto v = parse_query_unsigned(text);
  if (!v) return std::move(v).error();
  out = *v;
  return {};
}
template <typename T>
base::Result<void, QueryReadError> parse_query_member(const std::string& text,
                                                      std::optional<T>& out) {
  return parse_query_member(text, out.emplace());
}

// The reads of one workflow's items page by page: `workflow_id`, what the read adds, `limit`.
template <typename Self, typename V, typename Between>
void workflow_page_fields(Self& s, V& v, Between between) {
  v("workflow_id", s.workflow_id);
  between();
  v("limit", s.limit);
}

}  // namespace internal

// Reads a query record: `T::fields` names its keys in declaration order, and
// `T::kSkipUnknown` lets undeclared keys pass. Absent members keep their initial values.
template <typename T>
QueryResult<T> read_query(std::string_view raw) {
  T rec{};
  std::vector<std::string_view> keys;
  T::fields(rec, [&](std::string_view key, auto&) { keys.push_back(key); });
  std::bitset<8> seen;
  for (const auto& entry : decode_query(raw)) {
    const std::string& key = entry.first;
    const std::string& value = entry.second;
    std::size_t index = 0;
    while (index < keys.size() && keys[index] != key) ++index;
    if (index == keys.size()) {
      if (T::kSkipUnknown) continue;
      return unknown_query_key(key, keys);
    }
    if (seen[index]) return QueryReadError{"duplicate field `" + key + "`"};
    seen[index] = true;
    base::Result<void, QueryReadError> parsed;
    std::size_t i = 0;
    T::fields(rec, [&](std::string_view, auto& member) {
      if (i++ == index) parsed = internal::parse_query_member(value, member);
    });
    if (!parsed) return std::move(parsed).error();
  }
  return rec;
}

// GET /api/audit and GET /api/workflows/{id}/audit.
struct AuditQuery {
  static constexpr bool kSkipUnknown = true;
  std::int64_t after = 0;
  std::optional<std::uint64_t> limit;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v("after", s.after);
    v("limit", s.limit);
  }
};

// GET /api/chat/notifications.
struct NotificationsQuery {
  static constexpr bool kSkipUnknown = false;
  std::optional<std::string> workflow_id;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v("workflow_id", s.workflow_id);
  }
};

// GET /api/chat/messages.
struct ChatHistoryQuery {
  static constexpr bool kSkipUnknown = false;
  std::optional<std::string> workflow_id;
  std::optional<std::int64_t> before;
  std::optional<std::uint64_t> limit;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    internal::workflow_page_fields(s, v, [&] { v("before", s.before); });
  }
};

// GET /api/graph.
struct GraphQuery {
  static constexpr bool kSkipUnknown = false;
  std::optional<std::string> workflow_id;
  std::optional<std::string> q;
  std::optional<std::uint64_t> limit;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    internal::workflow_page_fields(s, v, [&] { v("q", s.q); });
  }
};

// GET /api/agent-jobs.
struct AgentJobsQuery {
  static constexpr bool kSkipUnknown = false;
  std::optional<std::string> workflow_id;
  std::optional<std::uint64_t> limit;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    internal::workflow_page_fields(s, v, [] {});
  }
};

}  // namespace tallyport::server::api
