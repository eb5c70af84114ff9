#pragma once

// One exchange of the team client with its server, as a request worker performs it: the server
// URL rule, the client's settings (timeouts, proxies, redirects kept within the origin), and
// the turning of every outcome into the answer or one `TeamFailure`.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/http.h"
#include "base/json/value.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

inline constexpr std::string_view kEnterValidServerUrl =
    "Enter a valid server URL, for example http://127.0.0.1:4783.";
inline constexpr std::string_view kUseHttpsServerUrl =
    "Use an HTTPS server URL, or localhost HTTP, with no path or credentials.";

// The normalised server URL (scheme and host in lower case, no trailing "/") followed by
// `path`, or an error whose message is the refusal's text.
base::Result<std::string> validate_server_url(std::string_view url, std::string_view path);

// A path segment in the application/x-www-form-urlencoded byte serialisation.
std::string encode_path_id(std::string_view id);

// The client settings of one kind of caller.
struct TeamClientSettings {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{180000};
};
inline constexpr TeamClientSettings kTeamRequestClient{std::chrono::seconds(10),
                                                       std::chrono::seconds(180)};
inline constexpr TeamClientSettings kLiveSyncClient{std::chrono::seconds(3),
                                                    std::chrono::seconds(8)};
inline constexpr TeamClientSettings kLeaveClient{std::chrono::seconds(3), std::chrono::seconds(3)};

// Every redirect the team client follows stays within the request's origin, at most this many
// in a row.
inline constexpr int kMaxTeamRedirects = 10;

// The largest answer read into memory for a download: 256 MiB.
inline constexpr std::uint64_t kMaxTeamDownloadBytes = 268'435'456;
// The largest JSON answer read: the same bound.
inline constexpr std::uint64_t kMaxTeamAnswerBytes = 268'435'456;

// One HTTP exchange with the team client's settings: the proxy only for URLs that do not start
// with "http://", the bearer token, redirects followed within the origin only (a redirect to
// another origin, or from https to http, fails without being sent). The failure is the HTTP
// client's.
struct TeamHttpRequest {
  std::string method;
  std::string url;
  std::string token;
  std::optional<std::string> json_body;
  std::uint64_t max_body_bytes = kMaxTeamAnswerBytes;
  // Looks at each response's head before its body is read; a refusal ends the exchange.
  std::function<base::Status(const base::http::ResponseHead&)> check_head;
};
base::Result<base::http::Response, base::http::Failure> send_team_http(
    const TeamHttpRequest& request, const TeamClientSettings& client,
    const TeamHttpSettings& settings);

// The exchange of one request and its result: the answer as JSON, {"path": ...} for a saved
// download, or the failure.
TeamOutcome perform_team_request(const TeamRequestJob& job);

}  // namespace tallyport::gui
