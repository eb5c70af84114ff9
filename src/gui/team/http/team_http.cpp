/*
 * Performs one HTTP exchange for a team request and reduces its outcome to a JSON value or a
 * TeamFailure. perform_team_request builds the exchange from a job, send_team_http sends it and
 * follows redirects within one origin, and the answer is then refused by its status, saved as a
 * download or parsed. validate_server_url belongs before all this, when the job's URL is made: the
 * proxy choice in send_team_http relies on its rule that plain HTTP means a loopback host.
 */
#include "gui/team/http/team_http.h"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

#include "base/fs.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/text.h"
#include "base/url.h"
#include "server/api/access_token.h"

namespace tallyport::gui {
namespace {

// The upper-case name wins over the lower-case one, and a variable that is set but empty counts as
// unset, so the search goes on.
std::string environment(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The target of a Location header, read against the URL that answered. Absolute URLs,
// scheme-relative ones and absolute paths are what servers send; a relative path is taken
// against the answering URL's directory.
std::optional<base::Url> redirect_target(const base::Url& from, std::string_view location) {
  // The forms are tried in order, and "//" must come before "/", since a scheme-relative address
  // starts with both.
  location = base::trim(location);
  if (location.empty()) return std::nullopt;
  std::string absolute;
  if (auto parsed = base::parse_url(location)) return std::move(*parsed);
  if (location.starts_with("//")) {
    absolute = from.scheme + ":" + std::string(location);
  } else if (location.starts_with("/")) {
    absolute = from.origin() + std::string(location);
  } else {
    std::string path = from.pathname();
    // Keeps the path up to its last slash: from "/a/b", the location "c" leads to "/a/c".
    path.erase(path.rfind('/') + 1);
    absolute = from.origin() + path + std::string(location);
  }
  auto parsed = base::parse_url(absolute);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Uses a kind other than too_large, so that a refused redirect of a download is not reported as a
// file over the size limit.
base::http::Failure redirect_failure(std::string message) {
  return base::http::Failure{base::http::FailureKind::refused_head,
                             base::Error(std::move(message), base::ErrorKind::io)};
}

TeamFailure send_failure(const base::http::Failure& failure) {
  return TeamFailure::without_answer(fmt::format(
      "Could not complete the request: {}. Check that the server is running. If you submitted "
      "a change, reload before retrying.",
      failure.error.to_string()));
}

constexpr std::string_view kDownloadTooLarge =
    "Release exceeds the desktop download limit; use the browser download.";

}  // namespace

TeamHttpSettings team_http_settings_from_environment() {
  TeamHttpSettings settings;
  settings.https_proxy = environment("HTTPS_PROXY", "https_proxy");
  // ALL_PROXY is only a fallback, read when neither spelling of HTTPS_PROXY has a value.
  if (settings.https_proxy.empty()) settings.https_proxy = environment("ALL_PROXY", "all_proxy");
  settings.no_proxy = environment("NO_PROXY", "no_proxy");
  return settings;
}

base::Result<std::string> validate_server_url(std::string_view url, std::string_view path) {
  auto parsed = base::parse_url(base::trim(url));
  if (!parsed) return base::Error(std::string(kEnterValidServerUrl));
  const base::Url& u = *parsed;
  const std::string host = u.host_text();
  // Only an origin is accepted: credentials, a query, a fragment or a path beyond "/" are refused,
  // and so is plain HTTP to a host other than these three loopback names.
  const bool refused =
      !u.username.empty() || !u.password.empty() || u.query.has_value() || u.fragment.has_value() ||
      (u.pathname() != "/" && !u.pathname().empty()) ||
      (u.scheme != "https" && u.scheme != "http") ||
      (u.scheme == "http" && host != "127.0.0.1" && host != "localhost" && host != "[::1]");
  if (refused) return base::Error(std::string(kUseHttpsServerUrl));
  // Trailing slashes go because `path` brings its own leading one; otherwise the result would hold
  // a double slash.
  std::string text = u.href();
  while (!text.empty() && text.back() == '/') text.pop_back();
  text.append(path);
  return text;
}

// A slash in an id becomes %2F, so the id cannot split into further path segments.
std::string encode_path_id(std::string_view id) { return base::form_urlencode(id); }

base::Result<base::http::Response, base::http::Failure> send_team_http(
    const TeamHttpRequest& request, const TeamClientSettings& client,
    const TeamHttpSettings& settings) {
  base::http::ClientOptions options;
  options.extra_ca_pem = settings.extra_ca_pem;
  auto created = base::http::Client::create(std::move(options));
  if (!created) {
    return base::http::Failure{base::http::FailureKind::request, std::move(created).error()};
  }
  base::http::Client http = std::move(*created);

  base::http::Request outgoing;
  outgoing.method = request.method;
  outgoing.url = request.url;
  outgoing.connect_timeout = client.connect_timeout;
  outgoing.total_timeout = client.total_timeout;
  outgoing.max_body_bytes = request.max_body_bytes;
  outgoing.check_head = request.check_head;
  outgoing.headers.push_back(
      {"Authorization", std::string(server::api::kBearerScheme) + request.token});
  if (request.json_body) {
    outgoing.headers.push_back({"Content-Type", "application/json"});
    outgoing.body = *request.json_body;
  }
  // Taken once, before the first send, so that each later hop is given only the time that is left.
  const auto started = std::chrono::steady_clock::now();
  for (int redirects = 0;; ++redirects) {
    // Plain HTTP is only ever loopback here, which no proxy should see.
    if (!outgoing.url.starts_with("http://")) {
      outgoing.proxy = settings.https_proxy;
      outgoing.no_proxy = settings.no_proxy;
    } else {
      outgoing.proxy.clear();
      outgoing.no_proxy.clear();
    }
    auto answer = http.send(outgoing);
    if (!answer) return answer;
    const std::string* location = base::http::find_header(answer->headers, "location");
    // A redirect status without a Location is handed back as an ordinary answer, which
    // perform_team_request then refuses because it is not 2xx.
    if (!is_redirect(answer->status) || location == nullptr) return answer;
    // The count starts at 0 with the first request, so ten redirects are followed, eleven requests
    // at most, and an eleventh redirect fails.
    if (redirects == kMaxTeamRedirects) {
      return redirect_failure(fmt::format("more than {} redirects", kMaxTeamRedirects));
    }
    // Each location is read against the URL that sent it. As every hop must match the origin of
    // the one before, the whole chain stays on the first URL's origin.
    auto from = base::parse_url(outgoing.url);
    auto target = from ? redirect_target(*from, *location) : std::nullopt;
    if (!target) return redirect_failure("the server redirected to an unreadable address");
    // The bearer token goes to the server's own origin only: another host, port or scheme
    // (https to http included) ends the request unsent.
    if (target->origin() != from->origin()) {
      return redirect_failure(fmt::format(
          "the server redirected to another origin ({}), which was refused", target->origin()));
    }
    target->fragment.reset();
    outgoing.url = target->href();
    // 307 and 308 repeat the request with its method and body. After the other redirects a POST
    // goes on as a GET, without its body and the Content-Type that described it, but still with
    // the bearer token.
    const bool keeps_method = answer->status == 307 || answer->status == 308;
    if (!keeps_method && outgoing.method != "GET" && outgoing.method != "HEAD") {
      outgoing.method = "GET";
      outgoing.body.clear();
      std::erase_if(outgoing.headers, [](const base::http::Header& h) {
        return base::ascii_iequal(h.name, "content-type");
      });
    }
    // The total time covers the whole chain.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    if (spent >= client.total_timeout) {
      return base::http::Failure{base::http::FailureKind::timeout,
                                 base::Error("the request timed out", base::ErrorKind::io)};
    }
    // With 180 s in total and 50 s spent, the next hop gets 130 s. The check above keeps this from
    // reaching zero or below.
    outgoing.total_timeout = client.total_timeout - spent;
  }
}

TeamOutcome perform_team_request(const TeamRequestJob& job) {
  TeamHttpRequest request;
  request.method = job.method;
  request.url = job.url;
  request.token = job.token;
  if (job.body) request.json_body = base::json::to_compact(*job.body);
  // One byte past the limit tells a download that is too large from one that just fits.
  request.max_body_bytes = job.download_to ? kMaxTeamDownloadBytes + 1 : kMaxTeamAnswerBytes;
  auto answer = send_team_http(request, kTeamRequestClient, job.http);
  if (!answer) {
    // A download over the limit can show up here, when the client stops reading, or in the size
    // check below, when exactly one byte too many was read. Both give the same text.
    if (job.download_to && answer.error().kind == base::http::FailureKind::too_large) {
      return TeamFailure::without_answer(std::string(kDownloadTooLarge));
    }
    return send_failure(answer.error());
  }
  const long status = answer->status;
  // Checked before the download branch, so the body of a refusal is read for its error and never
  // saved as the file.
  if (status < 200 || status > 299) return TeamFailure::refused(status, answer->body);
  if (job.download_to) {
    if (answer->body.size() > kMaxTeamDownloadBytes) {
      return TeamFailure::without_answer(std::string(kDownloadTooLarge));
    }
    auto written = base::write_new_file(*job.download_to, answer->body);
    if (!written) return TeamFailure::without_answer(written.error().message());
    // A download has no JSON answer of its own, so this object with the saved path takes its
    // place.
    base::json::Value saved = base::json::Value::Object{};
    saved.set("path", base::path_text(*job.download_to));
    return saved;
  }
  auto parsed = base::json::parse_json_value(answer->body);
  if (!parsed) {
    return unreadable_answer(parsed.error().to_string());
  }
  return std::move(*parsed);
}

}  // namespace tallyport::gui
