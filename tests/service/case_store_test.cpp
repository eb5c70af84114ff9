/*
 * Exercises the store that keeps each case as one JSON document named after the case id. Tests
 * create a case, change it in memory, save it directly or through a call that adds a review, and
 * read the document back to compare it with the caller's object. Saving checks the new case
 * against the stored one, so creation time and published snapshots stay fixed, while opening
 * analyses the stored reviews again. Ids and clock times come from the fixture in a known order,
 * which is why file names and timestamps can be written out.
 */
#include "service/case_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "service/store_test_fixtures.h"
#include "support/test_support.h"

namespace tallyport::service {
namespace {

namespace fs = std::filesystem;
using StoredCase = model::Case;
using model::DecisionState;
using model::ReleaseRecord;
using model::Review;
using tallyport::testing::ErrorText;
using testing::analysed;
using testing::decide;
using testing::file_text;

// Writes bytes past the store, so a test can plant a broken document. The temporary stream closes
// at the end of the statement, so the file is complete on return.
void put_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The review is copied whole as the snapshot, with the decisions it has at the time of the call.
// No bundle is written, and the saves below accept the record all the same.
ReleaseRecord release_of(const Review& review, std::string id) {
  return {std::move(id), "2025-03-03T00:00:00+00:00", review.id,
          review,        std::string(64, 'a'),        "bundle.zip"};
}

class CaseStoreIntegrationTest : public testing::StoreTest {
 protected:
  // EXPECT_OK is used because a fatal assertion returns without a value and would not compile
  // here; on failure the caller gets an empty case and the test goes on.
  StoredCase created(const char* name = "Case") {
    auto c = create_case(store(), name, model::Profile::default_profile(), context_);
    EXPECT_OK(c);
    return c.value_or(StoredCase{});
  }
  // A stored case with one review and one publication of it.
  StoredCase published() {
    StoredCase c = created();
    Review review = analysed(engine_, "r1", "a.example b.example");
    decide(review, "a.example", DecisionState::keep, "seen");
    c.reviews.push_back(review);
    // Recorded after the decision, so the snapshot holds a.example as kept with the reason "seen",
    // the state that a later test tries to change.
    c.releases.push_back(release_of(review, "rel-1"));
    EXPECT_OK(save_case(store(), c, context_));
    return c;
  }
};

TEST_F(CaseStoreIntegrationTest, CreateTrimsTheNameAndSavesBeforeReturning) {
  // The bytes E2 80 83 are the UTF-8 form of the em space U+2003, so trimming has to know more
  // than ASCII blanks.
  auto c =
      create_case(store(), " \xE2\x80\x83Ops case\t ", model::Profile::default_profile(), context_);
  ASSERT_OK(c);
  EXPECT_EQ(c->id, "id-1");
  EXPECT_EQ(c->name, "Ops case");
  EXPECT_EQ(c->created_at, "2025-02-19T21:20:00+00:00");
  EXPECT_EQ(c->updated_at, c->created_at);
  EXPECT_TRUE(c->reviews.empty());
  EXPECT_TRUE(c->releases.empty());
  auto stored = read_case_document(cases_dir() / "id-1.json");
  ASSERT_OK(stored);
  EXPECT_EQ(*stored, *c);
  EXPECT_EQ(file_text(cases_dir() / "id-1.json").back(), '\n');
}

// The length counts before trimming: a blank and 199 letters make 200 bytes and pass, while 200
// letters between two blanks make 202 and fail, though they trim to 200. Three blanks have a valid
// length but trim to nothing, so they fail too.
TEST_F(CaseStoreIntegrationTest, CaseNamesHoldOneToTwoHundredBytesAsReceived) {
  const std::string limit = "Case names must be from 1 to 200 bytes.";
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {std::string(200, 'n'), true},
      {" " + std::string(199, 'n'), true},
      {" " + std::string(200, 'n') + " ", false},
      {std::string(201, 'n'), false},
      {"   ", false},
      {"", false},
  };
  for (const auto& test : cases) {
    auto c = create_case(store(), test.name, model::Profile::default_profile(), context_);
    EXPECT_EQ(c.has_value(), test.accepted) << test.name.size();
    if (!test.accepted) {
      EXPECT_EQ(ErrorText(c), limit);
    }
  }
}

TEST_F(CaseStoreIntegrationTest, ListingIsNewestFirstAndTiesKeepDocumentOrder) {
  auto empty = list_cases(store());
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());

  created("first");   // id-1 at :20
  created("second");  // id-2 at :20
  clock_.set({1'740'000'060, 0});
  StoredCase later = created("third");  // id-3 at :21
  later.reviews.push_back(analysed(engine_, "r1", "x.example"));
  ASSERT_OK(save_case(store(), later, context_));

  auto listed = list_cases(store());
  ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0], (model::CaseSummary{"id-3", "third", "2025-02-19T21:21:00+00:00", 1, 0}));
  // id-1 and id-2 have the same time, so their order comes from the documents' order, not from
  // which was saved last.
  EXPECT_EQ((*listed)[1].id, "id-1");
  EXPECT_EQ((*listed)[2].id, "id-2");
}

TEST_F(CaseStoreIntegrationTest, OneBadDocumentFailsTheWholeListing) {
  StoredCase c = created();
  c.schema_version = 2;
  // write_case_document writes the schema version as given, which plants a document in valid JSON
  // that listing must still refuse.
  ASSERT_OK(write_case_document(cases_dir() / "id-1.json", c));
  EXPECT_EQ(ErrorText(list_cases(store())),
            "Unsupported case schema in " + (cases_dir() / "id-1.json").string());

  put_file(cases_dir() / "id-1.json", "{");
  EXPECT_EQ(ErrorText(list_cases(store())), "Read valid Tallyport JSON from " +
                                                (cases_dir() / "id-1.json").string() +
                                                ": EOF while parsing an object at line 1 column 1");
}

TEST_F(CaseStoreIntegrationTest, OpenChecksIdentityAndValidatesDeeply) {
  StoredCase c = created();
  c.reviews.push_back(analysed(engine_, "r1", "x.example"));
  ASSERT_OK(save_case(store(), c, context_));

  const int before = engine_.analyses;
  auto opened = open_case(store(), "id-1", context_);
  ASSERT_OK(opened);
  EXPECT_EQ(*opened, c);
  EXPECT_EQ(engine_.analyses, before + 1) << "the stored review is analysed again";

  // The copy still has the id id-1 inside, so opening it as abc finds two different ids.
  fs::copy_file(cases_dir() / "id-1.json", cases_dir() / "abc.json");
  EXPECT_EQ(ErrorText(open_case(store(), "abc", context_)),
            "Case identity does not match its filename");
  // Refused as an id, before a file is looked for: the message names no path, unlike the one for
  // the missing case below.
  EXPECT_EQ(ErrorText(open_case(store(), "a.b", context_)), "Invalid document ID");
  EXPECT_EQ(ErrorText(open_case(store(), "missing", context_)),
            "Open " + (cases_dir() / "missing.json").string() +
                ": No such file or directory (os error 2)");

  // A stored review whose sources now analyse differently fails the deep check only.
  StoredCase edited = c;
  edited.reviews[0].indicators[0].findings.push_back({"x", model::Severity::info, "m", {}});
  auto& i = edited.reviews[0].indicators[0];
  // The fingerprint is made again from the changed evidence, so the review agrees with itself. The
  // save therefore succeeds, and only the new analysis in open_case can tell the difference.
  i.decision.context_fingerprint =
      model::indicator_evidence_digest(i, edited.reviews[0].profile_hash);
  ASSERT_OK(save_case(store(), edited, context_));
  EXPECT_EQ(ErrorText(open_case(store(), "id-1", context_)),
            "The evidence of the review's domain x.example in its source report.txt differs from "
            "what this engine extracts; import its sources again into a case and run `case "
            "reuse` from this review to carry its decisions over.");
}

TEST_F(CaseStoreIntegrationTest, SaveRefusesAChangedCreationTime) {
  StoredCase c = created();
  const std::string stored = file_text(cases_dir() / "id-1.json");
  c.created_at = "2020-01-01T00:00:00+00:00";
  EXPECT_EQ(ErrorText(save_case(store(), c, context_)),
            "A case creation timestamp cannot be changed");
  EXPECT_EQ(file_text(cases_dir() / "id-1.json"), stored);
}

TEST_F(CaseStoreIntegrationTest, PublicationsCanBeAddedButNeitherRemovedNorChanged) {
  const StoredCase c = published();
  const std::string stored = file_text(cases_dir() / "id-1.json");
  // Releases are matched by id. Putting rel-2 in place of rel-1 keeps the count at one but still
  // loses rel-1, so it counts as removed.
  const std::string removed = "Published snapshots cannot be removed from a case";
  // Given when the id is still there but something under it differs, down to a reason inside the
  // snapshot.
  const std::string modified = "Published snapshots cannot be modified";
  const struct {
    const char* what;
    std::function<void(StoredCase&)> change;
    std::string error;
  } cases[] = {
      {"all removed", [](StoredCase& k) { k.releases.clear(); }, removed},
      {"replaced by another",
       [](StoredCase& k) { k.releases[0] = release_of(k.reviews[0], "rel-2"); }, removed},
      {"digest changed", [](StoredCase& k) { k.releases[0].sha256 = std::string(64, 'b'); },
       modified},
      {"bundle name changed", [](StoredCase& k) { k.releases[0].bundle_name = "other.zip"; },
       modified},
      {"snapshot decision changed",
       [](StoredCase& k) { decide(k.releases[0].snapshot, "a.example", DecisionState::exclude); },
       modified},
      {"snapshot reason changed",
       [](StoredCase& k) {
         decide(k.releases[0].snapshot, "a.example", DecisionState::keep, "seen twice");
       },
       modified},
  };
  for (const auto& test : cases) {
    StoredCase changed = c;
    test.change(changed);
    EXPECT_EQ(ErrorText(save_case(store(), changed, context_)), test.error) << test.what;
    EXPECT_EQ(file_text(cases_dir() / "id-1.json"), stored) << test.what;
  }

  // A new publication may come first; the stored one is found by its id.
  StoredCase more = c;
  more.releases.insert(more.releases.begin(), release_of(more.reviews[0], "rel-0"));
  ASSERT_OK(save_case(store(), more, context_));
  auto reread = read_case_document(cases_dir() / "id-1.json");
  ASSERT_OK(reread);
  EXPECT_EQ(reread->releases.size(), 2u);
}

// Only a missing document lets a save go ahead as a first write: a failure to read the
// metadata must not let it overwrite a stored case and its publications.
TEST_F(CaseStoreIntegrationTest, SaveFailsWhenTheStoredCaseCannotBeInspected) {
  const fs::path path = cases_dir() / "id-1.json";
  const StoredCase c = created();
  fs::remove(path);
  // Following the link never ends, so the system reports ELOOP, error 40 on Linux, and not a
  // missing file. The save must stop there.
  ASSERT_EQ(::symlink("id-1.json", path.c_str()), 0);  // a link to itself
  EXPECT_EQ(ErrorText(save_case(store(), c, context_)),
            "Open " + path.string() + ": Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(path));

  fs::remove(path);
  // The target does not exist, so the case counts as absent and the save goes ahead as a first
  // write.
  ASSERT_EQ(::symlink("missing.json", path.c_str()), 0);  // nothing behind it: absent
  EXPECT_OK(save_case(store(), c, context_));
  // symlink_status does not follow links: a regular file here means that the save replaced the
  // link itself and did not write through it.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
}

TEST_F(CaseStoreIntegrationTest, SaveReviewReplacesInPlaceOrAppends) {
  StoredCase c = created();
  for (const char* id : {"r1", "r2", "r3"}) {
    ASSERT_OK(save_review_to_case(store(), c, analysed(engine_, id, "x.example"), context_));
  }
  // Same id with more content, so it has to land in the second place. Order matters, as
  // find_case_review takes the last review when no id is given.
  Review changed = analysed(engine_, "r2", "x.example y.example");
  clock_.set({1'740'000'060, 0});
  ASSERT_OK(save_review_to_case(store(), c, changed, context_));
  ASSERT_EQ(c.reviews.size(), 3u);
  EXPECT_EQ(c.reviews[0].id, "r1");
  EXPECT_EQ(c.reviews[1], changed);
  EXPECT_EQ(c.reviews[2].id, "r3");
  EXPECT_EQ(c.updated_at, "2025-02-19T21:21:00+00:00");
  EXPECT_EQ(c.created_at, "2025-02-19T21:20:00+00:00");
  auto stored = read_case_document(cases_dir() / "id-1.json");
  ASSERT_OK(stored);
  EXPECT_EQ(*stored, c);

  // A review keeps its own profile, whatever the case's.
  model::Profile strict;
  strict.id = "strict";
  ASSERT_OK(
      save_review_to_case(store(), c, analysed(engine_, "r4", "x.example", strict), context_));
  EXPECT_EQ(c.reviews[3].profile.id, "strict");
}

TEST_F(CaseStoreIntegrationTest, FailedSavesLeaveTheCallersCaseAsItWas) {
  StoredCase c = created();
  const StoredCase before = c;
  Review invalid = analysed(engine_, "r1", "x.example");
  invalid.sources[0].content = "edited";
  EXPECT_EQ(ErrorText(save_review_to_case(store(), c, invalid, context_)),
            "Source report.txt changed since its review; rescan it");
  EXPECT_EQ(c, before);

  // Here the review is valid and the refusal comes from comparing with the stored case, so a
  // review already added for the save must not stay in c.
  c.created_at = "2020-01-01T00:00:00+00:00";
  const StoredCase tampered = c;
  EXPECT_EQ(ErrorText(save_review_to_case(store(), c, analysed(engine_, "r1", "x"), context_)),
            "A case creation timestamp cannot be changed");
  EXPECT_EQ(c, tampered);
}

TEST_F(CaseStoreIntegrationTest, ImportAnalysesWithTheCaseProfileAndAppends) {
  model::Profile profile;
  profile.id = "team";
  auto made = create_case(store(), "Case", profile, context_);
  ASSERT_OK(made);
  StoredCase c = std::move(made).value();
  ASSERT_OK(save_review_to_case(store(), c, analysed(engine_, "r1", "x.example"), context_));

  clock_.set({1'740'000'060, 0});
  ASSERT_OK(import_into_case(store(), c, {testing::source("s9", "new.txt", "y.example")}, "Second",
                             context_));
  ASSERT_EQ(c.reviews.size(), 2u);
  EXPECT_EQ(c.reviews[1].title, "Second");
  // import_into_case gets no profile argument; the review takes the one kept in the case.
  EXPECT_EQ(c.reviews[1].profile.id, "team");
  EXPECT_EQ(c.reviews[1].indicators[0].value, "y.example");
  EXPECT_EQ(c.updated_at, "2025-02-19T21:21:00+00:00");
  auto stored = read_case_document(cases_dir() / "id-1.json");
  ASSERT_OK(stored);
  EXPECT_EQ(*stored, c);

  // A refused analysis changes neither the case nor its document.
  const StoredCase before = c;
  const std::string document = file_text(cases_dir() / "id-1.json");
  // Stays the same across both refusals, which shows that profile and columns are checked before
  // the engine analyses.
  const int analyses = engine_.analyses;
  engine_.profile_error = "profile refused";
  EXPECT_EQ(
      ErrorText(import_into_case(store(), c, {testing::source("s1", "a", "z")}, "T", context_)),
      "profile refused");
  engine_.profile_error.clear();
  engine_.columns_error = "columns refused";
  EXPECT_EQ(
      ErrorText(import_into_case(store(), c, {testing::source("s1", "a", "z")}, "T", context_)),
      "columns refused");
  EXPECT_EQ(engine_.analyses, analyses);
  EXPECT_EQ(c, before);
  EXPECT_EQ(file_text(cases_dir() / "id-1.json"), document);
}

TEST_F(CaseStoreIntegrationTest, ScanIntoCaseImportsTheNamedFiles) {
  StoredCase c = created();
  put_file(scratch("notes.txt"), "a.example b.example");
  ASSERT_OK(scan_into_case(store(), c, {scratch("notes.txt")}, "Scanned", context_));
  ASSERT_EQ(c.reviews.size(), 1u);
  EXPECT_EQ(c.reviews[0].title, "Scanned");
  ASSERT_EQ(c.reviews[0].sources.size(), 1u);
  EXPECT_EQ(c.reviews[0].sources[0].content, "a.example b.example");
  EXPECT_EQ(c.reviews[0].indicators.size(), 2u);
  auto stored = read_case_document(cases_dir() / "id-1.json");
  ASSERT_OK(stored);
  EXPECT_EQ(*stored, c);
}

// Needs no store, so it runs without the fixture. Two reviews share the id a, which makes the
// first match and the last position give different answers.
TEST(FindCaseReviewTest, PicksByIdentifierOrTheLastAdded) {
  std::vector<Review> reviews(3);
  reviews[0].id = "a";
  reviews[1].id = "b";
  reviews[2].id = "a";
  reviews[2].title = "second a";

  auto first = find_case_review(reviews, std::string("a"));
  ASSERT_OK(first);
  // The result points into the caller's vector, not to a copy, so it lasts no longer than that
  // vector's elements.
  EXPECT_EQ(*first, &reviews[0]) << "the first review with the identifier";
  auto last = find_case_review(reviews, std::nullopt);
  ASSERT_OK(last);
  EXPECT_EQ(*last, &reviews[2]);

  // Ids are compared with regard to case.
  EXPECT_EQ(ErrorText(find_case_review(reviews, std::string("A"))),
            "Review ID not found in this case");
  EXPECT_EQ(ErrorText(find_case_review({}, std::nullopt)), "The case has no reviews yet");
  // An empty case has its own message only when no id is asked for; with an id, the unknown id is
  // reported.
  EXPECT_EQ(ErrorText(find_case_review({}, std::string("a"))), "Review ID not found in this case");
}

}  // namespace
}  // namespace tallyport::service
