/*
 * Tests the graph built from stored workflows: its nodes, edges, counts and limits. Most tests
 * write workflow rows with hand-made run JSON through stored(), ask for the answer through
 * graph(), and read it with labels(), node() and counts(). Indicator ids are digests of kind and
 * value, so the same indicator written into two workflows meets in one node. The tests that expect
 * an error call the builder directly, because graph() throws. The last two parts compare the node
 * and edge records with their JSON forms and follow an approval from a real decision to the graph.
 */
#include "server/collaboration/graph.h"

#include <cstdio>
#include <set>
#include <type_traits>

#include "base/digest.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/text.h"
#include "model/json_record.h"
#include "server/collaboration/graph_builder.h"
#include "server/workflows/decision_approvals.h"
#include "server/workflows/team_workflow_fixture.h"

namespace tallyport::server {
namespace {

using Json = base::json::Value;
using testing::TeamWorkflowTest;

struct Seen {
  std::string source = "intake.csv";
  std::string location = "line 2";
  std::string raw = "raw";
  std::string context = "context";
};

std::string json_text(std::string_view text) { return base::json::quote(text); }

std::string sha_of(std::string_view text) { return base::sha256_hex(text); }

// Any 64 lower-case hex digits serve as an id here.
std::string indicator_id(std::string_view kind, std::string_view value) {
  // The id depends on nothing but kind and value, which is what makes an indicator of two
  // workflows the same one.
  return sha_of(std::string(kind) + ":" + std::string(value));
}

// One indicator as a stored run holds it; the members the graph does not read are there too.
std::string indicator_json(std::string_view kind, std::string_view value,
                           std::string_view state = "needs_review",
                           const std::vector<Seen>& seen = {}) {
  std::string out = R"({"id":)" + json_text(indicator_id(kind, value)) + R"(,"kind":)" +
                    json_text(kind) + R"(,"value":)" + json_text(value) + R"(,"observations":[)";
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i > 0) out += ',';
    // The source digest is taken from the source's name, so sightings with equal names belong to
    // one source within a workflow, and a test can work out the digest from the name.
    out += R"({"source_id":"s","source_name":)" + json_text(seen[i].source) +
           R"(,"source_sha256":)" + json_text(sha_of(seen[i].source)) + R"(,"location":)" +
           json_text(seen[i].location) + R"(,"raw":)" + json_text(seen[i].raw) + R"(,"context":)" +
           json_text(seen[i].context) + "}";
  }
  out += R"(],"findings":[{"rule":"x"}],"decision":{"state":)" + json_text(state) +
         R"(,"reason":"why","updated_at":"2026-03-01T12:00:00+00:00","context_fingerprint":"f"}})";
  return out;
}

std::string run_json(const std::vector<std::string>& indicators) {
  // An empty list gives a run that reads well and holds no indicators, which differs from a
  // workflow without a run.
  std::string out = R"({"schema_version":1,"review":{"sources":[{"content":"a,b\n"}],)"
                    R"("indicators":[)";
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    if (i > 0) out += ',';
    out += indicators[i];
  }
  return out + R"(],"issues":[]},"lifecycle":{}})";
}

class GraphTest : public TeamWorkflowTest {
 protected:
  // Removes the workflow rows the base setup leaves, since the tests compare exact counts over the
  // whole table.
  void SetUp() override {
    TeamWorkflowTest::SetUp();
    ASSERT_OK(db().execute("DELETE FROM workflows"));
  }

  // The name column receives the bare id, while the configuration holds "Name " and the id. The
  // tests expect the second form as the label, so it is the configuration that names a workflow
  // node. The scan takes workflows by updated_at, and short dates are enough for that order.
  void stored(const std::string& id, const std::optional<std::string>& run,
              const std::string& actors = "{}", const std::string& updated_at = "2026-03-01",
              std::int64_t revision = 3) {
    auto insert = db().prepare(
        "INSERT INTO workflows(id,name,revision,config_json,run_json,actors_json,updated_at) "
        "VALUES(?1,?1,?2,?3,?4,?5,?6)");
    ASSERT_OK(insert);
    ASSERT_OK(insert->bind_all(id, revision,
                               R"({"id":)" + json_text(id) + R"(,"name":)" +
                                   json_text("Name " + id) + R"(,"profile":{"warning_lists":[]}})",
                               run, actors, updated_at));
    ASSERT_OK(insert->run());
  }

  // Throws with the error body when the builder refuses, so that callers can read the answer
  // without checking it first.
  Json graph(std::optional<std::string> workflow = std::nullopt,
             std::optional<std::string> q = std::nullopt,
             std::optional<std::uint64_t> limit = std::nullopt) {
    api::GraphQuery query;
    query.workflow_id = std::move(workflow);
    query.q = std::move(q);
    query.limit = limit;
    auto answer = build_graph_response(db(), query, clock_, tallyport::testing::test_executor());
    if (!answer) throw std::runtime_error(answer.error().body());
    return std::move(*answer);
  }

  // The labels of the nodes of `kind`, sorted.
  static std::string labels(const Json& answer, std::string_view kind) {
    // A multiset keeps repeated labels, so two sources named a.csv in two workflows show up as
    // "a.csv a.csv".
    std::multiset<std::string> found;
    for (const Json& item : answer.find("nodes")->as_array()) {
      if (item.find("kind")->as_string() == kind) found.insert(item.find("label")->as_string());
    }
    std::string out;
    for (const std::string& label : found) out += (out.empty() ? "" : " ") + label;
    return out;
  }

  // The result points into the answer, which has to outlive it. A missing node throws, and the
  // scan test uses that to show that a workflow was left out.
  static const Json& node(const Json& answer, const std::string& id) {
    for (const Json& item : answer.find("nodes")->as_array()) {
      if (item.find("id")->as_string() == id) return item;
    }
    throw std::runtime_error("no node " + id);
  }

  // Joins counts, truncation and the overall flag into one text, so that a single comparison
  // covers the totals and whether anything was left out.
  static std::string counts(const Json& answer) {
    return base::json::to_compact(*answer.find("counts")) + " " +
           base::json::to_compact(*answer.find("truncation")) + " " +
           (answer.find("truncated")->as_bool() ? "truncated" : "whole");
  }
};

// An indicator in two workflows that decided it differently, a URL whose host both share, and
// the reviewers: one member row, one that no longer exists.
TEST_F(GraphTest, AnIndicatorOfTwoWorkflowsIsOneMixedNode) {
  const std::string url = "https://Files.Example.org/a.exe";
  const std::string url_id = indicator_id("url", url);
  // b.csv is seen twice and a.csv once, and beta adds one more sighting of a.csv, which makes the
  // occurrence count of 4. The states keep and exclude differ, hence the mixed node.
  stored("alpha",
         run_json({indicator_json("url", url, "keep",
                                  {{"b.csv"}, {"a.csv", "line 9"}, {"b.csv", "line 3"}})}),
         R"({")" + url_id + R"(":"u-rita"})", "2026-03-02");
  stored("beta", run_json({indicator_json("url", url, "exclude", {{"a.csv"}})}),
         R"({")" + url_id + R"(":"u-gone"})", "2026-03-01");
  const Json answer = graph();

  const Json& ioc = node(answer, "ioc:" + url_id);
  EXPECT_EQ(ioc.find("state")->as_string(), "mixed");
  const Json& details = *ioc.find("details");
  EXPECT_EQ(base::json::to_compact(*details.find("workflow_ids")), R"(["alpha","beta"])");
  EXPECT_EQ(details.find("occurrence_count")->as_u64(), 4u);
  const auto& decisions = details.find("decisions")->as_array();
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(base::json::to_compact(decisions[0]),
            R"({"actor_id":"u-rita","actor_name":"Rita","reason":"why","state":"keep",)"
            R"("updated_at":"2026-03-01T12:00:00+00:00","verified_at":null,"verifier_id":null,)"
            R"("verifier_name":null,"workflow_id":"alpha"})");
  // The reviewer without a user row keeps the id in the decision but has no name, and gets neither
  // a member node nor a reviewed_by edge.
  EXPECT_EQ(decisions[1].find("actor_id")->as_string(), "u-gone");
  EXPECT_TRUE(decisions[1].find("actor_name")->is_null());

  // One host for both, reached by an edge of each workflow; sources are per workflow.
  EXPECT_EQ(labels(answer, "host"), "files.example.org");
  EXPECT_EQ(labels(answer, "source"), "a.csv a.csv b.csv");
  EXPECT_EQ(labels(answer, "member"), "Rita");
  const std::string host_id = "host:" + sha_of("files.example.org");
  std::multiset<std::string> kinds;
  for (const Json& edge : answer.find("edges")->as_array()) {
    kinds.insert(edge.find("kind")->as_string());
    const std::string wf = edge.find("workflow_id")->as_string();
    // An edge id is the digest of workflow, source, kind and target with a zero byte between them.
    // The separator is built as a one-character string because a "\0" literal would be read as an
    // empty one.
    const std::string text = wf + std::string(1, '\0') + edge.find("source")->as_string() +
                             std::string(1, '\0') + edge.find("kind")->as_string() +
                             std::string(1, '\0') + edge.find("target")->as_string();
    EXPECT_EQ(edge.find("id")->as_string(), sha_of(text));
    if (edge.find("kind")->as_string() == "url_host") {
      EXPECT_EQ(edge.find("target")->as_string(), host_id);
      EXPECT_EQ(base::json::to_compact(*edge.find("evidence")),
                R"({"component":"files.example.org","derived":true,"source_value":)" +
                    json_text(url) + "}");
    }
    // The two sightings in b.csv share one edge, which lists both in its evidence.
    if (edge.find("kind")->as_string() == "observed_in" && wf == "alpha" &&
        edge.find("evidence")->find("source_name")->as_string() == "b.csv") {
      EXPECT_EQ(base::json::to_compact(*edge.find("evidence")),
                R"({"occurrence_count":2,"occurrences":[{"context":"context","location":)"
                R"("line 2","raw":"raw"},{"context":"context","location":"line 3","raw":"raw"}],)"
                R"("source_name":"b.csv","source_sha256":")" +
                    sha_of("b.csv") + R"("})");
    }
  }
  EXPECT_EQ(kinds.count("in_workflow"), 2u);
  EXPECT_EQ(kinds.count("url_host"), 2u);
  EXPECT_EQ(kinds.count("observed_in"), 3u);
  EXPECT_EQ(kinds.count("source_of"), 3u);
  EXPECT_EQ(kinds.count("reviewed_by"), 1u);
  // The workflow id is part of the source's id, so a.csv of alpha and a.csv of beta stay separate
  // nodes although name and digest agree.
  const std::string source_id =
      "source:" + sha_of(std::string("alpha") + '\0' + "a.csv" + '\0' + sha_of("a.csv"));
  EXPECT_EQ(base::json::to_compact(node(answer, source_id)),
            R"({"details":{"name":"a.csv","sha256":")" + sha_of("a.csv") + R"("},"id":")" +
                source_id +
                R"(","indicator_id":null,"indicator_kind":null,"kind":"source","label":"a.csv",)"
                R"("state":null,"workflow_id":"alpha"})");
  EXPECT_EQ(base::json::to_compact(*node(answer, "workflow:alpha").find("details")),
            R"({"indicator_count":1,"revision":3})");
  // The 11 edges are the kinds counted above: 2, 2, 3, 3 and 1. The 8 nodes are one IOC, two
  // workflows, three sources, one member and one host.
  EXPECT_EQ(counts(answer),
            R"({"edges":11,"matched_iocs":1,"nodes":8,"scanned_workflows":2,"shown_iocs":1} )"
            R"({"omitted_edges":0,"omitted_iocs":0,"response_bytes_limited":false,)"
            R"("workflows_not_scanned":0} whole)");
  EXPECT_EQ(answer.find("notice")->as_string(), kGraphNotice);
  EXPECT_EQ(answer.find("generated_at")->as_string(), base::now_rfc3339(clock_));
}

TEST_F(GraphTest, HostsComeFromUrlsAndEmailAddresses) {
  struct Case {
    std::string kind, value, host;
  } cases[] = {
      {"url", "https://EXAMPLE.com:8443/x", "example.com"},
      {"url", "http://[2001:DB8::1]/", "[2001:db8::1]"},
      {"url", "foo://Opaque.Host/x", "opaque.host"},
      {"url", "mailto:someone", ""},
      {"url", "http://exa mple.com/", ""},
      {"email", "a@b@Mail.Example", "mail.example"},
      {"email", "someone@", ""},
      {"email", "no-at-sign", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Clears the row of the previous case, as each one is stored under the same id and its host
    // would appear in the answer too.
    ASSERT_OK(db().execute("DELETE FROM workflows"));
    stored("w", run_json({indicator_json(c.kind, c.value)}));
    const Json answer = graph();
    EXPECT_EQ(labels(answer, "host"), c.host);
    if (!c.host.empty()) {
      // The host is taken from the indicator's value and not seen in a source, so it is marked as
      // derived and not observed; the derivation tells a URL from an email address.
      EXPECT_EQ(base::json::to_compact(*node(answer, "host:" + sha_of(c.host)).find("details")),
                R"({"derivation":")" + std::string(c.kind == "url" ? "url_host" : "email_domain") +
                    R"(","derived":true,"observed":false,"value":)" + json_text(c.host) + "}");
    }
  }
}

// Offer order decides: IOC, workflow, sources by name then digest, reviewer, host.
TEST_F(GraphTest, TheNodeLimitKeepsWhatWasOfferedFirst) {
  std::vector<std::string> first;
  std::string actors = "{";
  for (int i = 0; i < 10; ++i) {
    const std::string url = "https://h" + std::to_string(i) + ".example/";
    // s2.csv is listed before s1.csv, while sources are offered by name, so the order of the
    // sightings does not decide which source gets a place.
    first.push_back(indicator_json("url", url, "keep", {{"s2.csv"}, {"s1.csv"}}));
    actors += (i > 0 ? "," : "") + json_text(indicator_id("url", url)) + R"(:"u-rob")";
  }
  actors += "}";
  // The later date makes the scan take this workflow before b. With the dates swapped, b's nodes
  // would be offered first and other nodes would be dropped.
  stored("a", run_json(first), actors, "2026-03-02");
  stored("b",
         run_json({indicator_json("url", "https://h9.example/", "keep", {{"s9.csv"}}),
                   indicator_json("domain", "late.example")}),
         "{}", "2026-03-01");
  // A limit of 10 is raised to the smallest one allowed, 25, which is the number of nodes the
  // answer holds.
  const Json answer = graph(std::nullopt, std::nullopt, 10);
  // The first indicator brings its IOC node, the workflow, s1, s2, Rob and its host (6 nodes),
  // each later one its IOC node and host: 24. Then b's workflow node is the 25th: the indicator
  // shown by a gains b's details and edges, b's source is refused with its two edges, and the
  // new indicator is refused at once.
  EXPECT_EQ(labels(answer, "workflow"), "Name a Name b");
  EXPECT_EQ(labels(answer, "source"), "s1.csv s2.csv");
  EXPECT_EQ(labels(answer, "member"), "Rob");
  const Json& shared = node(answer, "ioc:" + indicator_id("url", "https://h9.example/"));
  EXPECT_EQ(base::json::to_compact(*shared.find("details")->find("workflow_ids")), R"(["a","b"])");
  // a: 7 edges for the first indicator (the two source_of edges are shared), 5 for each later
  // one; b: in_workflow and url_host.
  EXPECT_EQ(counts(answer),
            R"({"edges":54,"matched_iocs":11,"nodes":25,"scanned_workflows":2,"shown_iocs":10} )"
            R"({"omitted_edges":2,"omitted_iocs":1,"response_bytes_limited":false,)"
            R"("workflows_not_scanned":0} truncated)");
}

// Each round removes a fifth of the shown indicators, greatest node ids first, then the edges
// and other nodes that only they held, and measures again.
TEST_F(GraphTest, ALargeAnswerIsCutInTwoRounds) {
  std::vector<std::string> items;
  std::vector<std::string> ids;
  for (int i = 0; i < 240; ++i) {
    // The number makes each value unique, and the long run of letters makes the answer exceed its
    // size bound with few indicators.
    std::string value = std::string(34000, 'a') + std::to_string(i) + ".example";
    ids.push_back(indicator_id("domain", value));
    items.push_back(
        indicator_json("domain", value, "keep", {{"own-" + std::to_string(i) + ".csv"}}));
  }
  stored("big", run_json(items));
  // One workflow, 240 indicators and 240 sources make 481 nodes, which fit under 500. What is cut
  // is therefore cut for size and not by the node limit.
  const Json answer = graph(std::nullopt, std::nullopt, 500);
  // 240 IOC nodes of over 34 KB each: 48 removed leave more than 6.5 MB, 38 more about 5.4 MB.
  // Each removal takes the IOC's in_workflow and observed_in edges; its source keeps its
  // source_of edge, so it stays.
  EXPECT_EQ(counts(answer),
            R"({"edges":548,"matched_iocs":240,"nodes":395,"scanned_workflows":1,)"
            R"("shown_iocs":154} {"omitted_edges":172,"omitted_iocs":86,)"
            R"("response_bytes_limited":true,"workflows_not_scanned":0} truncated)");
  // Node ids are these ids behind a common prefix, so both sort alike. A fifth of 240 is 48 and a
  // fifth of the remaining 192 is 38 rounded down, which leaves the 154 smallest.
  std::sort(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    bool present = false;
    for (const Json& item : answer.find("nodes")->as_array()) {
      present = present || item.find("id")->as_string() == "ioc:" + ids[i];
    }
    EXPECT_EQ(present, i < 154) << i;
  }
  // Measures nodes and edges in compact form, the two lists that the bound is checked against
  // here.
  std::string lists =
      base::json::to_compact(*answer.find("nodes")) + base::json::to_compact(*answer.find("edges"));
  EXPECT_LT(lists.size(), kGraphAnswerBound);
}

TEST_F(GraphTest, SearchLooksAtValueIdAndKindOnly) {
  const std::string domain = "Straße.Example";
  stored("w", run_json({indicator_json("domain", domain, "keep", {{"needle.csv"}}),
                        indicator_json("ipv4", "203.0.113.9")}));
  // This workflow has no run and so no indicator a search could match; it shows what happens to
  // workflows that contribute none.
  stored("empty", std::nullopt, "{}", "2026-01-01");
  const std::string domain_id = indicator_id("domain", domain);
  // The search text is trimmed and compared without regard to case, but ß is not treated as ss, so
  // STRASSE finds nothing. A part of the id or the kind is enough for a match. The source name
  // needle.csv is not searched, and blank text counts as no search.
  struct Case {
    std::optional<std::string> q;
    std::string iocs;
  } cases[] = {
      {std::nullopt, "203.0.113.9 Straße.Example"},
      {"  STRASSE  ", ""},
      {" STRAßE.", "Straße.Example"},
      {domain_id.substr(10, 12), "Straße.Example"},
      {"IPV4", "203.0.113.9"},
      {"needle", ""},
      {"   ", "203.0.113.9 Straße.Example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q.value_or("(none)"));
    const Json answer = graph(std::nullopt, c.q);
    EXPECT_EQ(labels(answer, "ioc"), c.iocs);
    // Without a search the workflow that has no run is drawn alone; a search leaves it out.
    const bool searching = c.q && !base::trim(*c.q).empty();
    EXPECT_EQ(labels(answer, "workflow").find("Name empty") != std::string::npos, !searching);
    // The workflow left out of the picture still counts as scanned, because it was looked at.
    EXPECT_EQ(answer.find("counts")->find("scanned_workflows")->as_u64(), 2u);
  }
  // A search without a match in a chosen workflow gives an empty graph and not an error, and the
  // answer still names the workflow's revision.
  const Json none = graph(std::string("w"), std::string("nothing"));
  EXPECT_TRUE(none.find("nodes")->as_array().empty());
  EXPECT_EQ(none.find("workflow_revision")->as_u64(), 3u);
}

TEST_F(GraphTest, TheNodeLimitIsClamped) {
  std::vector<std::string> items;
  // 600 indicators exceed the largest limit, so the number of nodes equals the limit in force.
  for (int i = 0; i < 600; ++i) {
    items.push_back(indicator_json("domain", "n" + std::to_string(i) + ".example"));
  }
  stored("w", run_json(items));
  // Limits below 25 are raised to 25, those above 500 are lowered to 500, and an unset limit means
  // 250. A value in between, such as 300, is used as it is.
  const struct {
    std::optional<std::uint64_t> limit;
    std::size_t nodes;
  } cases[] = {{10, 25}, {10000, 500}, {std::nullopt, 250}, {300, 300}};
  for (const auto& c : cases) {
    EXPECT_EQ(graph(std::nullopt, std::nullopt, c.limit).find("nodes")->as_array().size(), c.nodes);
  }
}

TEST_F(GraphTest, TheScanTakesFiftyWorkflowsWithinItsBudget) {
  // No workflow at all.
  Json answer = graph();
  EXPECT_TRUE(answer.find("nodes")->as_array().empty());
  EXPECT_TRUE(answer.find("edges")->as_array().empty());
  EXPECT_EQ(counts(answer),
            R"({"edges":0,"matched_iocs":0,"nodes":0,"scanned_workflows":0,"shown_iocs":0} )"
            R"({"omitted_edges":0,"omitted_iocs":0,"response_bytes_limited":false,)"
            R"("workflows_not_scanned":0} whole)");
  EXPECT_TRUE(answer.find("workflow_id")->is_null());
  EXPECT_TRUE(answer.find("workflow_revision")->is_null());

  // The newest is over the budget and skipped; the one after it still fits.
  const std::string padding(64 << 20, 'x');
  stored("huge", R"({"pad":")" + padding + R"(","review":{"indicators":[]}})", "{}", "2026-09");
  stored("small", run_json({}), "{}", "2026-08");
  answer = graph();
  EXPECT_EQ(labels(answer, "workflow"), "Name small");
  EXPECT_EQ(answer.find("truncation")->find("workflows_not_scanned")->as_u64(), 1u);
  // Asking for the large workflow by its id does not lift the budget: the answer is empty, counts
  // the workflow as not scanned and is marked truncated.
  answer = graph(std::string("huge"));
  EXPECT_EQ(counts(answer),
            R"({"edges":0,"matched_iocs":0,"nodes":0,"scanned_workflows":0,"shown_iocs":0} )"
            R"({"omitted_edges":0,"omitted_iocs":0,"response_bytes_limited":false,)"
            R"("workflows_not_scanned":1} truncated)");
  // The scan below expects exact numbers, and the two rows of this part would take places among
  // the fifty.
  ASSERT_OK(db().execute("DELETE FROM workflows"));

  // Sixty: the fifty most recently updated, ties in id order.
  for (int i = 0; i < 60; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "w%02d", i);
    // The first 20 have the later date and are all taken. The other 40 tie, so the remaining 30
    // places go to w20 up to w49, and w50 is the first left out.
    stored(id, std::nullopt, "{}", i < 20 ? "2026-02" : "2026-01");
  }
  answer = graph();
  EXPECT_EQ(answer.find("counts")->find("scanned_workflows")->as_u64(), 50u);
  EXPECT_EQ(answer.find("truncation")->find("workflows_not_scanned")->as_u64(), 10u);
  EXPECT_EQ(node(answer, "workflow:w49").find("label")->as_string(), "Name w49");
  EXPECT_THROW(node(answer, "workflow:w50"), std::runtime_error);

  // An unknown workflow is an error, unlike one that exists but is too large to scan.
  api::GraphQuery unknown;
  unknown.workflow_id = "nope";
  EXPECT_EQ(build_graph_response(db(), unknown, clock_, tallyport::testing::test_executor())
                .error()
                .status,
            404);
}

TEST_F(GraphTest, StoredTextThatDoesNotReadEndsTheRequest) {
  // The three texts fail at different depths: an indicator that cannot be read, a review without
  // its list of indicators, and text that is not complete JSON.
  for (const std::string& run :
       {std::string(R"({"review":{"indicators":[{"id":"a","kind":"fqdn","value":"x",)"
                    R"("decision":{"state":"keep"}}]}})"),
        std::string(R"({"review":{}})"), std::string("{")}) {
    ASSERT_OK(db().execute("DELETE FROM workflows"));
    stored("w", run);
    // The query names no workflow, so one row that cannot be read fails the graph of the whole
    // team and is not skipped.
    api::GraphQuery query;
    EXPECT_EQ(
        build_graph_response(db(), query, clock_, tallyport::testing::test_executor()).error(),
        api::ApiError::internal());
  }
}

TEST_F(GraphTest, TextsAreCutAtTheirCharacterCounts) {
  const std::string exact(240, 'r');
  // Text of exactly the limit stays as it is. One character more is cut to the limit and gets the
  // ellipsis on top, so the result has 241 characters. The limit counts characters: two of é take
  // four bytes.
  EXPECT_EQ(truncate_with_ellipsis(exact, 240), exact);
  EXPECT_EQ(truncate_with_ellipsis(exact + "é", 240), exact + "\u2026");
  EXPECT_EQ(truncate_with_ellipsis("ééé", 2), "éé\u2026");
  EXPECT_EQ(truncate_with_ellipsis("", 0), "");

  // Labels are never cut, occurrences hold at most 20 objects.
  const std::string label(5000, 'v');
  // The raw text is one over its limit of 240 and the context is over its limit of 320, so both
  // must end in an ellipsis. There are 25 sightings against 20 places.
  std::vector<Seen> seen(25, Seen{"s.csv", "l", std::string(241, 'r'), std::string(400, 'c')});
  stored("w", run_json({indicator_json("domain", label, "keep", seen)}));
  const Json answer = graph();
  const Json& ioc = node(answer, "ioc:" + indicator_id("domain", label));
  EXPECT_EQ(ioc.find("label")->as_string(), label);
  const auto& occurrences = ioc.find("details")->find("occurrences")->as_array();
  ASSERT_EQ(occurrences.size(), 20u);
  EXPECT_EQ(occurrences[0].find("raw")->as_string(), std::string(240, 'r') + "\u2026");
  EXPECT_EQ(occurrences[0].find("context")->as_string(), std::string(320, 'c') + "\u2026");
  // The count covers all 25 sightings, including the five that are not listed.
  EXPECT_EQ(ioc.find("details")->find("occurrence_count")->as_u64(), 25u);
}

// A record with every member set to a value of its own through the record's field list, so
// that a member the record gains is set too.
template <typename Record>
Record every_member_set() {
  // Text members receive their own key as value, so two members swapped on the way would show in
  // the comparison. JSON members receive an object with that key. A member of a type that takes
  // neither assignment stops the build here.
  Record record{};
  Record::fields(record, [](model::Field field, auto& member) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, Json>) {
      member = Json::Object{{std::string(field.key), Json(1)}};
    } else {
      member = std::string(field.key);
    }
  });
  return record;
}

// The answer's form of a node and an edge (keys in byte order), the compact text that measures
// it (declared order) and the record a client reads it into are one: a member the record gains
// and the server does not write fails here.
TEST(GraphRecordTest, TheServersNodesAndEdgesReadBackAsTheRecordsTheyAre) {
  const auto compact = [](const auto& write, const auto& record) {
    std::string out;
    base::json::JsonWriter w(out, base::json::JsonWriter::Style::compact);
    write(w, record);
    // Text that does not parse comes back as a JSON string holding it, so the comparison fails and
    // prints the text instead of throwing.
    auto value = base::json::parse_json_value(out);
    return value ? std::move(*value) : Json("(not JSON) " + out);
  };
  // The first node has all its members set; the second leaves four of them unset, which covers how
  // absent values are written and read.
  const GraphNode nodes[] = {
      every_member_set<GraphNode>(),
      {"member:2", "member", "Ann", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       Json::Object{{"role", "viewer"}}},
  };
  for (const GraphNode& node : nodes) {
    SCOPED_TRACE(node.id);
    EXPECT_EQ(compact(write_graph_node, node), graph_node_value(node));
    auto read = model::read_json_value<GraphNode>(graph_node_value(node));
    ASSERT_OK(read);
    // Both records are turned into compact text, which compares their members in one step.
    EXPECT_EQ(model::to_value_compact(*read), model::to_value_compact(node));
  }
  const GraphEdge edge = every_member_set<GraphEdge>();
  EXPECT_EQ(compact(write_graph_edge, edge), graph_edge_value(edge));
  auto read = model::read_json_value<GraphEdge>(graph_edge_value(edge));
  ASSERT_OK(read);
  EXPECT_EQ(model::to_value_compact(*read), model::to_value_compact(edge));
}

// Approvals that still count come from the whole stored run; a revoked verifier stays a member.
class GraphApprovalTest : public TeamWorkflowTest {};

// Runs the real steps in order: prepare a run, let Rita decide, save, approve as Pia, and only
// then revoke Pia's access.
TEST_F(GraphApprovalTest, AVerifiedDecisionNamesItsVerifier) {
  SharedWorkflow workflow = load();
  workflow.replace_run(testing::prepared_run());
  const std::vector<std::string> ids = testing::indicator_ids(*workflow.run());
  testing::decide(workflow, {ids[0]}, model::DecisionState::keep, "confirmed", rita_);
  save(workflow, rita_, api::AuditAction::review_decide);
  // The workflow is loaded again so that the fingerprints come from the saved state, the same
  // state the graph reads.
  SharedWorkflow saved = load();
  auto fingerprints = decision_fingerprints(saved);
  ASSERT_OK(fingerprints);
  const DecisionFingerprint& fingerprint = (*fingerprints)->at(ids[0]);
  // The approval is recorded against the hash of this decision and its author. The verified_by
  // edge below carries the same hash as evidence.
  ASSERT_OK(record_decision_approval(db(), "wf", ids[0], fingerprint.decision_hash,
                                     fingerprint.author_id, pia_, clock_));
  // Revoking sets a time and leaves the user row in place, so Pia can still be named, unlike a
  // reviewer whose row is gone.
  ASSERT_OK(
      db().execute("UPDATE users SET revoked_at='2026-02-01T00:00:00+00:00' WHERE id='u-pia'"));

  api::GraphQuery query;
  query.workflow_id = "wf";
  auto answer = build_graph_response(db(), query, clock_, tallyport::testing::test_executor());
  ASSERT_OK(answer);
  // Points into the answer, which stays alive to the end of the test.
  const Json* ioc = nullptr;
  for (const Json& item : answer->find("nodes")->as_array()) {
    if (item.find("id")->as_string() == "ioc:" + ids[0]) ioc = &item;
  }
  ASSERT_NE(ioc, nullptr);
  const Json& decision = ioc->find("details")->find("decisions")->as_array().at(0);
  EXPECT_EQ(decision.find("actor_name")->as_string(), "Rita");
  EXPECT_EQ(decision.find("verifier_name")->as_string(), "Pia");
  EXPECT_EQ(decision.find("verifier_id")->as_string(), "u-pia");
  // The checks in the loop run for verified_by edges alone, so the count makes sure that there was
  // exactly one.
  std::size_t verified = 0;
  for (const Json& edge : answer->find("edges")->as_array()) {
    if (edge.find("kind")->as_string() != "verified_by") continue;
    ++verified;
    EXPECT_EQ(edge.find("target")->as_string(), "member:u-pia");
    EXPECT_EQ(edge.find("label")->as_string(), "Verified by");
    EXPECT_EQ(edge.find("evidence")->find("decision_hash")->as_string(), fingerprint.decision_hash);
  }
  EXPECT_EQ(verified, 1u);
  for (const Json& item : answer->find("nodes")->as_array()) {
    if (item.find("id")->as_string() != "member:u-pia") continue;
    // The member's details carry the time of revocation, which is how a reader of the graph can
    // tell that this verifier has lost access.
    EXPECT_EQ(base::json::to_compact(*item.find("details")),
              R"({"revoked_at":"2026-02-01T00:00:00+00:00","role":"publisher","user_id":"u-pia"})");
  }
}

}  // namespace
}  // namespace tallyport::server
