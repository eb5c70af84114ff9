/*
 * Calls the request checks and the finishing of answers directly, without a server or socket.
 * check_request_head receives the parts of a request together with the configured origin and hosts
 * and gives back an error or nothing, while finish_answer changes a response in place. The
 * constants pair an origin with its hosts, one pair for loopback over http and one for https, and
 * the scheme also decides whether strict-transport-security is added.
 */
#include "server/http/request_guard.h"

#include <gtest/gtest.h>

#include "server/http/security_headers.h"

namespace tallyport::server::http {
namespace {

const std::string kLoopbackOrigin = "http://127.0.0.1:4783";
const std::vector<std::string> kLoopbackHosts = {"127.0.0.1:4783", "localhost:4783", "[::1]:4783"};
const std::string kHttpsOrigin = "https://team.example";
const std::vector<std::string> kHttpsHosts = {"team.example"};

// Reduces the outcome to one word, the error code or "passed", so that a table row can name
// either.
std::string refusal(std::string_view method, std::string_view query,
                    std::optional<std::string_view> host, std::optional<std::string_view> origin,
                    const std::string& public_origin, const std::vector<std::string>& hosts) {
  auto e = check_request_head(method, query, host, origin, public_origin, hosts);
  return e ? std::string(e->code) : "passed";
}

TEST(RequestGuardTest, InboundChecksInOrder) {
  struct Case {
    const char* method;
    const char* query;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    bool https;
    const char* expected;
  };
  // Host ignores case but is not trimmed, while Origin must match exactly: "LOCALHOST:4783" passes
  // as a Host and fails as an Origin. A GET with a foreign Origin passes. Query names are
  // percent-decoded before the comparison, so "api%5Fkey" is caught as "api_key". They are
  // case-sensitive and count even without a value, and a value such as "token" in "q=token" is
  // ignored.
  const Case cases[] = {
      {"GET", "", std::nullopt, std::nullopt, false, "invalid_host"},
      {"GET", "", "evil.example", std::nullopt, false, "invalid_host"},
      {"GET", "", "LOCALHOST:4783", std::nullopt, false, "passed"},
      {"GET", "", "localhost:4783 ", std::nullopt, false, "invalid_host"},
      {"GET", "", "localhost:4783\x80", std::nullopt, false, "invalid_host"},
      {"POST", "", "127.0.0.1:4783", "http://localhost:4783", false, "passed"},
      {"POST", "", "127.0.0.1:4783", "https://localhost:4783", false, "invalid_origin"},
      {"POST", "", "127.0.0.1:4783", "http://LOCALHOST:4783", false, "invalid_origin"},
      {"POST", "", "team.example", "https://TEAM.example", true, "invalid_origin"},
      {"POST", "", "team.example", "https://team.example/", true, "invalid_origin"},
      {"POST", "", "team.example", "null", true, "invalid_origin"},
      {"POST", "", "team.example", "https://team.example", true, "passed"},
      {"POST", "", "team.example", std::nullopt, true, "passed"},
      {"GET", "", "team.example", "https://elsewhere.example", true, "passed"},
      {"GET", "access_token=x", "team.example", std::nullopt, true, "credential_in_query"},
      {"GET", "a=1&api%5Fkey=x", "team.example", std::nullopt, true, "credential_in_query"},
      {"GET", "token", "team.example", std::nullopt, true, "credential_in_query"},
      {"GET", "authorization=", "team.example", std::nullopt, true, "credential_in_query"},
      {"GET", "Token=x&q=token", "team.example", std::nullopt, true, "passed"},
      // The first refusal wins: Host, then Origin, then the query.
      {"POST", "token=x", "evil.example", "https://evil.example", true, "invalid_host"},
      {"POST", "token=x", "team.example", "https://evil.example", true, "invalid_origin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.method, c.query, c.host, c.origin, c.https ? kHttpsOrigin : kLoopbackOrigin,
                      c.https ? kHttpsHosts : kLoopbackHosts),
              c.expected)
        << c.method << " " << c.query << " " << c.host.value_or("(none)") << " "
        << c.origin.value_or("(none)");
  }
}

TEST(RequestGuardTest, ApiPaths) {
  for (const char* path : {"/api", "/api/", "/api/users", "/api/nothing/here"}) {
    EXPECT_TRUE(is_api_path(path)) << path;
  }
  // The prefix counts only as a whole path segment in lower case, so "/apix" and "/API/users" stay
  // outside.
  for (const char* path : {"/", "/apix", "/API/users", "/health", "/ap"}) {
    EXPECT_FALSE(is_api_path(path)) << path;
  }
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

TEST(RequestGuardTest, SecurityHeadersInOrder) {
  api::ApiResponse page{200, {{"content-type", "text/html"}, {"Cache-Control", "max-age=60"}}, "x"};
  finish_answer(page, kLoopbackOrigin);
  // The page's own Cache-Control is absent from the expected list, because finish_answer removes
  // it. The remaining header stays in front, followed by the security headers in their fixed
  // order.
  HeaderList expected = {{"content-type", "text/html"}};
  expected.insert(expected.end(), kSecurityHeaders.begin(), kSecurityHeaders.end());
  EXPECT_EQ(page.headers, expected);

  api::ApiResponse secure{200, {}, ""};
  finish_answer(secure, kHttpsOrigin);
  HeaderList with_hsts = kSecurityHeaders;
  // Added last, and only for the https origin.
  with_hsts.emplace_back("strict-transport-security", "max-age=31536000");
  EXPECT_EQ(secure.headers, with_hsts);
}

TEST(RequestGuardTest, PlainErrorsBecomeJson) {
  struct Case {
    std::uint16_t status;
    const char* body;
  };
  const Case cases[] = {
      {405,
       R"({"error":{"code":"method_not_allowed","message":"This endpoint does not support that HTTP method."}})"},
      {413,
       R"({"error":{"code":"payload_too_large","message":"The request exceeds the 32 MiB HTTP body limit."}})"},
      {415,
       R"({"error":{"code":"unsupported_media_type","message":"This endpoint requires application/json."}})"},
      {400,
       R"({"error":{"code":"invalid_request","message":"The request could not be parsed. Check the endpoint, path, and parameter types."}})"},
      {500,
       R"({"error":{"code":"invalid_request","message":"The request could not be parsed. Check the endpoint, path, and parameter types."}})"},
  };
  // The plain text is replaced by a JSON error while the status stays as it was. Status 500 gets
  // the same general text as 400.
  for (const auto& c : cases) {
    api::ApiResponse plain{
        c.status, {{"content-type", "text/plain"}, {"allow", "GET, HEAD"}}, "oops"};
    finish_answer(plain, kLoopbackOrigin);
    EXPECT_EQ(plain.status, c.status);
    EXPECT_EQ(plain.body, c.body);
    // The content type is replaced in its place, and "allow" survives, so a 405 still tells the
    // client which methods are possible.
    HeaderList expected = {{"content-type", "application/json"}, {"allow", "GET, HEAD"}};
    expected.insert(expected.end(), kSecurityHeaders.begin(), kSecurityHeaders.end());
    EXPECT_EQ(plain.headers, expected) << c.status;
  }
  // A JSON error of a handler passes unchanged.
  api::ApiResponse json = api::ApiError::not_found().into_response();
  finish_answer(json, kLoopbackOrigin);
  EXPECT_EQ(json.body, api::ApiError::not_found().body());
}

}  // namespace
}  // namespace tallyport::server::http
