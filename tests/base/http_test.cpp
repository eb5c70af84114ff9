/*
 * Checks the HTTP client from its smallest part up: header field rules, the parsing of a response
 * head, then whole requests to a test server on 127.0.0.1. Apart from the plain HTTP one, the
 * integration tests start that server with a certificate from a test authority, set its routes and
 * then send a request built by get. They judge the response or the failure kind, and often what
 * the server recorded too, since a right answer alone doesn't show what went over the wire.
 */
#include "base/http.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_http_server.h"
#include "support/test_support.h"

namespace tallyport::base::http {
namespace {

using testing::ConnectionRecorder;
using testing::ScriptedReply;
using testing::TestCertificateAuthority;
using testing::TestHttpServer;

constexpr const char* kHost = "service.example.net";

// A client that reaches `server` under kHost, trusting the test authority.
Client pinned_client(const TestCertificateAuthority& ca, const TestHttpServer& server) {
  auto client = Client::create(
      ClientOptions{ca.certificate_pem(), {AddressPin{kHost, 443, "127.0.0.1", server.port()}}});
  EXPECT_OK(client);
  return std::move(client).value();
}

Request get(const std::string& url) {
  Request request;
  request.url = url.starts_with("/") ? std::string("https://") + kHost + url : url;
  return request;
}

TEST(HttpClientTest, HeaderFieldValidity) {
  EXPECT_TRUE(is_valid_header_name("x-apikey"));
  EXPECT_FALSE(is_valid_header_name(""));
  EXPECT_FALSE(is_valid_header_name("bad name"));
  EXPECT_FALSE(is_valid_header_name("a:b"));
  EXPECT_TRUE(is_valid_header_value("key with space\tand tab "));
  EXPECT_FALSE(is_valid_header_value("key\r\nInjected: 1"));
  EXPECT_FALSE(is_valid_header_value("key\n"));
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // just "a", a valid value.
  EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
  // DEL is a control character above the printable range, so a check for bytes below 0x20 alone
  // would let it pass.
  EXPECT_FALSE(is_valid_header_value("a\x7f"));
}

// Feeds `text` line by line; the heads completed on the way, in order.
std::vector<ResponseHead> read_heads(std::string_view text) {
  std::vector<ResponseHead> heads;
  ResponseHead head;
  while (!text.empty()) {
    // Takes the line with its line feed, or the rest when there is none. For "ab\ncd" the first
    // end is 3; then find gives npos, the minimum is 1 and the end 2, so the loop finishes. The
    // subtraction relies on the text not being empty, which the loop condition ensures.
    const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    // The same head is handed in for every line and not reset here, so dropping an interim
    // answer's fields is up to read_response_head_line.
    if (read_response_head_line(head, text.substr(0, end))) heads.push_back(head);
    text.remove_prefix(end);
  }
  return heads;
}

TEST(HttpClientTest, ResponseHeadIsReadLineByLine) {
  // An interim answer's headers are dropped with it; names and values lose their white space.
  auto heads = read_heads(
      "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
      "HTTP/1.1 201 Created\r\n  Content-Length :\t12 \r\nno colon here\r\n"
      "X-Empty:\r\n\r\n");
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].status, 201);
  EXPECT_EQ(heads[0].content_length, 12u);
  EXPECT_EQ(heads[0].headers, (std::vector<Header>{{"Content-Length", "12"}, {"X-Empty", ""}}));

  struct Case {
    std::string_view text;
    long status;
    std::optional<std::uint64_t> length;
  };
  // A Content-Length is dropped beside a Transfer-Encoding, when negative, and at
  // 18446744073709551616, which is 2^64 and one more than 64 bits hold; of two lengths the first
  // counts. Status 0 marks texts whose status line can't be read.
  const Case cases[] = {
      {"HTTP/2 200\r\ncontent-length: 0\r\n\r\n", 200, 0},
      {"HTTP/1.1 200 OK\nContent-Length: 5\nTransfer-Encoding: chunked\n\n", 200, std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", 200, std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", 200, std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 9\r\n\r\n", 200, 7},
      {"HTTP/1.1 2x0 OK\r\n\r\n", 0, std::nullopt},
      {"HTTP/1.1\r\n\r\n", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    heads = read_heads(c.text);
    if (c.status < 200) {
      // Without a final status the head never completes.
      EXPECT_TRUE(heads.empty());
      continue;
    }
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].status, c.status);
    EXPECT_EQ(heads[0].content_length, c.length);
  }
}

TEST(HttpClientTest, MalformedExtraCaIsRefused) {
  auto client = Client::create(ClientOptions{"not a certificate", {}});
  EXPECT_EQ(testing::ErrorText(client), "The CA certificate file holds no PEM certificate");
}

TEST(HttpClientIntegrationTest, SendsOnlyTheCallersHeadersToAPinnedName) {
  TestCertificateAuthority ca;
  TestHttpServer server(ca, {kHost});
  server.route("GET", "/v1/item", ScriptedReply(200, "{\"ok\":true}", {{"X-Answer", "yes"}}));
  Client client = pinned_client(ca, server);

  Request request = get("/v1/item?q=1");
  request.headers = {{"x-apikey", "k e y "}};
  auto response = client.send(request);
  ASSERT_TRUE(response.has_value()) << response.error().error.to_string();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "{\"ok\":true}");
  ASSERT_NE(find_header(response->headers, "x-answer"), nullptr);
  EXPECT_EQ(*find_header(response->headers, "x-answer"), "yes");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/item?q=1");
  std::vector<std::string> names;
  for (const auto& field : seen[0].headers) names.push_back(field.name);
  // The whole list is compared, so a User-Agent or Accept field added by the client would fail the
  // test.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "x-apikey"}));
  EXPECT_EQ(*seen[0].header("x-apikey"), "k e y ");
}

TEST(HttpClientIntegrationTest, PostsTheBodyWithOnlyTheGivenContentType) {
  TestCertificateAuthority ca;
  TestHttpServer server(ca, {kHost});
  server.route("POST", "/v1/url/", ScriptedReply(200, "{}"));
  Client client = pinned_client(ca, server);
  Request request = get("/v1/url/");
  request.method = "POST";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "url=https%3A%2F%2Fa.example%2F";
  auto response = client.send(request);
  ASSERT_TRUE(response.has_value()) << response.error().error.to_string();
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, request.body);
  std::vector<std::string> names;
  for (const auto& field : seen[0].headers) names.push_back(field.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Content-Type", "Content-Length"}));
}

TEST(HttpClientIntegrationTest, RedirectIsReturnedNotFollowed) {
  TestCertificateAuthority ca;
  TestHttpServer server(ca, {kHost});
  server.route("GET", "/old",
               ScriptedReply(302, "", {{"Location", std::string("https://") + kHost + "/new"}}));
  // This target exists so that a client that followed the redirect would succeed with 200 and
  // leave a hit, not merely fail.
  server.route("GET", "/new", ScriptedReply(200, "moved"));
  Client client = pinned_client(ca, server);
  auto response = client.send(get("/old"));
  ASSERT_TRUE(response.has_value()) << response.error().error.to_string();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(server.hits("/new"), 0);
}

TEST(HttpClientIntegrationTest, ProxyVariablesAreIgnored) {
  TestCertificateAuthority ca;
  TestHttpServer server(ca, {kHost});
  server.route("GET", "/", ScriptedReply(200, "direct"));
  ConnectionRecorder proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const char* names[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                         "http_proxy", "https_proxy", "all_proxy"};
  // Both spellings are set since programs differ in which they read, and the exclusion lists are
  // cleared because an inherited NO_PROXY could keep the proxy unused for the wrong reason.
  for (const char* name : names) setenv(name, proxy_url.c_str(), 1);
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  // Created while the variables are set, so that reading them at creation would be caught as well
  // as reading them on sending.
  Client client = pinned_client(ca, server);
  auto response = client.send(get("/"));
  // Unset before the first fatal assertion: that returns from the test on failure, and the
  // variables would stay for later tests in the same process.
  for (const char* name : names) unsetenv(name);
  ASSERT_TRUE(response.has_value()) << response.error().error.to_string();
  EXPECT_EQ(response->body, "direct");
  EXPECT_EQ(proxy.connections(), 0);
}

TEST(HttpClientIntegrationTest, CertificateMustChainToATrustedRootAndNameTheHost) {
  TestCertificateAuthority ca;
  TestHttpServer right_name(ca, {kHost});
  // Signed by the same authority as the other server, so that the name is the only thing wrong
  // with it.
  TestHttpServer wrong_name(ca, {"other.example.net"});
  right_name.route("GET", "/", ScriptedReply(200, "ok"));
  wrong_name.route("GET", "/", ScriptedReply(200, "ok"));

  // Without the extra root only the system's roots count, and they do not know the test one.
  auto untrusting =
      Client::create(ClientOptions{"", {AddressPin{kHost, 443, "127.0.0.1", right_name.port()}}});
  ASSERT_OK(untrusting);
  auto refused = untrusting->send(get("/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, FailureKind::tls);
  EXPECT_EQ(refused.error().error.message(),
            std::string("The TLS connection to ") + kHost + " failed");

  Client trusting = pinned_client(ca, right_name);
  EXPECT_TRUE(trusting.send(get("/")).has_value());

  Client misnamed = pinned_client(ca, wrong_name);
  auto mismatch = misnamed.send(get("/"));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind, FailureKind::tls);
  EXPECT_EQ(wrong_name.hits("/"), 0);
}

TEST(HttpClientIntegrationTest, HeadIsJudgedBeforeTheBody) {
  TestCertificateAuthority ca;
  TestHttpServer server(ca, {kHost});
  // Declares far more than it sends and then holds the connection open.
  ScriptedReply huge(200, "", {{"Content-Length", "268435457"}});
  // With the 5 second bound at the end, this pause shows that the refusal didn't wait for the
  // body.
  huge.stall_before_body = std::chrono::seconds(30);
  server.route("GET", "/huge", huge);
  Client client = pinned_client(ca, server);
  Request request = get("/huge");
  std::optional<ResponseHead> judged;
  // Runs on the head before the body is read; an Error from it ends the request as refused_head
  // with its text unchanged. The limit is 256 MiB, 268435456 bytes, and the declared length is one
  // byte more.
  request.check_head = [&judged](const ResponseHead& head) -> Status {
    judged = head;
    if (head.content_length && *head.content_length > 268435456) return Error("too big");
    return Ok{};
  };
  auto start = std::chrono::steady_clock::now();
  auto response = client.send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, FailureKind::refused_head);
  EXPECT_EQ(response.error().error.to_string(), "too big");
  ASSERT_TRUE(judged.has_value());
  EXPECT_EQ(judged->status, 200);
  EXPECT_EQ(judged->content_length, 268435457u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(HttpClientIntegrationTest, BodyIsCappedWhileRead) {
  TestCertificateAuthority ca;
  TestHttpServer server(ca, {kHost});
  constexpr std::uint64_t kCap = 1000;
  // Undeclared lengths, so only the reading cap can catch the larger body.
  for (std::uint64_t size : {kCap, kCap + 1}) {
    ScriptedReply reply(200, std::string(size, 'a'));
    reply.add_content_length = false;
    server.route("GET", size == kCap ? "/exact" : "/over", reply);
  }
  Client client = pinned_client(ca, server);
  Request exact = get("/exact");
  exact.max_body_bytes = kCap;
  auto accepted = client.send(exact);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().error.to_string();
  // The cap is inclusive: 1000 bytes pass and 1001 are refused.
  EXPECT_EQ(accepted->body.size(), kCap);

  Request over = get("/over");
  over.max_body_bytes = kCap;
  auto refused = client.send(over);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, FailureKind::too_large);
  EXPECT_EQ(refused.error().error.to_string(), "The response body exceeds 1000 bytes");
}

TEST(HttpClientIntegrationTest, BodyLongerThanOneBlockArrivesWhole) {
  TestCertificateAuthority ca;
  TestHttpServer server(ca, {kHost});
  std::string body(9 * 1024 * 1024 + 3, '\0');
  // The letters repeat every 23 bytes, and 23 divides no power of two, so a lost, doubled or
  // swapped block of such a size would break the pattern.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  ScriptedReply reply(200, body);
  reply.add_content_length = false;
  server.route("GET", "/long", reply);
  Client client = pinned_client(ca, server);
  auto received = client.send(get("/long"));
  ASSERT_TRUE(received.has_value()) << received.error().error.to_string();
  EXPECT_TRUE(received->body == body);
}

TEST(HttpClientIntegrationTest, StalledBodyEndsAtTheTotalTimeout) {
  TestCertificateAuthority ca;
  TestHttpServer server(ca, {kHost});
  ScriptedReply slow(200, "late");
  slow.stall_before_body = std::chrono::seconds(30);
  server.route("GET", "/slow", slow);
  Client client = pinned_client(ca, server);
  Request request = get("/slow");
  request.total_timeout = std::chrono::milliseconds(300);
  auto response = client.send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, FailureKind::timeout);
  EXPECT_EQ(response.error().error.message(),
            std::string("The request to ") + kHost + " timed out");
}

TEST(HttpClientIntegrationTest, ForgedHeaderIsRefusedBeforeConnecting) {
  TestCertificateAuthority ca;
  TestHttpServer server(ca, {kHost});
  Client client = pinned_client(ca, server);
  Request request = get("/");
  request.headers = {{"x-apikey", "key\r\nX-Injected: 1"}};
  auto response = client.send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, FailureKind::request);
  EXPECT_EQ(response.error().error.to_string(), "A request header is not a valid header field");
  // No connection at all: the header is checked before a socket is opened, so the forged line
  // can't reach a server.
  EXPECT_EQ(server.connections(), 0);
}

TEST(HttpClientIntegrationTest, PlainHttpAndRefusedConnection) {
  TestHttpServer server;
  server.route("GET", "/health", ScriptedReply(200, "ok"));
  auto client = Client::create({});
  ASSERT_OK(client);
  auto response = client->send(get(server.origin() + "/health"));
  ASSERT_TRUE(response.has_value()) << response.error().error.to_string();
  EXPECT_EQ(response->body, "ok");

  // The recorder is a temporary that is gone when its statement ends, which leaves a port number
  // where nothing listens.
  std::uint16_t closed_port;
  { closed_port = ConnectionRecorder().port(); }
  auto refused = client->send(get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, FailureKind::connect);
  EXPECT_EQ(refused.error().error.message(), "Could not connect to 127.0.0.1");
}

}  // namespace
}  // namespace tallyport::base::http
