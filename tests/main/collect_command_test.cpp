// `collect` through the whole command line, in process, against a loopback HTTPS server that
// the configured name is pinned to.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/digest.h"
#include "main/fake_console.h"
#include "main/run.h"
#include "support/scratch_dir.h"
#include "support/test_executor.h"
#include "support/test_http_server.h"
#include "support/test_support.h"

namespace tallyport::main {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::ScriptedReply;

constexpr const char* kHost = "intel.example.org";

class CollectCommandIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.variables = {{"HOME", temp_.path().native()}};
    environment_.outbound.extra_ca_pem = ca_.certificate_pem();
    environment_.outbound.pins.push_back({kHost, 443, "127.0.0.1", server_.port()});
  }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };
  Outcome collect(const std::string& config, const std::string& state = "state.json") {
    std::ofstream(at("config.json"), std::ios::binary) << config;
    testing::FakeConsole fake;
    std::vector<std::string> args = {"tallyport", "--data-dir",      at("data"),     "collect",
                                     "--config",  at("config.json"), "--output-dir", at("out"),
                                     "--state",   at(state)};
    int status = run_program(args, environment_, fake.console, base::system_clock(),
                             tallyport::testing::test_executor());
    return {status, fake.out.text, fake.err.text};
  }
  std::string at(const std::string& name) const { return (temp_.path() / name).native(); }

  // A configuration of one source.
  static std::string one(const std::string& url, const std::string& kind = "json",
                         const std::string& auth_env = "null", const std::string& id = "s1") {
    return R"({"schema_version": 1, "sources": [{"id": ")" + id + R"(", "url": ")" + url +
           R"(", "kind": ")" + kind + R"(", "auth_env": )" + auth_env + "}]}";
  }
  static std::string url(const std::string& path) { return std::string("https://") + kHost + path; }

  tallyport::testing::ScratchDir temp_{"collect-command-test-"};
  tallyport::testing::TestCertificateAuthority ca_;
  tallyport::testing::TestHttpServer server_{ca_, {kHost}};
  testing::FakeEnvironment environment_;
};

TEST_F(CollectCommandIntegrationTest, PrintsTheChangesAsPrettyJson) {
  server_.route("GET", "/feed.csv", ScriptedReply(200, "1.2.3.4\n"));
  Outcome outcome = collect(one(url("/feed.csv"), "csv"));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "[\n  {\n    \"source_id\": \"s1\",\n    \"changed\": true,\n"
            "    \"sha256\": \"" +
                base::sha256_hex("1.2.3.4\n") + "\",\n    \"output\": \"" + at("out") +
                "/s1.csv\"\n  }\n]\n");
  EXPECT_EQ(outcome.err, "");
}

TEST_F(CollectCommandIntegrationTest, EveryFailureHasItsMessage) {
  const std::string huge_objects = [] {
    // 8 MiB of answer whose pretty bundle passes 20 MiB: every element takes its own line.
    std::string body = R"({"objects":[1)";
    body.reserve(8400000);
    while (body.size() < 8388608) body += ",1";
    return body + "]}";
  }();
  server_.route("GET", "/ok", ScriptedReply(200, "[]"));
  server_.route("GET", "/teapot", ScriptedReply(418, "no"));
  server_.route("GET", "/big", ScriptedReply(200, std::string(20971521, 'a')));
  server_.route("GET", "/latin1", ScriptedReply(200, "caf\xe9"));
  server_.route("GET", "/nul", ScriptedReply(200, std::string("a\0", 2)));
  server_.route("GET", "/notjson", ScriptedReply(200, "{"));
  server_.route("GET", "/taxii-array", ScriptedReply(200, "[]"));
  server_.route("GET", "/taxii-text", ScriptedReply(200, "x"));
  server_.route("GET", "/taxii-huge", ScriptedReply(200, huge_objects));
  environment_.variables["TALLYPORT_EMPTY"] = "";

  struct Case {
    std::string config;
    std::string message;  // the whole line, less "Tallyport: " and the line feed
    std::string state = "state.json";
  };
  const std::string fail = "Collection failed for source s1: ";
  const Case cases[] = {
      {R"({"schema_version": 2, "sources": []})", "Unsupported collection configuration"},
      {R"({"schema_version": 1, "sources": []})",
       "The number of sources of a collection job must be from 1 to 20."},
      {one(url("/ok"), "json", "null", "a b"),
       "Collection source ID must contain only letters, digits, hyphens or underscores"},
      {one("https://exa mple.org/"), "Invalid collection URL: invalid domain character"},
      {one("https://intel.example.org:444/"),
       "Collection sources require standard-port HTTPS without URL credentials or fragments"},
      {one("https://10.0.0.1/"),
       "Collection host must be a public DNS name, not a private or loopback IP"},
      {one(url("/ok"), "json", R"("PATH")"),
       "Only explicitly named TALLYPORT_* environment credentials are accepted"},
      {R"({"schema_version": 1, "sources": [{"id": "a", "url": ")" + url("/ok") +
           R"(", "kind": "json"}, {"id": "a", "url": ")" + url("/ok") + R"(", "kind": "csv"}]})",
       "Duplicate collection source ID"},
      {one(url("/ok")), "Configuration and state paths must differ", "./config.json"},
      {one(url("/teapot")), fail + "Collection source returned HTTP 418"},
      {one(url("/ok"), "json", R"("TALLYPORT_UNSET")"),
       fail + "Missing collection credential environment variable TALLYPORT_UNSET: environment "
              "variable not found"},
      {one(url("/ok"), "json", R"("TALLYPORT_EMPTY")"), fail + "Invalid collection credential"},
      {one(url("/big"), "csv"), fail + "Remote collection exceeds 20 MiB"},
      {one(url("/latin1"), "csv"),
       fail + "Collected evidence must be UTF-8: invalid UTF-8 sequence at byte 3"},
      {one(url("/nul"), "csv"), fail + "Remote evidence contains NUL bytes"},
      {one(url("/notjson")),
       fail + "Source is not valid JSON: EOF while parsing an object at line 1 column 1"},
      {one(url("/taxii-array"), "stix_taxii21"),
       fail + "TAXII 2.1 response must contain an objects array"},
      {one(url("/taxii-text"), "stix_taxii21"),
       fail + "TAXII response is not JSON: expected value at line 1 column 1"},
      {one(url("/taxii-huge"), "stix_taxii21"), fail + "Normalized TAXII bundle exceeds 20 MiB"},
      {one(url("/ok")), "Collection output overlaps a configuration or state file", "out/s1.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome outcome = collect(c.config, c.state);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Tallyport: " + c.message + "\n");
    EXPECT_EQ(outcome.out, "");
  }

  fs::create_directories(at("out"));
  fs::create_symlink(at("config.json"), at("out/s1.json"));
  Outcome unsafe = collect(one(url("/ok")));
  EXPECT_EQ(unsafe.err, "Tallyport: Collection destination is unsafe or too large\n");

  std::ofstream(at("state.json")) << R"({"schema_version": 3, "entries": {}})";
  Outcome old_state = collect(one(url("/ok")));
  EXPECT_EQ(old_state.err, "Tallyport: Unsupported collection state schema\n");
}

TEST_F(CollectCommandIntegrationTest, AnUnreachableSourceIsReported) {
  tallyport::testing::ConnectionRecorder closes_at_once;
  environment_.outbound.pins = {{kHost, 443, "127.0.0.1", closes_at_once.port()}};
  Outcome outcome = collect(one(url("/ok")));
  EXPECT_EQ(outcome.status, 1);
  const std::string expected =
      "Tallyport: Collection failed for source s1: Unable to contact configured HTTPS collection "
      "source: ";
  // The rest is the TLS library's own account of the closed connection.
  EXPECT_EQ(outcome.err.substr(0, expected.size()), expected);
}

}  // namespace
}  // namespace tallyport::main
