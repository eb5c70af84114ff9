#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "server/accounts/authentication.h"
#include "server/api/api_error.h"
#include "server/http/app_state.h"

namespace tallyport::server::http {

enum class Method : std::uint8_t { get, post, put, del };
std::string_view method_text(Method method);

// What a handler takes from the request before any permit is held.
struct RequestParts {
  Headers headers;
  std::vector<std::string> params;  // percent-decoded path parameters
  std::string query;                // the raw query string, without "?"
  std::string body;                 // complete, within the route's limit
  // The route's, for the operation's own check.
  AccessClass access_class = AccessClass::any_caller;
};

// What the blocking work answers: a JSON value (status 200, written compact with sorted keys),
// or a whole answer the operation made (a workflow detail sharing its run's text, a feed, a
// bundle).
struct Answer {
  // Out of line: g++ 12 sees a JSON value moved into the optional as maybe uninitialised.
  Answer(base::json::Value value);  // NOLINT(google-explicit-constructor)
  Answer(api::ApiResponse whole);   // NOLINT(google-explicit-constructor)
  std::optional<base::json::Value> json;
  std::optional<api::ApiResponse> response;
};

// The work that runs on the blocking pool; it locks the store itself.
using BlockingBody = std::function<api::ApiResult<Answer>()>;
// Reads path parameters and the JSON body into the operation's records and returns its
// blocking work, or the refusal to answer.
using PrepareJob = std::function<api::ApiResult<BlockingBody>(RequestParts&)>;
// Static answers take nothing from the request and cannot fail.
using FixedAnswer = std::function<api::ApiResponse()>;

inline constexpr std::size_t kServerBodyLimit = 32 * 1024 * 1024;
inline constexpr std::size_t kCollaborationBodyLimit = 32 * 1024;

// Whether a route reads a request body and, when it does, how large the body may be and what
// its 413 answer says. A route that reads no body has no limit: nothing of a body is read.
enum class RequestBody : std::uint8_t {
  none,
  server_limit,         // 32 MiB, the server-wide sentence
  enrichment_limit,     // 32 KiB, the enrichment start's own sentence
  collaboration_limit,  // 32 KiB, the collaboration sentence
};
// The limit in bytes; 0 for a route that reads no body.
std::size_t body_limit_bytes(RequestBody body);
// The 413 answer of a body over the limit.
api::ApiError too_large(RequestBody body);

struct MethodRoute {
  Method method;
  std::string_view operation_id;  // empty for the static routes
  AccessClass access_class = AccessClass::any_caller;
  RequestBody body = RequestBody::none;
  PrepareJob prepare;  // API operations
  FixedAnswer answer;  // static routes

  bool takes_body() const { return body != RequestBody::none; }
};

struct PathRoute {
  std::string_view pattern;  // "{name}" segments match one non-empty segment
  std::vector<MethodRoute> methods;

  // GET also serves HEAD.
  const MethodRoute* find(std::string_view method) const;
  // The `allow` value: the path's methods in order, HEAD after GET.
  std::string allow() const;
};

class Router {
 public:
  explicit Router(std::vector<PathRoute> routes) : routes_(std::move(routes)) {}

  struct Match {
    const PathRoute* route = nullptr;
    std::vector<std::string> raw_params;  // still percent-encoded
  };
  // Exact, case-sensitive matching on the path without its query.
  std::optional<Match> match(std::string_view path) const;
  const std::vector<PathRoute>& routes() const { return routes_; }

 private:
  std::vector<PathRoute> routes_;
};

// The one route table of the server, in registration order.
Router build_router(const AppState& state);

// The answer of every path without a route.
api::ApiResponse not_found_fallback();

}  // namespace tallyport::server::http
