/*
 * Checks how graph documents, with their nodes and edges, are read from JSON objects or positional
 * arrays. Most cases parse the text into a Value first and then convert it, while the last test
 * reads a Node directly from text to cover what only that route reports. Object members that have
 * a default may be left out, but in arrays a position can be dropped only if it has a default of
 * its own. Unknown object members are skipped rather than refused.
 */
#include "model/graph.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallyport::model::graph {
namespace {

using base::json::Value;

// Fails the running test through EXPECT, since ASSERT needs a void function, and returns a default
// Value so the caller still has something to convert.
Value parse_value(std::string_view text) {
  JsonReader r(text);
  auto v = r.read_value();
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : Value();
}

// Covers an empty object, a filled one that mixes object and array records, and a purely
// positional document.
TEST(GraphRecordsTest, ReadsDocumentsWithDefaults) {
  auto empty = read_json_value<Document>(parse_value("{}"));
  ASSERT_OK(empty);
  EXPECT_EQ(*empty, Document{});
  EXPECT_TRUE(empty->counts.is_null());
  EXPECT_FALSE(empty->workflow_revision.has_value());

  // The second node gives 7 of 8 positions, so details takes its default, and the first edge gives
  // 6 of 7. The third node fills the unused optional positions with null to reach details in the
  // last one. The kind "brand-new" is kept as plain text, and the unknown member "extra" is
  // ignored.
  auto full = read_json_value<Document>(parse_value(R"({
    "workflow_id": "w", "generated_at": "t",
    "nodes": [
      {"id": "n1", "kind": "brand-new", "label": "L", "state": null, "extra": [1]},
      ["n2", "indicator", "x", "i", "domain", "w", "keep"],
      ["n3", "k", "l", null, null, null, null, {"a": 1}]
    ],
    "edges": [
      ["e1", "n1", "n2", "seen_in", "lbl", null],
      {"label": "l", "kind": "k", "target": "n3", "source": "n1", "id": "e2", "evidence": 5}
    ],
    "counts": {"nodes": 3}, "truncated": true, "truncation": "x", "notice": "n",
    "workflow_revision": -1
  })"));
  ASSERT_OK(full);
  // ASSERT on the size, because the lines below index into the vector and would run past its end
  // if a record were lost.
  ASSERT_EQ(full->nodes.size(), 3u);
  const Node& n1 = full->nodes[0];
  EXPECT_EQ(n1.kind, "brand-new");
  EXPECT_FALSE(n1.state.has_value());
  EXPECT_TRUE(n1.details.is_null());
  EXPECT_EQ(full->nodes[1].state, "keep");
  EXPECT_EQ(full->nodes[1].indicator_kind, "domain");
  EXPECT_EQ(full->nodes[2].details, parse_value(R"({"a":1})"));
  ASSERT_EQ(full->edges.size(), 2u);
  EXPECT_TRUE(full->edges[0].evidence.is_null());
  EXPECT_EQ(full->edges[1].evidence, Value(5));
  EXPECT_FALSE(full->edges[1].workflow_id.has_value());
  EXPECT_EQ(full->counts, parse_value(R"({"nodes":3})"));
  EXPECT_TRUE(full->truncated);
  EXPECT_EQ(full->truncation, Value("x"));
  EXPECT_EQ(full->notice, "n");
  EXPECT_EQ(full->workflow_revision, -1);

  // The seventh position, workflow_revision, has to be present in array form, even though the
  // object form may leave it out.
  auto positional = read_json_value<Document>(parse_value(R"([[], [], null, false, null, "", 7])"));
  ASSERT_OK(positional);
  EXPECT_EQ(positional->workflow_revision, 7);
}

// Null is refused for members that have a default but are not optional, such as nodes, truncated
// and notice: a default covers absence, not null. A Node array of 6 elements fails because
// position 7, state, must be given, if only as null; just the last position, details, may be
// dropped. 9223372036854775808 is one above the largest i64, so it is reported as a bad value,
// whereas 1.5 is a bad type.
TEST(GraphRecordsTest, RefusesOnTheValueRoad) {
  const struct {
    const char* input;
    std::string error;
  } cases[] = {
      {R"({"nodes":null})", "invalid type: null, expected a sequence"},
      {R"({"nodes":[{"id":"a","kind":"k"}]})", "missing field `label`"},
      {R"({"nodes":[{"id":"a","kind":"k","label":null}]})",
       "invalid type: null, expected a string"},
      {R"({"nodes":[["a","k","l",null,null,null]]})",
       "invalid length 6, expected struct Node with 8 elements"},
      {R"({"nodes":[["a","k","l",null,null,null,null,null,9]]})",
       "invalid length 9, expected fewer elements in array"},
      {R"({"edges":[["e","a","b","k","l"]]})",
       "invalid length 5, expected struct Edge with 7 elements"},
      {R"({"edges":[{"id":"e","source":"a","target":"b","kind":"k"}]})", "missing field `label`"},
      {R"({"edges":[7]})", "invalid type: integer `7`, expected struct Edge"},
      {R"([[], [], null, false, null, ""])",
       "invalid length 6, expected struct Document with 7 elements"},
      // The defaulted positions are passed over; the length names the first one without.
      {"[]", "invalid length 6, expected struct Document with 7 elements"},
      {R"([[], [], null, false, null, "", null, 1])",
       "invalid length 8, expected fewer elements in array"},
      {R"({"workflow_revision":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"workflow_revision":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"truncated":null})", "invalid type: null, expected a boolean"},
      {R"({"notice":null})", "invalid type: null, expected a string"},
      {R"("graph")", "invalid type: string \"graph\", expected struct Document"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::ErrorText(read_json_value<Document>(parse_value(c.input))), c.error)
        << c.input;
  }
  // A Node is read on its own here because a Document would first have to wrap it in its nodes
  // list.
  EXPECT_EQ(testing::ErrorText(read_json_value<Node>(parse_value("null"))),
            "invalid type: null, expected struct Node");
}

// Repeated keys can be reported only on this route. In {"id":"a","id":"a"} the second key ends at
// column 14. A ninth array element is met after the eight known ones are read, so it is reported
// as trailing characters at its own column, 39, and not as a length.
TEST(GraphRecordsTest, TextRoadKeepsPositionsAndDuplicates) {
  const struct {
    const char* input;
    std::string error;
  } cases[] = {
      {R"({"id":"a","id":"a"})", "duplicate field `id` at line 1 column 14"},
      {R"(["a","k","l",null,null,null,null,null,1])", "trailing characters at line 1 column 39"},
      {R"(["a","k","l"])",
       "invalid length 3, expected struct Node with 8 elements at line 1 column 13"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::ErrorText(from_json_bytes<Node>(c.input)), c.error) << c.input;
  }
  // Members arrive in a different order, and an unknown one with nested content must be skipped as
  // a whole for the closing brace to be found.
  auto node = from_json_bytes<Node>(R"({"label":"l","kind":"k","id":"a","new":{"x":[]}})");
  ASSERT_OK(node);
  EXPECT_EQ(node->id, "a");
}

}  // namespace
}  // namespace tallyport::model::graph
