/*
 * Checks the rules for a collection configuration, then runs whole collections against a loopback
 * HTTPS server and inspects what they leave behind. The first test feeds a table of configurations
 * to the validator directly. The others share a fixture that owns the server, its certificate
 * authority, a map standing in for the environment, a fixed clock and a scratch directory. Such a
 * test scripts the server's replies, writes a configuration and runs the collection. It then
 * compares the returned changes or error with the output files, the state file and the requests
 * the server recorded.
 */
#include "collection/collection.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/digest.h"
#include "base/ip.h"
#include "collection/public_host.h"
#include "support/scratch_dir.h"
#include "support/test_http_server.h"
#include "support/test_support.h"
#include "workflow/records/documents.h"

namespace tallyport::collection {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::ErrorText;
using tallyport::testing::ScriptedReply;
using workflow::CollectionConfig;
using workflow::CollectionSource;
using workflow::CollectionSourceKind;

// Goes both to the test server and into the URLs built by url(), so the name requested is the one
// the server was set up with. It has to satisfy the public-host rules itself, or validation would
// end each run before a request.
constexpr const char* kHost = "feeds.example.com";

// Leaves the schema version at its default, which the validator accepts; the table's "schema" case
// sets 2 to be refused.
CollectionConfig config_of(std::vector<CollectionSource> sources) {
  CollectionConfig config;
  config.sources = std::move(sources);
  return config;
}

// The defaults describe the simplest source: JSON, fetched without a credential.
CollectionSource source(std::string id, std::string url,
                        CollectionSourceKind kind = CollectionSourceKind::json,
                        std::optional<std::string> auth_env = std::nullopt) {
  return CollectionSource{std::move(id), std::move(url), kind, std::move(auth_env)};
}

TEST(CollectionConfigTest, EveryRuleHasItsMessage) {
  struct Case {
    const char* name;
    CollectionConfig config;
    std::string expected;  // empty: accepted
  };
  // Valid in each respect, query included, so a case using it can fail only through the field it
  // varies.
  const std::string ok_url = "https://feeds.example.com/a?b=1";
  // The IDs s0 to s19 are distinct, so the list sits exactly at the upper limit without touching
  // the duplicate rule; adding s20 then breaks the count alone.
  std::vector<CollectionSource> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(source("s" + std::to_string(i), ok_url));
  std::vector<CollectionSource> twenty_one = twenty;
  twenty_one.push_back(source("s20", ok_url));
  CollectionConfig version_two = config_of({source("a", ok_url)});
  version_two.schema_version = 2;

  const std::string scheme_message =
      "Collection sources require standard-port HTTPS without URL credentials or fragments";
  const std::string host_message =
      "Collection host must be a public DNS name, not a private or loopback IP";
  const std::string env_message =
      "Only explicitly named TALLYPORT_* environment credentials are accepted";
  const std::string id_message =
      "Collection source ID must contain only letters, digits, hyphens or underscores";
  const Case cases[] = {
      {"schema", version_two, "Unsupported collection configuration"},
      {"none", config_of({}), "The number of sources of a collection job must be from 1 to 20."},
      {"twenty", config_of(twenty), ""},
      {"twenty-one", config_of(twenty_one),
       "The number of sources of a collection job must be from 1 to 20."},
      {"empty id", config_of({source("", ok_url)}), id_message},
      {"dot in id", config_of({source("a.b", ok_url)}), id_message},
      {"80-byte id", config_of({source(std::string(80, 'x'), ok_url)}), ""},
      {"81-byte id", config_of({source(std::string(81, 'x'), ok_url)}), id_message},
      {"unparsable", config_of({source("a", "not a url")}),
       "Invalid collection URL: relative URL without a base"},
      {"port 443", config_of({source("a", "https://feeds.example.com:443/x")}), ""},
      {"port 8443", config_of({source("a", "https://feeds.example.com:8443/x")}), scheme_message},
      {"http", config_of({source("a", "http://feeds.example.com/x")}), scheme_message},
      {"user", config_of({source("a", "https://u@feeds.example.com/x")}), scheme_message},
      {"password", config_of({source("a", "https://:p@feeds.example.com/x")}), scheme_message},
      {"empty fragment", config_of({source("a", "https://feeds.example.com/x#")}), scheme_message},
      {"ipv4", config_of({source("a", "https://93.184.216.34/x")}), host_message},
      {"ipv4 in hex", config_of({source("a", "https://0x7f.1/x")}), host_message},
      {"ipv6", config_of({source("a", "https://[2606:2800::1]/x")}), host_message},
      {"localhost", config_of({source("a", "https://LOCALHOST/x")}), host_message},
      {"single label", config_of({source("a", "https://intranet/x")}), host_message},
      {".local", config_of({source("a", "https://printer.local/x")}), host_message},
      {".internal", config_of({source("a", "https://db.corp.internal/x")}), host_message},
      // One trailing dot names the same host.
      {"localhost.", config_of({source("a", "https://localhost./x")}), host_message},
      {"intranet.", config_of({source("a", "https://intranet./x")}), host_message},
      {".local.", config_of({source("a", "https://printer.local./x")}), host_message},
      {".internal.", config_of({source("a", "https://db.corp.internal./x")}), host_message},
      {"public.", config_of({source("a", "https://feeds.example.com./x")}), ""},
      {"env ok", config_of({source("a", ok_url, CollectionSourceKind::csv, "TALLYPORT_KEY_1")}),
       ""},
      {"env lower", config_of({source("a", ok_url, CollectionSourceKind::csv, "TALLYPORT_key")}),
       env_message},
      {"env prefix", config_of({source("a", ok_url, CollectionSourceKind::csv, "HOME")}),
       env_message},
      {"env 101 bytes",
       config_of(
           {source("a", ok_url, CollectionSourceKind::csv, "TALLYPORT_" + std::string(91, 'A'))}),
       env_message},
      {"duplicate", config_of({source("a", ok_url), source("b", ok_url), source("a", ok_url)}),
       "Duplicate collection source ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status status = validate_collection_config(c.config);
    if (c.expected.empty()) {
      EXPECT_OK(status);
    } else {
      EXPECT_EQ(ErrorText(status), c.expected);
    }
  }
}

// Answers every name with fixed addresses.
class FixedResolver final : public HostResolver {
 public:
  explicit FixedResolver(std::string literal) : literal_(std::move(literal)) {}
  base::Result<std::vector<ResolvedAddress>> resolve(const std::string&) const override {
    ResolvedAddress address;
    // The parse result is dereferenced unchecked, so the literal given to the constructor must be
    // a valid IPv4 address.
    address.ipv4 = *base::parse_ipv4(literal_);
    return std::vector<ResolvedAddress>{address};
  }

 private:
  std::string literal_;
};

// GoogleTest builds a new fixture for each test, so routes, environment, clock and files do not
// carry over. Runs within one test do share them, which the rerun checks rely on.
class CollectionIntegrationTest : public ::testing::Test {
 protected:
  // Only names the paths. Neither "out" nor "nested" exists yet, so a successful run has to create
  // both levels, and the first run finds no state file unless the test writes one.
  void SetUp() override {
    config_path_ = dir_.path() / "config.json";
    output_dir_ = dir_.path() / "out" / "nested";
    state_path_ = dir_.path() / "state.json";
  }

  // Gives no port, so the URL means 443 and passes the standard-port rule; the pin in settings()
  // leads the connection to the server's real port.
  std::string url(const std::string& path) const { return std::string("https://") + kHost + path; }

  // Serialises through the workflow's own document writer and replaces any earlier configuration,
  // so a test can change its sources between runs.
  void write_config(const std::vector<CollectionSource>& sources) const {
    write(config_path_, workflow::document_text(config_of(sources)));
  }
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // next line runs. Binary mode keeps line endings as given. The parent directory must already
  // exist.
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, not as an error, so tests of absence ask fs::exists
  // instead.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // The production name reaches the loopback server only through the pin.
  CollectionSettings settings() {
    CollectionSettings s{.clock = clock_};
    // Maps the requested host on port 443 to the loopback server without any check that the
    // address is public. The test of non-public addresses swaps in pin_public_host to exercise
    // that check. The lambda holds the fixture's pointer, so the settings must not outlive the
    // fixture.
    s.pin_host = [this](const std::string& host) -> base::Result<base::http::AddressPin> {
      return base::http::AddressPin{host, 443, "127.0.0.1", server_.port()};
    };
    // The server is built from this test authority, so the client has to be told to accept it for
    // the TLS handshake to succeed.
    s.extra_ca_pem = ca_.certificate_pem();
    // Reads the fixture's map, not the process environment. An absent name gives nullopt, which is
    // distinct from a variable set to an empty string: the first is reported as missing, the
    // second as invalid.
    s.environment = [this](const std::string& name) -> std::optional<std::string> {
      auto found = environment_.find(name);
      if (found == environment_.end()) return std::nullopt;
      return found->second;
    };
    return s;
  }

  base::Result<std::vector<model::SourceChange>> run() {
    return run_collection(config_path_, output_dir_, state_path_, settings());
  }

  // A state that does not parse is recorded as a failure and an empty state returned, so the parse
  // result is not dereferenced without a value.
  workflow::CollectionState state() const {
    auto parsed = workflow::parse_collection_state(read(state_path_));
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : workflow::CollectionState{};
  }

  // Must stay declared before server_: members are initialised in declaration order, and the
  // server's initialiser uses the authority.
  tallyport::testing::TestCertificateAuthority ca_;
  tallyport::testing::TestHttpServer server_{ca_, {kHost}};
  std::map<std::string, std::string> environment_;
  base::FixedClock clock_{base::Timestamp{1767225600, 0}};  // 2026-01-01T00:00:00Z
  tallyport::testing::ScratchDir dir_{"tallyport-collect-test-"};
  fs::path config_path_;
  fs::path output_dir_;
  fs::path state_path_;
};

// A file replaced by renaming a new one over it gets another inode number, so equal numbers before
// and after a run show that it was not replaced that way.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_ino;
}

TEST_F(CollectionIntegrationTest, FourKindsAreWrittenAndAnUnchangedRerunRewritesNothing) {
  // The spacing, final newline and CRLF endings would be lost if these bodies were parsed and
  // written again, so comparing the files with them shows that they are kept byte for byte.
  const std::string json_body = "{\"a\": [1, 2]}\n";
  const std::string csv_body = "indicator,type\r\n1.2.3.4,ipv4\r\n";
  const std::string taxii_body = R"({"objects":[{"type":"indicator","id":"indicator--a"}]})";
  const std::string misp_body = R"({"response":{"Attribute":[]}})";
  server_.route("GET", "/doc.json", ScriptedReply(200, json_body));
  server_.route("GET", "/list.csv", ScriptedReply(200, csv_body));
  server_.route("GET", "/taxii2/api/collections/c1/objects/", ScriptedReply(200, taxii_body));
  server_.route("POST", "/attributes/restSearch", ScriptedReply(200, misp_body));
  environment_["TALLYPORT_TAXII_TOKEN"] = "taxii-secret";
  environment_["TALLYPORT_MISP_KEY"] = "misp-secret";
  // Covers one source of each kind, with credentials on the last two. The TAXII URL carries a
  // query although its route was registered without one, so that the recorded target can show that
  // the query was sent.
  write_config({source("json-src", url("/doc.json")),
                source("csv_src", url("/list.csv"), CollectionSourceKind::csv),
                source("taxii", url("/taxii2/api/collections/c1/objects/?added_after=x"),
                       CollectionSourceKind::stix_taxii21, "TALLYPORT_TAXII_TOKEN"),
                source("misp", url("/attributes/restSearch"),
                       CollectionSourceKind::misp_rest_search, "TALLYPORT_MISP_KEY")});

  auto first = run();
  ASSERT_OK(first);
  // sha256sum of the TAXII body: 9c54eb1783daf802de8e...; byte 6 0xf8 becomes 0x58 and
  // byte 8 0xde becomes 0x9e.
  const std::string bundle = R"({
  "id": "bundle--9c54eb17-83da-5802-9e8e-0354b79b205b",
  "objects": [
    {
      "id": "indicator--a",
      "type": "indicator"
    }
  ],
  "type": "bundle"
})";
  // Listed in configuration order, which the changes and requests below follow too. The extension
  // comes from the kind, not the URL. The bundle's id is the first 16 bytes of the body's SHA-256
  // with the UUID version and variant bits set: 0xf8 keeps its low four bits under a 5, giving
  // 0x58, and 0xde keeps its low six under binary 10, giving 0x9e.
  const std::vector<std::pair<std::string, std::string>> expected_files = {
      {"json-src.json", json_body},
      {"csv_src.csv", csv_body},
      {"taxii.json", bundle},
      {"misp.json", misp_body}};
  const std::vector<std::string> ids = {"json-src", "csv_src", "taxii", "misp"};
  ASSERT_EQ(first->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const fs::path output = output_dir_ / expected_files[i].first;
    EXPECT_EQ(read(output), expected_files[i].second);
    // The reported digest is that of the bytes written. For the TAXII source this is the digest of
    // the bundle, not of the response body that its id was derived from.
    EXPECT_EQ((*first)[i],
              (model::SourceChange{ids[i], true, base::sha256_hex(expected_files[i].second),
                                   output.string()}));
  }

  // Sources are fetched one after another, so the request at index i belongs to the source at
  // index i. header() gives a null pointer for an absent header, which is how the missing ones are
  // checked.
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(*requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), nullptr);
  EXPECT_EQ(*requests[1].header("Accept"), "text/csv");
  EXPECT_EQ(requests[2].target, "/taxii2/api/collections/c1/objects/?added_after=x");
  EXPECT_EQ(*requests[2].header("Accept"), "application/taxii+json;version=2.1");
  // The two credentials are sent differently: TAXII's behind "Bearer ", MISP's as the bare key.
  EXPECT_EQ(*requests[2].header("Authorization"), "Bearer taxii-secret");
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].body, R"({"returnFormat":"json"})");
  EXPECT_EQ(*requests[3].header("Content-Type"), "application/json");
  EXPECT_EQ(*requests[3].header("Authorization"), "misp-secret");
  for (const auto& request : requests) EXPECT_EQ(request.header("User-Agent"), nullptr);

  const std::string state_text = read(state_path_);
  // Both credential values contain the word "secret", so one search shows that neither reached the
  // state file.
  EXPECT_EQ(state_text.find("secret"), std::string::npos);
  EXPECT_EQ(state().entries.at("taxii").last_checked_at, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(state().entries.at("taxii").url,
            url("/taxii2/api/collections/c1/objects/?added_after=x"));

  std::vector<ino_t> inodes;
  for (const auto& file : expected_files) inodes.push_back(inode_of(output_dir_ / file.first));
  // Moves the clock on by 3600.5 seconds: 1767229200 less 1767225600 is 3600, plus half a second.
  // The fraction also shows that milliseconds appear in the state only when they are not zero.
  clock_.set(base::Timestamp{1767229200, 500000000});
  auto second = run();
  ASSERT_OK(second);
  for (std::size_t i = 0; i < 4; ++i) {
    // An unchanged source still gets a new check time in the state; only its output file is left
    // alone.
    EXPECT_FALSE((*second)[i].changed);
    EXPECT_EQ((*second)[i].sha256, (*first)[i].sha256);
    EXPECT_EQ(inode_of(output_dir_ / expected_files[i].first), inodes[i]);
    EXPECT_EQ(state().entries.at(ids[i]).last_checked_at, "2026-01-01T01:00:00.500+00:00");
  }
}

TEST_F(CollectionIntegrationTest, AFailureAtTheThirdSourceKeepsTheFirstTwo) {
  server_.route("GET", "/one", ScriptedReply(200, "[1]"));
  server_.route("GET", "/two", ScriptedReply(200, "[2]"));
  server_.route("GET", "/three", ScriptedReply(500, "oops"));
  // Would succeed if asked, so zero hits on it show that the run stopped at the third source.
  server_.route("GET", "/four", ScriptedReply(200, "[4]"));
  // The previous run's entry of an id no longer configured stays.
  write(state_path_, R"({"schema_version": 1, "entries": {"old": {"url": "u", "sha256": "s",
        "output": "o", "last_checked_at": "t"}}})");
  write_config({source("one", url("/one")), source("two", url("/two")),
                source("three", url("/three")), source("four", url("/four"))});
  EXPECT_EQ(ErrorText(run()),
            "Collection failed for source three: Collection source returned HTTP 500");
  EXPECT_EQ(read(output_dir_ / "one.json"), "[1]");
  EXPECT_EQ(read(output_dir_ / "two.json"), "[2]");
  EXPECT_FALSE(fs::exists(output_dir_ / "three.json"));
  auto entries = state().entries;
  // The entries for "one" and "two" were saved although the run failed, "old" was carried over,
  // and the failed source added none.
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries.count("one") && entries.count("two") && entries.count("old"));
  EXPECT_EQ(server_.hits("/four"), 0);
}

TEST_F(CollectionIntegrationTest, ARedirectIsRefusedAndNotFollowed) {
  for (int status : {301, 302}) {
    SCOPED_TRACE(status);
    server_.route("GET", "/moved", ScriptedReply(status, "", {{"Location", url("/target")}}));
    // Answers valid JSON, so a client that followed the redirect would report success instead of
    // the expected status error.
    server_.route("GET", "/target", ScriptedReply(200, "[]"));
    write_config({source("a", url("/moved"))});
    EXPECT_EQ(ErrorText(run()), "Collection failed for source a: Collection source returned HTTP " +
                                    std::to_string(status));
    EXPECT_EQ(server_.hits("/target"), 0);
  }
}

TEST_F(CollectionIntegrationTest, BodiesAreCappedAtTwentyMebibytes) {
  // 20 * 1024 * 1024 bytes. A body of exactly this size is accepted, and one byte more is refused.
  const std::size_t cap = 20971520;
  const std::string exact(cap, 'a');
  server_.route("GET", "/exact", ScriptedReply(200, exact));
  server_.route("GET", "/over", ScriptedReply(200, exact + "a"));
  // Sends no Content-Length, so the end of the body is marked by closing the connection. The
  // excess can then be found only by counting bytes as they arrive, not from a header.
  ScriptedReply undeclared(200, exact + "a");
  undeclared.add_content_length = false;
  undeclared.headers.push_back({"Connection", "close"});
  server_.route("GET", "/undeclared", undeclared);

  // CSV because a run of "a" is not JSON and would be refused for its content instead of its size.
  write_config({source("exact", url("/exact"), CollectionSourceKind::csv)});
  auto accepted = run();
  ASSERT_OK(accepted);
  EXPECT_EQ(fs::file_size(output_dir_ / "exact.csv"), cap);
  for (const char* path : {"/over", "/undeclared"}) {
    SCOPED_TRACE(path);
    write_config({source("over", url(path), CollectionSourceKind::csv)});
    EXPECT_EQ(ErrorText(run()),
              "Collection failed for source over: Remote collection exceeds 20 MiB");
    EXPECT_FALSE(fs::exists(output_dir_ / "over.csv"));
  }
}

TEST_F(CollectionIntegrationTest, ContentChecksHaveTheirMessages) {
  struct Case {
    const char* body;
    CollectionSourceKind kind;
    std::string expected;
  };
  const Case cases[] = {
      {"\xff", CollectionSourceKind::csv,
       "Collected evidence must be UTF-8: invalid UTF-8 sequence at byte 0"},
      {"", CollectionSourceKind::csv, ""},
      {"{\"a\":1,", CollectionSourceKind::json, "Source is not valid JSON"},
      {"[1", CollectionSourceKind::misp_rest_search, "Source is not valid JSON"},
      {"nope", CollectionSourceKind::stix_taxii21, "TAXII response is not JSON"},
      {R"({"objects":{}})", CollectionSourceKind::stix_taxii21,
       "TAXII 2.1 response must contain an objects array"},
      {"[]", CollectionSourceKind::stix_taxii21,
       "TAXII 2.1 response must contain an objects array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Routed under both methods because the MISP kind posts its query while the others use GET.
    server_.route("GET", "/body", ScriptedReply(200, c.body));
    server_.route("POST", "/body", ScriptedReply(200, c.body));
    write_config({source("a", url("/body"), c.kind)});
    auto result = run();
    if (c.expected.empty()) {
      EXPECT_OK(result);
    } else {
      // Parser causes are the JSON reader's own; the message before them is what counts.
      std::string text = ErrorText(result);
      const std::string prefix = "Collection failed for source a: " + c.expected;
      EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
      // After the expected text the message must end or go on with a colon and the parser's cause,
      // so a different message that merely starts the same way fails.
      EXPECT_TRUE(text.size() == prefix.size() || text[prefix.size()] == ':') << text;
    }
  }
  // Kept out of the table because its body is a C string, which would end at the NUL and leave
  // just "a". The explicit length of 3 keeps all the bytes.
  ScriptedReply nul(200, std::string("a\0b", 3));
  server_.route("GET", "/nul", nul);
  write_config({source("a", url("/nul"), CollectionSourceKind::csv)});
  EXPECT_EQ(ErrorText(run()), "Collection failed for source a: Remote evidence contains NUL bytes");
}

TEST_F(CollectionIntegrationTest, CredentialsComeOnlyFromTheirVariable) {
  server_.route("GET", "/x", ScriptedReply(200, "[]"));
  // Both sources use the same URL, so a single hit shows that the first was fetched and the second
  // sent nothing without its credential.
  write_config({source("first", url("/x")),
                source("a", url("/x"), CollectionSourceKind::json, "TALLYPORT_KEY")});
  EXPECT_EQ(ErrorText(run()),
            "Collection failed for source a: Missing collection credential environment variable "
            "TALLYPORT_KEY: environment variable not found");
  // The unset variable fails only at its own source, after the one before it was written.
  EXPECT_TRUE(fs::exists(output_dir_ / "first.json"));
  EXPECT_EQ(server_.hits("/x"), 1);
  // A line break inside a credential would end the Authorization header early. The hit count is
  // checked before this loop because each further run fetches the first source again.
  for (const char* bad : {"", "line\nfeed", "carriage\rreturn"}) {
    environment_["TALLYPORT_KEY"] = bad;
    EXPECT_EQ(ErrorText(run()), "Collection failed for source a: Invalid collection credential");
  }
  // The byte 0xFF cannot occur in UTF-8. The variable is set, yet the failure is worded as a
  // missing one, with the encoding as its cause.
  environment_["TALLYPORT_KEY"] = "\xff";
  EXPECT_EQ(ErrorText(run()),
            "Collection failed for source a: Missing collection credential environment variable "
            "TALLYPORT_KEY: environment variable was not valid Unicode");
}

TEST_F(CollectionIntegrationTest, NamesResolvingToNonPublicAddressesAreNeverContacted) {
  server_.route("GET", "/x", ScriptedReply(200, "[]"));
  write_config({source("a", url("/x"))});
  // One loopback and one private address. The host name itself passes validation, so the refusal
  // has to come from what it resolves to.
  for (const char* address : {"127.0.0.1", "10.0.0.1"}) {
    SCOPED_TRACE(address);
    FixedResolver resolver(address);
    CollectionSettings s = settings();
    // Replaces the fixture's direct pin with the real resolving one. The resolver is captured by
    // reference and lives until the end of this round, after the run has returned.
    s.pin_host = [&resolver](const std::string& host) {
      return pin_public_host(host, 443, resolver);
    };
    EXPECT_EQ(ErrorText(run_collection(config_path_, output_dir_, state_path_, s)),
              "Collection failed for source a: Collection host must be a public DNS name, not a "
              "private or loopback IP");
  }
  // Counts connections, not requests, so even a handshake without a request would show.
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(CollectionIntegrationTest, OutputsThatAreLinksOrOverlapsAreHandledSafely) {
  server_.route("GET", "/x", ScriptedReply(200, "[\"new\"]"));
  write_config({source("a", url("/x"))});
  fs::create_directories(output_dir_);
  const fs::path output = output_dir_ / "a.json";
  const fs::path elsewhere = dir_.path() / "elsewhere.json";

  write(elsewhere, "[\"old\"]");
  // The link leads to an existing file. The run must refuse it and leave the target's old content
  // untouched, not write through the link.
  fs::create_symlink(elsewhere, output);
  EXPECT_EQ(ErrorText(run()), "Collection destination is unsafe or too large");
  EXPECT_EQ(read(elsewhere), "[\"old\"]");

  fs::remove(output);
  // A dangling link is treated as a missing output: the link itself is replaced by a regular file,
  // and its target is not created.
  fs::create_symlink(dir_.path() / "missing.json", output);
  ASSERT_OK(run());
  EXPECT_FALSE(fs::is_symlink(output));
  EXPECT_EQ(read(output), "[\"new\"]");
  EXPECT_FALSE(fs::exists(dir_.path() / "missing.json"));

  fs::remove(output);
  fs::create_directory(output);
  EXPECT_EQ(ErrorText(run()), "Collection destination is unsafe or too large");
  fs::remove(output);

  // The state named by another spelling of the output's path.
  fs::path spelled_state = output_dir_ / "." / "a.json";
  // The directory was just removed, so nothing exists at this path. The overlap therefore has to
  // be found by comparing normalised paths, not the identity of existing files.
  EXPECT_EQ(ErrorText(run_collection(config_path_, output_dir_, spelled_state, settings())),
            "Collection output overlaps a configuration or state file");
}

TEST_F(CollectionIntegrationTest, StatePathsAreCheckedBeforeAnythingIsWritten) {
  write_config({source("a", url("/x"))});
  // The same file under two spellings.
  EXPECT_EQ(ErrorText(run_collection(config_path_, output_dir_, dir_.path() / "." / "config.json",
                                     settings())),
            "Configuration and state paths must differ");
  // "out" does not exist yet, so the system could not resolve "out/..", and asking it for the
  // file's identity would fail. The path has to be normalised as text to be recognised as the
  // configuration.
  EXPECT_EQ(ErrorText(run_collection(config_path_, output_dir_,
                                     dir_.path() / "out" / ".." / "config.json", settings())),
            "Configuration and state paths must differ");
  // A symbolic or hard link to the configuration is the configuration.
  fs::create_symlink(config_path_, dir_.path() / "state-link.json");
  // A hard link has a path of its own with nothing to resolve, so only the file's identity, its
  // device and inode, gives it away.
  fs::create_hard_link(config_path_, dir_.path() / "state-hard.json");
  for (const char* state : {"state-link.json", "state-hard.json"}) {
    EXPECT_EQ(ErrorText(run_collection(config_path_, output_dir_, dir_.path() / state, settings())),
              "Configuration and state paths must differ")
        << state;
  }
  // The path checks come before the output directory is created, so a refused run leaves no trace
  // of it.
  EXPECT_FALSE(fs::exists(output_dir_));

  write(state_path_, R"({"schema_version": 2, "entries": {}})");
  EXPECT_EQ(ErrorText(run()), "Unsupported collection state schema");

  // A state that exists but cannot be read ends the run and stays as it is.
  fs::remove(state_path_);
  // A directory in the state's place exists but cannot be read as a file. Treating that as "no
  // state yet" would let the run go on and lose the earlier entries.
  fs::create_directory(state_path_);
  // Compares the 5 characters of "Open " and the path; the system's own reason after them is left
  // out.
  EXPECT_EQ(ErrorText(run()).substr(0, 5 + state_path_.string().size()),
            "Open " + state_path_.string());
  EXPECT_TRUE(fs::is_directory(state_path_));
  // Covers the whole test: the paths and the state are checked before the first source is
  // contacted.
  EXPECT_EQ(server_.connections(), 0);
}

}  // namespace
}  // namespace tallyport::collection
