/*
 * Publishes reviews of a stored case as ZIP bundles and checks that bundle, release record and
 * case agree. The fixture stores a case with review r1; a test then publishes and compares the
 * returned record, the case in memory and the JSON document on disk. Refusal tests copy the case
 * first, since a refused publication has to leave the case and the output path as they were. The
 * last test covers a later failure: the bundle is already written when saving the case fails.
 */
#include "service/case_publication.h"

#include <fstream>
#include <functional>
#include <iterator>

#include "base/digest.h"
#include "base/json/reader.h"
#include "base/limits.h"
#include "service/case_store.h"
#include "service/raw_zip_reader.h"
#include "service/store_test_fixtures.h"
#include "support/test_support.h"

namespace tallyport::service {
namespace {

namespace fs = std::filesystem;
using StoredCase = model::Case;
using model::DecisionState;
using model::Review;
using tallyport::testing::ErrorText;
using testing::analysed;
using testing::decide;
using testing::file_text;

// Fails every replacing rename, which only the case save uses here.
class FailingRename final : public base::FileWriterSystem {
 public:
  int rename(const char*, const char*) override {
    errno = EIO;
    return -1;
  }
};

// case_ follows successful publications in memory, while stored_case() shows the document on disk,
// so a test can tell whether both changed or neither.
class CasePublicationIntegrationTest : public testing::StoreTest {
 protected:
  // A stored case holding review r1 with one kept, one excluded and one pending indicator.
  void SetUp() override {
    StoreTest::SetUp();
    auto made = create_case(store(), "Case", model::Profile::default_profile(), context_);
    ASSERT_OK(made);
    case_ = std::move(made).value();
    review_ = reviewed("keep.example drop.example");
    ASSERT_OK(save_review_to_case(store(), case_, review_, context_));
  }
  // Domains other than keep.example and drop.example stay undecided, which is how a test gets a
  // pending indicator: "keep.example open.example" leaves open.example open. The content has to
  // name keep.example, because its decision is made without looking. The id is r1 on each call; a
  // test that wants a second review changes it afterwards.
  Review reviewed(const std::string& content,
                  const model::Profile& profile = model::Profile::default_profile()) {
    Review r = analysed(engine_, "r1", content, profile);
    decide(r, "keep.example", DecisionState::keep, "known bad");
    if (content.find("drop.example") != std::string::npos) {
      decide(r, "drop.example", DecisionState::exclude, "noise");
    }
    return r;
  }
  // Passes case_ itself, so a successful call adds the release to it and puts the given review in
  // place of the stored one with the same id.
  base::Result<model::ReleaseRecord> publish(const Review& review, const fs::path& output) {
    return publish_case_review(store(), case_, review, output, context_);
  }
  std::string stored_case() const { return file_text(cases_dir() / (case_.id + ".json")); }

  StoredCase case_;
  Review review_;
};

TEST_F(CasePublicationIntegrationTest, WritesTheBundleAndRecordsItInTheCase) {
  // The caller's copy has a newer decision than the stored review; it is what gets published.
  Review newer = review_;
  decide(newer, "drop.example", DecisionState::exclude, "noise, checked");
  clock_.set({1'740'000'060, 0});
  const fs::path output = scratch("out/bundle.zip");
  auto record = publish(newer, output);
  ASSERT_OK(record);

  const std::string bytes = file_text(output);
  EXPECT_EQ(record->id, "id-2");
  EXPECT_EQ(record->created_at, "2025-02-19T21:21:00+00:00");
  EXPECT_EQ(record->review_id, "r1");
  EXPECT_EQ(record->snapshot, newer);
  EXPECT_EQ(record->sha256, base::sha256_hex(bytes));
  EXPECT_EQ(record->bundle_name, "bundle.zip");

  ASSERT_EQ(case_.releases.size(), 1u);
  EXPECT_EQ(case_.releases[0], *record);
  EXPECT_EQ(case_.reviews[0], newer);
  EXPECT_EQ(case_.updated_at, "2025-02-19T21:21:00+00:00");
  auto stored = read_case_document(cases_dir() / (case_.id + ".json"));
  ASSERT_OK(stored);
  EXPECT_EQ(*stored, case_);

  // The file is the bundle of this review, id and time, and its manifest vouches for every
  // other member.
  auto rebuilt = build_publication_bundle(newer, "id-2", "2025-02-19T21:21:00+00:00");
  ASSERT_OK(rebuilt);
  // Equal bytes mean that review, id and time fix the whole output; anything else that varied
  // between two builds, such as a file time, would break this.
  EXPECT_EQ(bytes, *rebuilt);
  const testing::RawArchive archive = testing::read_raw(bytes);
  ASSERT_EQ(archive.members.size(), 9u);
  const std::string* manifest_text = testing::member(archive, "manifest.json");
  ASSERT_NE(manifest_text, nullptr);
  base::json::JsonReader reader(*manifest_text);
  auto manifest = reader.read_value();
  ASSERT_TRUE(manifest.has_value());
  const auto* files = manifest->find("files_sha256");
  ASSERT_NE(files, nullptr);
  // Eight of the nine members: the manifest cannot list its own digest, because writing the digest
  // in would change the manifest's bytes.
  EXPECT_EQ(files->as_object().size(), 8u);
  EXPECT_EQ(files->find("manifest.json"), nullptr);
  for (const auto& m : archive.members) {
    // ZIP packs a date as years since 1980, month and day in 7, 4 and 5 bits, so 0x0021 is year 0,
    // month 1, day 1: 1 January 1980. A fixed date keeps the bytes free of the time of packing.
    EXPECT_EQ(m.local_date, 0x0021) << m.name;
    EXPECT_EQ(m.local_time, 0) << m.name;
    // The upper 16 bits hold the Unix mode: 0100600 is a regular file that its owner alone can
    // read and write.
    EXPECT_EQ(m.external_attributes >> 16, 0100600u) << m.name;
    if (m.name == "manifest.json") continue;
    const auto* digest = files->find(m.name);
    ASSERT_NE(digest, nullptr) << m.name;
    EXPECT_EQ(digest->as_string(), base::sha256_hex(m.data)) << m.name;
  }
  EXPECT_EQ(manifest->find("release_id")->as_string(), "id-2");
}

TEST_F(CasePublicationIntegrationTest, PublishCaseTakesTheNamedOrTheLatestStoredReview) {
  Review second = reviewed("keep.example");
  second.id = "r2";
  ASSERT_OK(save_review_to_case(store(), case_, second, context_));

  // publish_case gets just the id and works from the stored case, so case_ does not gain these
  // releases; the count further down is read from disk.
  auto latest = publish_case(store(), case_.id, std::nullopt, scratch("latest.zip"), context_);
  ASSERT_OK(latest);
  EXPECT_EQ(latest->review_id, "r2");
  auto named = publish_case(store(), case_.id, std::string("r1"), scratch("named.zip"), context_);
  ASSERT_OK(named);
  EXPECT_EQ(named->snapshot, review_);
  auto stored = read_case_document(cases_dir() / (case_.id + ".json"));
  ASSERT_OK(stored);
  EXPECT_EQ(stored->releases.size(), 2u);

  EXPECT_EQ(
      ErrorText(publish_case(store(), case_.id, std::string("r3"), scratch("none.zip"), context_)),
      "Review ID not found in this case");
  EXPECT_FALSE(fs::exists(scratch("none.zip")));
}

TEST_F(CasePublicationIntegrationTest, RefusalsWriteNothingAndKeepTheCase) {
  model::Profile lenient;
  lenient.require_all_reviewed = false;
  const struct {
    const char* what;
    std::function<Review()> review;
    // The end of the filename decides: "bundle.zip.part" ends in .part, ".zip" is a name with no
    // extension, and "sub/.." names a directory, so all three are refused.
    std::string output;
    std::string error;
  } cases[] = {
      {"another id, same content",
       [&] {
         Review r = review_;
         // The lookup goes by id, so content that matches r1 does not help a review the case does
         // not hold.
         r.id = "r2";
         return r;
       },
       "a.zip", "Save this review to the case before publishing"},
      {"invalid review",
       [&] {
         Review r = review_;
         r.sources[0].content = "edited";
         return r;
       },
       "a.zip", "Source report.txt changed since its review; rescan it"},
      {"nothing kept, before the profile checks",
       [&] {
         Review r = review_;
         // Now nothing is kept and one indicator is pending, so two checks could refuse the
         // review; the expected message pins which one comes first.
         decide(r, "keep.example", DecisionState::needs_review);
         return r;
       },
       "a.zip", "Mark at least one indicator Keep before publishing"},
      {"pending while the profile requires every decision",
       [&] { return reviewed("keep.example open.example"); }, "a.zip",
       "Review every indicator before publishing, or change this requirement in the profile and "
       "rescan"},
      {"kept warning with a blank reason",
       [&] {
         Review r = reviewed("keep.example warn.example", lenient);
         decide(r, "warn.example", DecisionState::keep, "   ");
         return r;
       },
       "a.zip", "warn.example has review warnings. Add a reason before keeping it."},
      {"no extension", [&] { return review_; }, "bundle",
       "Publication bundles use a .zip filename"},
      {"final dot", [&] { return review_; }, "bundle.", "Publication bundles use a .zip filename"},
      {"dot first", [&] { return review_; }, ".zip", "Publication bundles use a .zip filename"},
      {"zip inside", [&] { return review_; }, "bundle.zip.part",
       "Publication bundles use a .zip filename"},
      {"parent", [&] { return review_; }, "sub/..", "Publication bundles use a .zip filename"},
      {"profile changed after the scan",
       [&] {
         Review r = review_;
         r.profile.export_settings.columns = {{"colour", "c"}};
         return r;
       },
       "a.zip",
       "The review profile was changed. Rescan its sources to review under the new profile."},
  };
  for (const auto& test : cases) {
    const Review review = test.review();
    // Taken inside the loop, so a row that did change something is reported once and does not fail
    // the rows after it.
    const StoredCase before = case_;
    const std::string document = stored_case();
    EXPECT_EQ(ErrorText(publish(review, scratch(test.output.c_str()))), test.error) << test.what;
    // For "sub/.." this holds because the path resolves only if the directory sub exists, and
    // nothing may create it.
    EXPECT_FALSE(fs::exists(scratch(test.output.c_str()))) << test.what;
    EXPECT_EQ(case_, before) << test.what;
    EXPECT_EQ(stored_case(), document) << test.what;
  }
}

TEST_F(CasePublicationIntegrationTest, WhatTheProfileAllowsIsPublished) {
  model::Profile lenient;
  lenient.require_all_reviewed = false;
  Review r = reviewed("keep.example info.example warn.example open.example", lenient);
  decide(r, "info.example", DecisionState::keep, "");     // an info finding needs no reason
  decide(r, "warn.example", DecisionState::exclude, "");  // only kept indicators need one
  ASSERT_OK(save_review_to_case(store(), case_, r, context_));
  // The extension is matched without regard to case, and dots earlier in the name do no harm.
  for (const char* name : {"bundle.ZIP", "a.b.zip", "Name.Zip"}) {
    EXPECT_OK(publish(r, scratch(name))) << name;
  }
  EXPECT_EQ(case_.releases.size(), 3u);
  const testing::RawArchive archive = testing::read_raw(file_text(scratch("a.b.zip")));
  ASSERT_NE(testing::member(archive, "excluded-and-pending.csv"), nullptr);
  // The kept keep.example and info.example are missing from this table. The excluded warn.example
  // has an empty reason column, the undecided open.example is listed as needs_review, and dots in
  // the domains are written as [.].
  EXPECT_EQ(*testing::member(archive, "excluded-and-pending.csv"),
            "type,indicator,decision,reason,sources\ndomain,warn[.]example,exclude,,report.txt\n"
            "domain,open[.]example,needs_review,,report.txt\n");
}

TEST_F(CasePublicationIntegrationTest, ASecondPublicationToTheSamePathIsRefused) {
  const fs::path output = scratch("bundle.zip");
  ASSERT_OK(publish(review_, output));
  const std::string first = file_text(output);
  const std::string document = stored_case();
  EXPECT_EQ(ErrorText(publish(review_, output)),
            "A file already exists at " + output.string() +
                ". Choose a new filename for the publication.");
  EXPECT_EQ(file_text(output), first);
  EXPECT_EQ(case_.releases.size(), 1u);
  EXPECT_EQ(stored_case(), document);

  // Another path gives another release: new id and time, so other bytes.
  clock_.set({1'740'000'060, 0});
  auto second = publish(review_, scratch("again.zip"));
  ASSERT_OK(second);
  EXPECT_NE(second->sha256, case_.releases[0].sha256);
  EXPECT_EQ(case_.releases.size(), 2u);
}

TEST_F(CasePublicationIntegrationTest, AFullCaseWritesNoBundle) {
  model::ReleaseRecord old{"",      "2025-01-01T00:00:00+00:00", "r1",
                           review_, std::string(64, 'a'),        "old.zip"};
  // Gives old-0 to old-499, 500 distinct ids, which fills the case; the publication would be the
  // 501st.
  for (int i = 0; i < 500; ++i) {
    old.id = "old-" + std::to_string(i);
    // Added in memory only. The stored document has no release, so the refusal must come from the
    // case that is passed in.
    case_.releases.push_back(old);
  }
  const StoredCase before = case_;
  EXPECT_EQ(ErrorText(publish(review_, scratch("bundle.zip"))),
            "A case supports up to 500 reviews and 500 publications; start a new case");
  EXPECT_FALSE(fs::exists(scratch("bundle.zip")));
  EXPECT_EQ(case_, before);
}

// The checks of the case save run before the bundle is written, so a save that would be
// refused leaves no bundle behind.
TEST_F(CasePublicationIntegrationTest, ACaseSaveThatWouldBeRefusedWritesNoBundle) {
  ASSERT_OK(publish(review_, scratch("first.zip")));
  StoredCase edited = case_;
  // The stored document still says first.zip. The new publication is fine by itself, but saving it
  // would also save this change to the earlier record.
  edited.releases[0].bundle_name = "renamed.zip";
  case_ = edited;
  EXPECT_EQ(ErrorText(publish(review_, scratch("second.zip"))),
            "Published snapshots cannot be modified");
  EXPECT_FALSE(fs::exists(scratch("second.zip")));
  EXPECT_EQ(case_, edited);
}

// Each filler byte is written as the six bytes "\u0001", so three reviews within the source
// limit make a case text above the cap.
TEST_F(CasePublicationIntegrationTest, ACaseOverTheDocumentCapWritesNoBundle) {
  // The last size is 4 MiB, which becomes 24 MiB of JSON text on top of the two sources at the
  // limit.
  for (auto [id, size] :
       {std::pair{"r2", base::kMaxTextBytes}, std::pair{"r3", base::kMaxTextBytes},
        std::pair{"r4", std::size_t{4} << 20}}) {
    case_.reviews.push_back(
        analysed(engine_, id, {testing::source("s1", "filler.bin", std::string(size, '\x01'))}));
  }
  const StoredCase before = case_;
  EXPECT_EQ(ErrorText(publish(review_, scratch("bundle.zip"))),
            "Document exceeds the 256 MiB safety limit; start a new case or reduce the input "
            "size. The previous file has not been changed.");
  EXPECT_FALSE(fs::exists(scratch("bundle.zip")));
  EXPECT_EQ(case_, before);
}

TEST_F(CasePublicationIntegrationTest, AFailedCaseWriteKeepsTheBundleAndTheCase) {
  FailingRename failing;
  const StoreContext context{engine_, clock_, [] { return std::string("rel-x"); }, failing};
  const StoredCase before = case_;
  const std::string document = stored_case();
  const fs::path output = scratch("bundle.zip");
  EXPECT_EQ(ErrorText(publish_case_review(store(), case_, review_, output, context)),
            std::string(kUnsavedCaseRecordMessage) + ": Save " +
                (cases_dir() / (case_.id + ".json")).string() +
                ": Input/output error (os error 5)");
  // The bundle was complete before the case save failed, so it stays; the message starts with
  // kUnsavedCaseRecordMessage because no release record was stored for it.
  EXPECT_TRUE(fs::is_regular_file(output));
  EXPECT_EQ(case_, before);
  EXPECT_EQ(stored_case(), document);
}

}  // namespace
}  // namespace tallyport::service
