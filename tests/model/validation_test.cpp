/*
 * Checks which documents review and case validation refuse, in what order, and with which exact
 * message. Each table row takes a fresh valid document, alters it and compares the error text,
 * with an empty string standing for acceptance. Rows that break two rules at once fix which check
 * comes first. A fake set of services supplies the profile check, the column check and the
 * analysis, and counts analyses, so the tests can tell the shallow check from the deep one, which
 * compares a stored review with a new analysis. Edits that touch evidence must be followed by
 * refingerprinting unless a stale fingerprint is the point of the row.
 */
#include "model/validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/digest.h"
#include "support/test_executor.h"
#include "support/test_support.h"

namespace tallyport::model {
namespace {

// Stand-in for the engine: the profile and column checks refuse what tests ask, and the
// analysis returns a prepared review.
class FakeServices final : public ReviewValidationServices {
 public:
  // An empty string lets the check pass; other text is returned as its error, word for word.
  std::string profile_error, columns_error;
  // Has to be set before an analysis is asked for, since calling an empty std::function throws.
  std::function<base::Result<Review>()> analysis;

  base::Executor& executor() const override { return tallyport::testing::test_executor(); }

  base::Status validate_profile(const Profile&) const override {
    if (!profile_error.empty()) return base::Error(profile_error);
    return {};
  }
  base::Status validate_export_columns(const std::vector<ExportColumn>&) const override {
    if (!columns_error.empty()) return base::Error(columns_error);
    return {};
  }
  base::Result<Review> analyse_sources(std::vector<SourceInput>, const Profile&,
                                       const std::string&) const override {
    // Counted before the analysis runs, so one that returns an error counts too.
    ++calls;
    return analysis();
  }
  // Mutable because the service methods are const, yet the tests need to see how often the
  // analysis ran.
  mutable int calls = 0;
};

// Recomputes the fields derived from an indicator after an edit, so that validation gets past the
// identity and evidence checks to the rule under test. It takes profile_hash as it stands, so a
// changed profile is not covered up.
void refingerprint(Review& r) {
  for (auto& i : r.indicators) {
    i.id = indicator_identity(i.kind, i.value);
    i.decision.context_fingerprint = indicator_evidence_digest(i, r.profile_hash);
  }
}

Review valid_review() {
  Review r;
  // Must be the running engine's version, or the deep check would skip its analysis, as the end of
  // the deep test shows.
  r.engine_version = std::string(kEngineVersion);
  r.id = "r1";
  r.title = "t";
  r.created_at = "2025-03-01T09:30:00+00:00";
  r.profile_hash = r.profile.digest();
  r.sources.push_back(SourceInput{"s1", "a.txt", base::sha256_hex("x 192.0.2.1"), InputFormat::text,
                                  "x 192.0.2.1"});
  Indicator i;
  i.kind = IndicatorKind::ipv4;
  i.value = "192.0.2.1";
  // The hash is copied from the source, because validation compares an observation with the source
  // it names.
  i.observations.push_back({"s1", "a.txt", r.sources[0].sha256, "line 1", "192.0.2.1", "x", ""});
  // Two different findings, so that rows can swap them and get a real change of order.
  i.findings.push_back({"a", Severity::info, "m", {}});
  i.findings.push_back({"b", Severity::warning, "n", {}});
  r.indicators.push_back(i);
  // Runs after the push_back, since it works on the indicators the review holds and not on the
  // local one.
  refingerprint(r);
  return r;
}

TEST(ReviewValidationTest, ChecksRunInOrderWithTheirMessages) {
  const struct {
    const char* what;
    std::function<void(Review&, FakeServices&)> mutate;
    std::string error;
  } cases[] = {
      {"valid", [](Review&, FakeServices&) {}, ""},
      {"schema before id",
       [](Review& r, FakeServices&) {
         // Both the schema and the id are bad, and the schema message is expected, so a document
         // of another schema is refused before its other fields are looked at.
         r.schema_version = 2;
         r.id = "bad id";
       },
       "Unsupported review schema 2; expected 1"},
      {"id", [](Review& r, FakeServices&) { r.id = "a.b"; }, "Invalid document ID"},
      {"profile check", [](Review&, FakeServices& s) { s.profile_error = "profile says no"; },
       "profile says no"},
      {"column check", [](Review&, FakeServices& s) { s.columns_error = "columns say no"; },
       "columns say no"},
      {"profile edited", [](Review& r, FakeServices&) { r.profile.name = "Edited"; },
       "The review profile was changed. Rescan its sources to review under the new profile."},
      {"too many sources",
       [](Review& r, FakeServices&) {
         // The 201 copies also share one source id, and the first is then given a malformed one.
         // The expected message is about the count, so that limit is applied before the sources
         // are looked at singly.
         r.sources.resize(201, r.sources[0]);
         r.sources[0].id = "bad id";
       },
       "Review exceeds the supported source/indicator limits"},
      {"source id", [](Review& r, FakeServices&) { r.sources[0].id = std::string(101, 'a'); },
       "Invalid document ID"},
      {"duplicate source wins over size",
       [](Review& r, FakeServices&) {
         // One such source already takes the total past 20 MiB, yet the duplicate is what gets
         // reported. The hash is set correctly so that a changed source can't be the reason.
         SourceInput big{"s2", "b", "", InputFormat::text, std::string(20971520, 'a')};
         big.sha256 = base::sha256_hex(big.content);
         r.sources.push_back(big);
         r.sources.push_back(big);
       },
       "Duplicate source ID"},
      {"size",
       [](Review& r, FakeServices&) {
         // The new content is 20 * 1024 * 1024 = 20,971,520 bytes. With the 11 bytes of the first
         // source the total is 20,971,531, just past the limit.
         SourceInput big{"s2", "b", "", InputFormat::text, std::string(20971520, 'a')};
         big.sha256 = base::sha256_hex(big.content);
         r.sources.push_back(big);
       },
       "Source content exceeds the 20 MiB limit"},
      {"changed source",
       [](Review& r, FakeServices&) { r.sources[0].content = r.sources[0].content.str() + "!"; },
       "Source a.txt changed since its review; rescan it"},
      {"duplicate indicator",
       [](Review& r, FakeServices&) { r.indicators.push_back(r.indicators[0]); },
       "Duplicate indicator ID"},
      {"identity", [](Review& r, FakeServices&) { r.indicators[0].value = "192.0.2.2"; },
       "Indicator identity does not match its value"},
      {"provenance",
       [](Review& r, FakeServices&) {
         // Without the new fingerprint, dropping the observations would also count as changed
         // evidence, and the row would not single out the provenance rule.
         r.indicators[0].observations.clear();
         refingerprint(r);
       },
       "Indicator 192.0.2.1 is missing its provenance"},
      {"unknown source",
       [](Review& r, FakeServices&) {
         r.indicators[0].observations[0].source_id = "nope";
         refingerprint(r);
       },
       "An observation references an unknown source"},
      {"mismatched source",
       [](Review& r, FakeServices&) {
         // The source id still resolves, but the name differs from that source's. The fingerprint
         // does not cover names, so this check is what notices the difference.
         r.indicators[0].observations[0].source_name = "other";
         refingerprint(r);
       },
       "An observation does not match its source"},
      {"findings reordered",
       [](Review& r, FakeServices&) {
         // Deliberately not refingerprinted: the stored fingerprint no longer fits. Finding order
         // is part of the evidence, unlike the order of observations.
         std::swap(r.indicators[0].findings[0], r.indicators[0].findings[1]);
       },
       "Evidence for 192.0.2.1 changed since its decision; rescan the source"},
      {"observations reordered keep it valid",
       [](Review& r, FakeServices&) {
         auto& obs = r.indicators[0].observations;
         obs.push_back(obs[0]);
         // Makes the two observations differ, so the swap below changes something. The fingerprint
         // is taken before the swap and must still hold after it.
         obs[1].location = "line 2";
         refingerprint(r);
         std::swap(obs[0], obs[1]);
       },
       ""},
  };
  for (const auto& c : cases) {
    Review r = valid_review();
    FakeServices services;
    // The shallow check must not analyse. If it did, this error would replace the expected text,
    // and the call count below would no longer be 0.
    services.analysis = [] { return base::Result<Review>(base::Error("not called")); };
    c.mutate(r, services);
    auto s = validate_review(r, false, services);
    EXPECT_EQ(s ? std::string() : s.error().to_string(), c.error) << c.what;
    EXPECT_EQ(services.calls, 0) << c.what;
  }
}

// What each deep-check refusal tells the analyst to do.
constexpr std::string_view kReadAgain =
    "import its sources again into a case and run `case reuse` from this review to carry its "
    "decisions over.";

TEST(ReviewValidationTest, DeepCheckComparesAFreshAnalysis) {
  const Review stored = valid_review();
  const struct {
    const char* what;
    // Alters what the analysis returns; the stored review stays the same in each row.
    std::function<void(Review&)> fresh;
    std::string error;
  } cases[] = {
      {"same", [](Review&) {}, ""},
      {"fewer", [](Review& f) { f.indicators.clear(); },
       "The review's IPv4 address 192.0.2.1 is no longer extracted from its source a.txt by this "
       "engine; " +
           std::string(kReadAgain)},
      {"other value",
       [](Review& f) {
         // The new value also gives a new id, so one indicator is gone and another has appeared.
         // The missing one is expected in the message, so losses are reported before additions.
         f.indicators[0].value = "192.0.2.9";
         refingerprint(f);
       },
       "The review's IPv4 address 192.0.2.1 is no longer extracted from its source a.txt by this "
       "engine; " +
           std::string(kReadAgain)},
      {"more",
       [](Review& f) {
         // The original indicator stays, so the sole difference is the added URL. The source in
         // the message, b.md, comes from the new analysis, as the stored review has no such
         // source.
         f.indicators.push_back(f.indicators[0]);
         f.indicators[1].kind = IndicatorKind::url;
         f.indicators[1].value = "https://x.example.com/a";
         f.indicators[1].observations[0].source_name = "b.md";
         refingerprint(f);
       },
       "This engine extracts the URL https://x.example.com/a from the source b.md, which the "
       "review does not hold; " +
           std::string(kReadAgain)},
      {"evidence",
       [](Review& f) {
         f.indicators[0].observations[0].context = "changed";
         refingerprint(f);
       },
       "The evidence of the review's IPv4 address 192.0.2.1 in its source a.txt differs from "
       "what this engine extracts; " +
           std::string(kReadAgain)},
      {"evidence seen in one more source",
       [](Review& f) {
         // The extra observation makes the evidence differ, and the message names b.md, where the
         // difference lies, rather than a.txt, where both sides agree.
         auto& obs = f.indicators[0].observations;
         obs.push_back(obs[0]);
         obs[1].source_name = "b.md";
         refingerprint(f);
       },
       "The evidence of the review's IPv4 address 192.0.2.1 in its source b.md differs from "
       "what this engine extracts; " +
           std::string(kReadAgain)},
      {"findings",
       [](Review& f) {
         // The observations agree here and just the order of findings differs, so no single source
         // is at odds and the message names the one the indicator was seen in.
         std::swap(f.indicators[0].findings[0], f.indicators[0].findings[1]);
         refingerprint(f);
       },
       "The evidence of the review's IPv4 address 192.0.2.1 in its source a.txt differs from "
       "what this engine extracts; " +
           std::string(kReadAgain)},
      {"issues",
       [](Review& f) {
         // Indicators are identical in this row; the import issues alone are enough to refuse the
         // review.
         f.issues.push_back({"c.txt", "line 1", "r", "m"});
       },
       "The review's import issues of its source c.txt differ from what this engine reports; " +
           std::string(kReadAgain)},
  };
  for (const auto& c : cases) {
    FakeServices services;
    Review fresh = stored;
    c.fresh(fresh);
    services.analysis = [&] { return base::Result<Review>(fresh); };
    auto s = validate_review(stored, true, services);
    EXPECT_EQ(s ? std::string() : s.error().to_string(), c.error) << c.what;
    // One analysis serves the whole comparison, whatever the outcome.
    EXPECT_EQ(services.calls, 1) << c.what;
  }
  FakeServices services;
  services.analysis = [] { return base::Result<Review>(base::Error("engine error")); };
  // A failure of the analysis itself is passed on unchanged, without the advice to import again.
  EXPECT_EQ(validate_review(stored, true, services).error().to_string(), "engine error");
  Review old = stored;
  // A review from another engine version is accepted without a new analysis. The services would
  // still return an error if asked, and the count stays at the 1 left by the call before.
  old.engine_version = "0.1.0";
  EXPECT_OK(validate_review(old, true, services));
  EXPECT_EQ(services.calls, 1);
  EXPECT_EQ(import_issues_to_json({}), "[]");
}

TEST(CaseValidationTest, ChecksRunInOrderWithTheirMessages) {
  // Timestamps are a bare "t" and the case still passes, so validation does not parse them.
  auto make = [] {
    Case c;
    c.id = "c";
    c.name = "Case";
    c.created_at = c.updated_at = "t";
    return c;
  };
  // The name limit counts bytes as written. An x with 200 spaces is 201 bytes and refused,
  // although trimming would leave one. A name of spaces and a no-break space (C2 A0) counts as
  // blank.
  const struct {
    const char* what;
    std::function<void(Case&)> mutate;
    std::string error;
  } cases[] = {
      {"valid", [](Case&) {}, ""},
      {"schema", [](Case& c) { c.schema_version = 2; }, "Unsupported case schema"},
      {"id", [](Case& c) { c.id = "a b"; }, "Invalid document ID"},
      {"blank name", [](Case& c) { c.name = " \xC2\xA0 "; },
       "Case names must be from 1 to 200 bytes."},
      {"long name", [](Case& c) { c.name = "x" + std::string(200, ' '); },
       "Case names must be from 1 to 200 bytes."},
      {"200 bytes of two-byte characters",
       [](Case& c) {
         c.name.clear();
         // Each character takes two bytes in UTF-8, so 100 of them reach exactly 200 bytes, the
         // longest name allowed.
         for (int i = 0; i < 100; ++i) c.name += "\xC3\xA9";
       },
       ""},
      {"limit before reviews",
       [](Case& c) {
         // Each review has an unsupported schema, but with 501 of them the limit is reported
         // first, so an oversized case is refused before its reviews are validated.
         Review bad;
         bad.schema_version = 9;
         c.reviews.assign(501, bad);
       },
       "A case supports up to 500 reviews and 500 publications; start a new case"},
      {"duplicate review",
       [](Case& c) {
         c.reviews.push_back(valid_review());
         c.reviews.push_back(valid_review());
       },
       "Duplicate review identity in case"},
      {"release mismatch",
       [](Case& c) {
         c.reviews.push_back(valid_review());
         // The release names review "other" while its snapshot has the id r1. The two must agree,
         // whatever reviews the case holds.
         c.releases.push_back({"p", "t", "other", valid_review(), std::string(64, 'A'), "b.zip"});
       },
       "Publication review identity mismatch"},
      {"release hash",
       [](Case& c) {
         // One digit short of the 64 hex digits of a SHA-256.
         c.releases.push_back({"p", "t", "r1", valid_review(), std::string(63, 'a'), "b.zip"});
       },
       "Invalid publication hash"},
      {"release with a review's id",
       [](Case& c) {
         // Accepted on three counts: uppercase hex digits are allowed, a release may have the same
         // id as its review, and that review need not be among the case's reviews.
         c.releases.push_back({"r1", "t", "r1", valid_review(), std::string(64, 'F'), "b.zip"});
       },
       ""},
      {"duplicate release",
       [](Case& c) {
         c.releases.push_back({"p", "t", "r1", valid_review(), std::string(64, 'a'), "b.zip"});
         // Two releases may hold the same review and hash; the repeated id p is what is refused.
         c.releases.push_back({"p", "t", "r1", valid_review(), std::string(64, 'a'), "b.zip"});
       },
       "Duplicate publication identity"},
  };
  for (const auto& c : cases) {
    Case cs = make();
    c.mutate(cs);
    FakeServices services;
    // Passing false must keep the reviews inside the case from being analysed as well; otherwise
    // this text would appear in place of the expected one.
    services.analysis = [] { return base::Result<Review>(base::Error("not called")); };
    auto s = validate_case(cs, false, services);
    EXPECT_EQ(s ? std::string() : s.error().to_string(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace tallyport::model
