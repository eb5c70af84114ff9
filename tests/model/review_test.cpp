/*
 * Pins down how reviews, cases and small result records are written to and read from JSON, and how
 * digests tie a review to its evidence. Many tests start from one hand-built review, write it in
 * declaration order, with sorted keys or in pretty form, and compare the bytes or their SHA-256
 * with fixtures and constants. Reading is tried on two roads, straight from text and through a
 * parsed JSON value, with the wording, position and class of errors fixed. A change to member
 * order, escaping or the fingerprint's inputs therefore shows up here as a mismatch.
 */
#include "model/review.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base/digest.h"
#include "base/executor.h"
#include "model/case.h"
#include "model/results.h"
#include "support/test_support.h"

namespace tallyport::model {
namespace {

// Reads the file in binary mode so that comparisons are byte for byte. A file that can't be opened
// gives an empty string, so a wrong name shows up as a failed comparison or parse and not as a
// file error.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TALLYPORT_SOURCE_DIR) + "/tests/fixtures/model/" + name,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// SHA-256 of the 15 bytes of the source text built below, newline included. Source and observation
// both carry it, so a change to that text needs a new constant here and new fixtures.
constexpr char kSourceSha[] = "b81a66b3d3f8be8249c389c3ed46de2544d89d5591e3d481162ab5bedb1eb4a0";

// The review of tests/fixtures/model/tiny-review.*.json, built field by field.
Review tiny_review() {
  Review r;
  r.engine_version = "0.5.3";
  r.id = "r1";
  r.title = "Tiny";
  r.created_at = "2025-03-01T09:30:00+00:00";
  // Set before the indicator is built, because the fingerprint below takes this hash as an input.
  r.profile_hash = r.profile.digest();
  r.sources.push_back({"s1", "report.txt", kSourceSha, InputFormat::text, "seen 192.0.2.1\n"});
  Indicator ind;
  ind.kind = IndicatorKind::ipv4;
  ind.value = "192.0.2.1";
  ind.id = indicator_identity(ind.kind, ind.value);
  // The address starts at character 6, counted from 1, because "seen " takes the first five.
  ind.observations.push_back(
      {"s1", "report.txt", kSourceSha, "line 1, character 6", "192.0.2.1", "seen 192.0.2.1", ""});
  ind.findings.push_back({"documentation_range", Severity::info, "Documentation address", {}});
  ind.decision.updated_at = "2025-03-01T09:30:00+00:00";
  // Computed last: the digest covers the value, the observations and the findings, so setting any
  // of these afterwards would leave a stale fingerprint.
  ind.decision.context_fingerprint = indicator_evidence_digest(ind, r.profile_hash);
  r.indicators.push_back(ind);
  return r;
}

// A review long enough that its arrays are written on several threads digests the bytes of its
// compact text all the same.
TEST(ReviewTest, DigestOfALongReviewIsThatOfItsCompactText) {
  Review r = tiny_review();
  const Indicator first = r.indicators[0];
  for (int i = 0; i < 1000; ++i) {
    Indicator ind = first;
    ind.value = "192.0.2." + std::to_string(i % 250) + "/" + std::to_string(i);
    // Gives indicators from 1 to 40 observations, so their written lengths differ widely. The
    // thousand added here hold 25 rounds of 820, which is 20,500 observations.
    ind.observations.assign(static_cast<std::size_t>(i % 40 + 1), first.observations[0]);
    r.indicators.push_back(std::move(ind));
  }
  std::string compact;
  review_write_compact(r, compact);
  // The digest returned by the writer must equal one taken in a single pass over the whole compact
  // text, so pieces written on different threads have to be hashed in document order.
  EXPECT_EQ(review_write_io(r), base::sha256_hex(compact));
}

// The value form sorts the keys of every object, nested records and maps included, and is
// the compact text of the record's value.
TEST(ReviewTest, ValueFormIsTheCompactTextOfTheValueWithSortedKeys) {
  // The reason comes after the fingerprint and the unset inherited_from in the expected text,
  // whereas the declaration-order writer puts state first. An unset optional is written as null
  // and not left out.
  ReviewDecision decision;
  decision.state = DecisionState::keep;
  decision.reason = "seen";
  decision.updated_at = "t";
  decision.context_fingerprint = "f";
  EXPECT_EQ(to_value_compact(decision),
            R"({"context_fingerprint":"f","inherited_from":null,"reason":"seen","state":"keep",)"
            R"("updated_at":"t"})");
  const Review r = tiny_review();
  EXPECT_EQ(to_value_compact(r), json::to_compact(to_json_value(r)));
}

TEST(ReviewTest, HandWrittenReviewMatchesDigestsComputedOutside) {
  // The constants in this test come from outside the program, so an error made alike by the writer
  // and the digest code can't hide behind a round trip.
  const Review r = tiny_review();
  // sha256sum over "seen 192.0.2.1\n", "ipv4:192.0.2.1" and the fingerprint array text.
  EXPECT_EQ(base::sha256_hex(r.sources[0].content), kSourceSha);
  EXPECT_EQ(r.indicators[0].id, "33ed5132e3d0ade01b501704044c7782cc755eb2108da7a1958f766290b91951");
  EXPECT_EQ(r.indicators[0].decision.context_fingerprint,
            "664a939a0e5c1af1b8c5c9c07e2346fb20e6cce924c3a4619b5ea1e13664b679");
  std::string compact;
  review_write_compact(r, compact);
  EXPECT_EQ(compact, fixture("tiny-review.compact.json"));
  EXPECT_EQ(review_write_io(r), "e3aad8b3febcb94f0f21db6242484e2f68ea73b0065be2001f86fcc00ade4930");
  std::string pretty;
  JsonWriter w(pretty, JsonWriter::Style::pretty);
  review_write_pretty(r, w);
  // The pretty writer ends at the closing brace, while the fixture file ends with a newline, hence
  // the one added here.
  EXPECT_EQ(pretty + "\n", fixture("tiny-review.pretty.json"));
  // Reads the fixture and not the string just written, so its final newline also shows that
  // whitespace after the document is accepted. In the assertion below, error() is evaluated just
  // when the assertion fails, as googletest skips the streamed message on success.
  auto back = from_json_bytes<Review>(fixture("tiny-review.pretty.json"));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, r);
  auto from_value = read_json_value<Review>(to_json_value(r));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(*from_value, r);
  // rfind with position 0 tests for a prefix. The sorted value form begins with created_at,
  // although schema_version is the first declared member.
  EXPECT_EQ(base::json::to_compact(to_json_value(r)).rfind("{\"created_at\"", 0), 0u);
}

TEST(ReviewTest, FingerprintCoversEvidenceNotNamesOrOrder) {
  Review r = tiny_review();
  Indicator a = r.indicators[0];
  // A second, different observation is needed so that swapping the two below is a real change of
  // order.
  a.observations.push_back({"s2", "b.txt", "ff", "line 2", "192.0.2.1", "x", ""});
  const std::string base_fp = indicator_evidence_digest(a, r.profile_hash);
  Indicator reordered = a;
  // After the swap index 0 is the s2 observation. Changing its source name, source id and decision
  // evidence hash as well must leave the fingerprint alone, so none of these is part of the
  // evidence.
  std::swap(reordered.observations[0], reordered.observations[1]);
  reordered.observations[0].source_name = "renamed";
  reordered.observations[0].source_id = "other";
  reordered.observations[0].decision_evidence_sha256 = "d";
  EXPECT_EQ(indicator_evidence_digest(reordered, r.profile_hash), base_fp);
  Indicator dup = a;
  // Repeats count: three observations, two of them equal, differ from the original two. The
  // evidence is compared as a multiset, not as a set.
  dup.observations.push_back(dup.observations[0]);
  EXPECT_NE(indicator_evidence_digest(dup, r.profile_hash), base_fp);
  Indicator listed = a;
  // The list named by a finding is covered, and so, by the next check but one, is the profile hash
  // passed in.
  listed.findings[0].list = "corp";
  EXPECT_NE(indicator_evidence_digest(listed, r.profile_hash), base_fp);
  EXPECT_NE(indicator_evidence_digest(a, "other"), base_fp);

  // Evidence compared without its fingerprint agrees with the fingerprints, pair by pair; the
  // last two hold the same observations in other numbers.
  Indicator more_first = dup, more_second = a;
  // With A and B the two observations, more_first holds A, B, A and more_second holds A, B, B.
  // Both have three entries and the same distinct ones, so comparing lengths or mere membership
  // would wrongly call them equal.
  more_second.observations.push_back(a.observations[1]);
  Indicator valued = a;
  valued.value = "192.0.2.2";
  const Indicator variants[] = {a, reordered, dup, listed, valued, more_first, more_second};
  // Runs all 49 ordered pairs, each variant against itself included, so same_evidence must also be
  // symmetric. Among different variants the equal pairs are a with reordered and dup with
  // more_first.
  for (const Indicator& x : variants) {
    for (const Indicator& y : variants) {
      EXPECT_EQ(same_evidence(x, y), indicator_evidence_digest(x, r.profile_hash) ==
                                         indicator_evidence_digest(y, r.profile_hash))
          << x.observations.size() << " " << y.observations.size();
    }
  }

  // Texts that the evidence text escapes change the fingerprint too.
  Indicator escaped = a;
  // Quote, tab and backslash are characters that JSON has to escape, so these texts take the
  // escaping path when the evidence is turned into text for the digest.
  escaped.observations[0].context = "said \"see 192.0.2.1\"\tthen\\";
  escaped.observations[1].raw = "192.0.2.1\"";
  EXPECT_NE(indicator_evidence_digest(escaped, r.profile_hash), base_fp);
}

TEST(ReviewTest, ReaderTablesOnTextAndValueRoads) {
  using base::json::FailureClass;
  // Text errors carry a line and column, value errors can't. In the row "[1]" the length reported
  // is 2, not 1: engine_version, the second member, may be absent, so the first gap is id at index
  // 2. The repeated schema_version row differs by road, since a parsed value holds the key once
  // and the next complaint is the missing id.
  const struct {
    const char* input;
    std::string text_error;
    std::string value_error;
    FailureClass failure;
  } cases[] = {
      {"[]", "invalid length 0, expected struct Review with 10 elements at line 1 column 2",
       "invalid length 0, expected struct Review with 10 elements", FailureClass::member},
      {"[1]", "invalid length 2, expected struct Review with 10 elements at line 1 column 3",
       "invalid length 2, expected struct Review with 10 elements", FailureClass::member},
      {"{}", "missing field `schema_version` at line 1 column 2", "missing field `schema_version`",
       FailureClass::member},
      {R"({"schema_version":1,"id":"r","title":5})",
       "invalid type: integer `5`, expected a string at line 1 column 38",
       "invalid type: integer `5`, expected a string", FailureClass::member},
      {R"({"created_at":1,"id":null})",
       "invalid type: integer `1`, expected a string at line 1 column 15",
       "invalid type: integer `1`, expected a string", FailureClass::member},
      {R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20",
       "invalid value: integer `-1`, expected u32", FailureClass::member},
      {R"({"schema_version":1,"sources":{}})",
       "invalid type: map, expected a sequence at line 1 column 30",
       "invalid type: map, expected a sequence", FailureClass::member},
      {R"({"schema_version":1,"engine_version":null})",
       "invalid type: null, expected a string at line 1 column 41",
       "invalid type: null, expected a string", FailureClass::member},
      {"null", "invalid type: null, expected struct Review at line 1 column 4",
       "invalid type: null, expected struct Review", FailureClass::member},
      {R"({"schema_version":1,"schema_version":1})",
       "duplicate field `schema_version` at line 1 column 36", "missing field `id`",
       FailureClass::member},
      {R"({"schema_version":1e999})", "number out of range at line 1 column 23", "",
       FailureClass::text},
  };
  for (const auto& c : cases) {
    auto t = from_json_bytes<Review>(c.input);
    ASSERT_FALSE(t.has_value()) << c.input;
    EXPECT_EQ(t.error().to_string(), c.text_error) << c.input;
    EXPECT_EQ(t.error().failure_class, c.failure) << c.input;
    // An empty value_error marks a row for the text road alone, such as 1e999, whose column 23 is
    // the last character of the number.
    if (c.value_error.empty()) continue;
    // The second road parses the whole input to a JSON value first and then reads the record out
    // of it, so the input must be well-formed JSON for this half to run.
    base::json::JsonReader reader(c.input);
    auto v = reader.read_value();
    ASSERT_TRUE(v.has_value()) << c.input;
    auto r = read_json_value<Review>(std::move(*v));
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().to_string(), c.value_error) << c.input;
  }
}

TEST(ReviewTest, ShortArrayFormsAndDefaults) {
  // Six elements for a record of seven: a missing last element takes its default, here an empty
  // string. The three-element finding below leaves its optional list unset in the same way.
  auto obs = from_json_bytes<Observation>(R"(["a","b","c","d","e","f"])");
  ASSERT_TRUE(obs.has_value());
  EXPECT_EQ(obs->decision_evidence_sha256, "");
  auto finding = from_json_bytes<Finding>(R"(["c","warning","m"])");
  ASSERT_TRUE(finding.has_value());
  EXPECT_FALSE(finding->list.has_value());
  // An enum may also be spelled as an object with the name as its one key and null as its value.
  // Writing it back gives the plain string form, so the two spellings do not survive a round trip
  // as different texts.
  auto decision = from_json_bytes<ReviewDecision>(R"({"state":{"keep":null},"reason":"r",
      "updated_at":"t","context_fingerprint":"f","inherited_from":null})");
  ASSERT_TRUE(decision.has_value());
  EXPECT_EQ(decision->state, DecisionState::keep);
  std::string out;
  review_decision_write_compact(*decision, out);
  EXPECT_EQ(
      out,
      R"({"state":"keep","reason":"r","updated_at":"t","context_fingerprint":"f","inherited_from":null})");
  // Column 37 is the closing quote of the second reason key. The duplicate is reported there,
  // before the reader gets to the end of the object and could miss updated_at.
  auto dup = from_json_bytes<ReviewDecision>(R"({"state":"keep","reason":"a","reason":"a"})");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().to_string(), "duplicate field `reason` at line 1 column 37");
  // Undeclared keys are skipped in reviews, however deep.
  auto src = from_json_bytes<SourceInput>(
      R"({"x":[[[{"y":"\u0000"}]]],"id":"i","name":"n","sha256":"s","format":"csv","content":""})");
  // The skipped key comes first and holds a nested array, an object and an escaped NUL, so
  // skipping must end exactly at its value for the declared members after it to be read.
  ASSERT_TRUE(src.has_value()) << src.error().to_string();
  EXPECT_EQ(src->format, InputFormat::csv);
}

TEST(ReviewTest, KeysInAndOutOfTheirOrderReadAlike) {
  // A key written as the next member's is taken without reading it as a string; any other
  // spelling of it, and every other key, is read as one.
  const struct {
    const char* input;
    std::string error;  // empty: reads as state keep, reason "r"
  } cases[] = {
      {R"({"state":"keep","reason":"r","updated_at":"t","context_fingerprint":"f"})", ""},
      {R"({"st\u0061te":"keep","reason":"r","updated_at":"t","context_fingerprint":"f"})", ""},
      {R"({"reason":"r","updated_at":"t","context_fingerprint":"f","state":"keep"})", ""},
      {R"({"reason":"a","state":"keep","reason":"b"})",
       "duplicate field `reason` at line 1 column 37"},
      {R"({"state":"keep","reasons":"r"})", "missing field `reason` at line 1 column 30"},
      {R"({"stat":"keep"})", "missing field `state` at line 1 column 15"},
      {R"({"state":"keep","rea)", "EOF while parsing a string at line 1 column 20"},
      {R"({"state":"keep",})", "trailing comma at line 1 column 17"},
  };
  for (const auto& c : cases) {
    auto decision = from_json_bytes<ReviewDecision>(c.input);
    if (c.error.empty()) {
      // The accepted rows leave out inherited_from, so an absent optional is as good as null.
      ASSERT_TRUE(decision.has_value()) << c.input << ": " << decision.error().to_string();
      EXPECT_EQ(decision->state, DecisionState::keep) << c.input;
      EXPECT_EQ(decision->reason, "r") << c.input;
    } else {
      ASSERT_FALSE(decision.has_value()) << c.input;
      EXPECT_EQ(decision.error().to_string(), c.error) << c.input;
    }
  }
}

TEST(ReviewTest, RequestBodyClassOfEachFailure) {
  using base::json::FailureClass;
  const struct {
    const char* input;
    // The class text covers malformed JSON, empty input, content after the document and an
    // eleventh array element. The class member covers a well-formed value that does not fit:
    // 4294967296 is 2^32, one more than a u32 holds, and ipv9 is not a known kind.
    FailureClass failure;
  } cases[] = {
      {"", FailureClass::text},
      {"[1,\"0.5.3\",\"i\",\"t\",\"c\",{},\"h\",[],[],[],1]", FailureClass::text},
      {"[1,\"0.5.3\",\"i\",\"t\",\"c\",{},\"h\",[],[],[]] x", FailureClass::text},
      {"[4294967296]", FailureClass::member},
      {"[1,\"0.5.3\",\"i\",\"t\",\"c\",{},\"h\",[,],[],[]]", FailureClass::text},
      {"[1,\"0.5.3\",\"i\",\"t\",\"c\",{},\"h\",[],[{\"kind\":\"ipv9\"}],[]]",
       FailureClass::member},
  };
  for (const auto& c : cases) {
    auto r = from_json_bytes<Review>(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().failure_class, c.failure) << c.input << " " << r.error().to_string();
  }
  // The same array as in the rows above, now complete and followed by whitespace alone. It also
  // shows that an empty object is enough for the profile.
  auto ok = from_json_bytes<Review>("[1,\"0.5.3\",\"i\",\"t\",\"c\",{},\"h\",[],[],[]] \n ");
  EXPECT_TRUE(ok.has_value());
}

// A review read from its file holds each repeated text once, however far apart its repeats
// are, and reads back equal to what was written: a short one, and one of about 2 MB read on one
// thread and with its indicators read on several. There, a text that nearly every observation
// repeats is held at most once by each reading thread besides the shared buffer.
TEST(ReviewTest, RepeatedTextsOfADocumentShareOneBuffer) {
  base::Executor executor(3);
  const struct {
    int count;
    base::Executor* executor;
  } cases[] = {{40, nullptr}, {400, nullptr}, {400, &executor}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << (c.executor ? " on several threads" : ""));
    Review r = tiny_review();
    const Observation first = r.indicators[0].observations[0];
    r.indicators.clear();
    for (int i = 0; i < c.count; ++i) {
      Indicator ind;
      ind.kind = IndicatorKind::ipv4;
      ind.value = "192.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
      ind.id = indicator_identity(ind.kind, ind.value);
      for (int line = 0; line < 12; ++line) {
        Observation o = first;
        // The same twelve contexts recur in each indicator, so a context is repeated count times,
        // always twelve observations apart. The hash derived from it repeats with it.
        o.context = "context of line " + std::to_string(line);
        o.decision_evidence_sha256 = base::sha256_hex(o.context.view());
        ind.observations.push_back(o);
      }
      r.indicators.push_back(ind);
    }
    const std::string text = to_pretty(r);
    // Guards the test itself: the 400-indicator text must reach the size for parallel reading and
    // the 40-indicator one must stay below it. Without this, a shorter format could leave the
    // threaded road untested.
    EXPECT_EQ(text.size() >= kParallelDocumentBytes, c.count == 400);
    auto back = from_json_bytes<Review>(text, {.executor = c.executor});
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, r);
    const auto& a = back->indicators.front().observations;
    const auto& b = back->indicators.back().observations;
    // Compares the first and last indicators, the furthest apart in the document. Equal data()
    // pointers mean one buffer, which equality of the texts alone would not show.
    for (std::size_t line = 0; line < a.size(); ++line) {
      EXPECT_EQ(a[line].context.data(), b[line].context.data()) << line;
      EXPECT_EQ(a[line].decision_evidence_sha256.data(), b[line].decision_evidence_sha256.data());
      // The source name occurs in all 4,800 observations of the long review, so a reading thread
      // may hold a buffer of its own for it. With several threads the pointers may differ, and the
      // count of buffers is bounded below instead.
      if (c.executor == nullptr) {
        EXPECT_EQ(a[line].source_name.data(), b[line].source_name.data());
      }
    }
    EXPECT_NE(a[0].context.data(), a[1].context.data());
    // Collects addresses, not texts, so equal names in separate buffers count separately. On one
    // thread the set must come down to a single buffer.
    std::set<const char*> names;
    for (const auto& indicator : back->indicators) {
      for (const auto& o : indicator.observations) names.insert(o.source_name.data());
    }
    // The shared buffer, and one for each of the list's readers and the document's.
    EXPECT_LE(names.size(), c.executor ? c.executor->concurrency() + 2 : 1);
  }
}

TEST(ReviewTest, CountsAndIdentifiers) {
  Review r = tiny_review();
  // The builder sets no decision state, so the one indicator is counted in the third place, that
  // of the default state.
  EXPECT_EQ(r.decision_counts(), (Review::DecisionCounts{0, 0, 1}));
  EXPECT_EQ(Review{}.decision_counts(), (Review::DecisionCounts{0, 0, 0}));
  // An id may have up to 100 characters. The refused ones are one character too long, empty, or
  // contain a dot, a space, a slash or a non-ASCII letter.
  EXPECT_TRUE(is_document_id(std::string(100, 'a')));
  for (std::string bad : {std::string(101, 'a'), std::string(), std::string("a.b"),
                          std::string("a b"), std::string("a/b"), std::string("\xC3\xA9")}) {
    EXPECT_FALSE(is_document_id(bad)) << bad;
  }
  EXPECT_EQ(indicator_identity(IndicatorKind::domain, "example.org"),
            base::sha256_hex("domain:example.org"));
  auto a = SourceInput::make("n", "", InputFormat::text);
  auto b = SourceInput::make("n", "", InputFormat::text);
  // Equal name, content and format still give different ids, so an id can't be used to tell
  // whether two sources are the same.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(findings_equal({}, r.indicators[0].findings));
}

TEST(CaseTest, ReadsWritesAndNamesMissingKeys) {
  Case c;
  c.id = "c1";
  c.name = "Case";
  c.created_at = c.updated_at = "2025-03-01T09:30:00+00:00";
  // The release carries a whole review as its snapshot beside the id, so the round trip covers a
  // review nested in a release nested in a case.
  ReleaseRecord rel{"p1", "t", "r1", tiny_review(), std::string(64, 'a'), "b.zip"};
  c.reviews.push_back(tiny_review());
  c.releases.push_back(rel);
  std::string text;
  JsonWriter w(text, JsonWriter::Style::pretty);
  case_write_pretty(c, w);
  auto back = from_json_text<Case>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, c);
  std::string compact;
  release_record_write_compact(rel, compact);
  EXPECT_EQ(compact.rfind(R"({"id":"p1","created_at":"t","review_id":"r1","snapshot":{)", 0), 0u);
  // Both name and updated_at are absent, and the error names the one declared first. Its column,
  // 73, is the closing brace, where the reader can first know that a key is missing.
  auto missing = from_json_bytes<Case>(
      R"({"schema_version":1,"id":"c","created_at":"t","reviews":[],"releases":[]})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "missing field `name` at line 1 column 73");
  // Seven elements where eight are expected, with the list of releases left off. Unlike the last
  // member of an observation, it has no default here.
  auto short_array = from_json_bytes<Case>(R"([1,"c","n","t","t",{},[]])");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_EQ(short_array.error().to_string(),
            "invalid length 7, expected struct Case with 8 elements at line 1 column 25");
}

TEST(ResultsTest, PrintedRecordsKeepDeclarationOrder) {
  ReviewDiff d;
  d.added = {"a"};
  EXPECT_EQ(
      to_compact(d),
      R"({"added":["a"],"removed":[],"changed":[],"unchanged":[],"decisions_changed":[],"profile_changed":false})");
  EXPECT_EQ(to_pretty(CaseSummary{"c", "n", "t", 2, 0}),
            "{\n  \"id\": \"c\",\n  \"name\": \"n\",\n  \"updated_at\": \"t\",\n  \"reviews\": 2,\n"
            "  \"releases\": 0\n}");
  // The byte 0xFF can't occur in UTF-8, so the path can't be put into JSON. The writer returns an
  // error in place of text, and callers have to check for it.
  auto bad = source_change_write_pretty({"s", true, "h", "out/\xFF.json"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace tallyport::model
