/*
 * Pins the publication bundle down to its bytes: the member names and their order, the ZIP header
 * fields, the manifest text and the content of the other members. Most tests analyse a small text
 * with the fake engine, set decisions on the result, build the bundle and take it apart again with
 * read_raw, then pick members by name. The release id and creation time are passed in as fixed
 * strings, which is what lets two builds be compared byte for byte.
 */
#include "service/publication_bundle.h"

#include <fmt/format.h>
#include <zlib.h>

#include "base/digest.h"
#include "export/html_report.h"
#include "export/review_export.h"
#include "model/json_record.h"
#include "service/raw_zip_reader.h"
#include "service/store_test_fixtures.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace tallyport::service {
namespace {

using model::DecisionState;
using model::Review;
using tallyport::testing::ErrorText;
using testing::analysed;
using testing::decide;

using testing::member;
using testing::RawArchive;
using testing::read_raw;

class PublicationBundleTest : public ::testing::Test {
 protected:
  // One indicator in each decision state.
  Review mixed() {
    Review r = analysed(engine_, "r1", "keep.example drop.example open.example");
    decide(r, "keep.example", DecisionState::keep, "known bad");
    decide(r, "drop.example", DecisionState::exclude, "noise");
    return r;
  }
  // Builds with a fixed release id and time, then parses the result. A failed build is reported by
  // EXPECT_OK and passes an empty string on, on which read_raw throws at its first bounds-checked
  // read, so the test ends there.
  RawArchive built(const Review& review) {
    auto zip = build_publication_bundle(review, "rel-1", "2025-03-04T05:06:07+00:00");
    EXPECT_OK(zip);
    return read_raw(zip.value_or(""));
  }
  testing::FakeEngine engine_;
};

TEST_F(PublicationBundleTest, SameInputsGiveTheSameBytes) {
  const Review review = mixed();
  auto first = build_publication_bundle(review, "rel-1", "2025-03-04T05:06:07+00:00");
  // Building from a copy shows that the bytes depend on the review's values and not on the
  // particular object.
  auto second = build_publication_bundle(Review(review), "rel-1", "2025-03-04T05:06:07+00:00");
  ASSERT_OK(first);
  ASSERT_OK(second);
  EXPECT_EQ(*first, *second);
  // Only the release id differs. It is written into manifest.json, so the archives cannot be
  // equal.
  auto other = build_publication_bundle(review, "rel-2", "2025-03-04T05:06:07+00:00");
  ASSERT_OK(other);
  EXPECT_NE(*first, *other);
}

TEST_F(PublicationBundleTest, NineMembersWithPinnedHeaderFields) {
  const RawArchive archive = built(mixed());
  EXPECT_TRUE(archive.consumed_whole);
  EXPECT_EQ(archive.archive_comment_length, 0);
  std::vector<std::string> names;
  for (const auto& m : archive.members) {
    names.push_back(m.name);
    EXPECT_EQ(m.local_method, 8) << m.name;
    EXPECT_EQ(m.central_method, 8) << m.name;
    // Compressing the inflated data again must give back the stored bytes, so the compressed form
    // is pinned along with the content. Changing the compression setting breaks this line even
    // though the bundle still unpacks.
    EXPECT_EQ(m.compressed, tallyport::testing::raw_deflate(m.data, 6)) << m.name;
    // m.crc was read from the local header, while this value is computed from the inflated data.
    EXPECT_EQ(m.crc, crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                           static_cast<uInt>(m.data.size())))
        << m.name;
    // In the DOS date format 0x0021 is day 1 (low five bits), month 1 (next four) and year 0
    // counted from 1980, so 1 January 1980. The members do not carry the time of the build.
    EXPECT_EQ(m.local_date, 0x0021) << m.name;
    EXPECT_EQ(m.central_date, 0x0021) << m.name;
    EXPECT_EQ(m.local_time, 0) << m.name;
    EXPECT_EQ(m.central_time, 0) << m.name;
    EXPECT_EQ(m.local_flags, 0) << m.name;
    EXPECT_EQ(m.central_flags, 0) << m.name;
    EXPECT_EQ(m.made_by >> 8, 3) << m.name;  // Unix
    // For Unix entries the upper 16 bits hold the file mode: a regular file that its owner may
    // read and write.
    EXPECT_EQ(m.external_attributes >> 16, 0100600u) << m.name;
    EXPECT_EQ(m.local_extra_length, 0) << m.name;
    EXPECT_EQ(m.central_extra_length, 0) << m.name;
    EXPECT_EQ(m.comment_length, 0) << m.name;
  }
  // The names are in archive order, which is byte order: the capital R puts README.txt ahead of
  // the lower-case names.
  EXPECT_EQ(names,
            (std::vector<std::string>{"README.txt", "excluded-and-pending.csv", "indicators.csv",
                                      "indicators.json", "indicators.txt", "manifest.json",
                                      "profile.json", "review.html", "review.json"}));
}

TEST_F(PublicationBundleTest, ManifestListsEveryOtherMemberWithItsDigest) {
  // Saved by an earlier engine: the manifest names the review's engine and this program.
  Review review = mixed();
  review.engine_version = "0.5.1";
  const RawArchive archive = built(review);
  // Gives the digest of a member as stored in the archive. An absent member yields "missing", so
  // it shows up in the text comparison instead of dereferencing null.
  auto sha = [&](const char* name) {
    const std::string* data = member(archive, name);
    return data ? base::sha256_hex(*data) : std::string("missing");
  };
  // Doubled braces are fmt's escape for literal ones, and each {} takes the next argument in
  // order, so the arguments must follow the sorted file names, then the profile hash, then the
  // source digest. manifest.json is not among the hashed files, since it cannot contain its own
  // digest. The counts of 1 each come from mixed().
  const std::string expected = fmt::format(
      R"({{
  "contains_original_sources": true,
  "created_at": "2025-03-04T05:06:07+00:00",
  "engine_version": "0.5.1",
  "files_sha256": {{
    "README.txt": "{}",
    "excluded-and-pending.csv": "{}",
    "indicators.csv": "{}",
    "indicators.json": "{}",
    "indicators.txt": "{}",
    "profile.json": "{}",
    "review.html": "{}",
    "review.json": "{}"
  }},
  "profile_sha256": "{}",
  "release_id": "rel-1",
  "review_counts": {{
    "excluded": 1,
    "kept": 1,
    "needs_review": 1
  }},
  "review_id": "r1",
  "schema_version": 1,
  "source_files": [
    {{
      "id": "s1",
      "name": "report.txt",
      "sha256": "{}"
    }}
  ],
  "tool": "tallyport",
  "tool_version": "0.5.3",
  "warning_lists": []
}})",
      sha("README.txt"), sha("excluded-and-pending.csv"), sha("indicators.csv"),
      sha("indicators.json"), sha("indicators.txt"), sha("profile.json"), sha("review.html"),
      sha("review.json"), review.profile_hash, base::sha256_hex(review.sources[0].content));
  ASSERT_NE(member(archive, "manifest.json"), nullptr);
  EXPECT_EQ(*member(archive, "manifest.json"), expected);
}

TEST_F(PublicationBundleTest, MembersHoldTheirSelectionsAndForms) {
  model::Profile profile;
  // One renamed column and defanging switched off make the profile's influence visible:
  // indicators.csv gets the heading ioc and a plain keep.example.
  profile.export_settings.columns = {{"value", "ioc"}};
  profile.export_settings.defang = false;
  Review review = analysed(engine_, "r1", "keep.example drop.example open.example", profile);
  decide(review, "keep.example", DecisionState::keep, "known bad");
  decide(review, "drop.example", DecisionState::exclude, "noise");
  const RawArchive archive = built(review);
  auto text = [&](const char* name) {
    const std::string* data = member(archive, name);
    return data ? *data : std::string("missing");
  };
  EXPECT_EQ(text("README.txt"),
            "Tallyport publication bundle\n\nindicators.*: only entries explicitly marked Keep.\n"
            "review.json and review.html: full review, including excluded/pending candidates.\n"
            "review.json includes original input text and analyst notes. Inspect before "
            "sharing.\nprofile.json: exact profile and warning lists used.\nmanifest.json: "
            "versions and SHA-256 hashes of bundle entries.\nHashes detect accidental changes; "
            "they are not signatures or authenticity claims.\nWarnings are context, not "
            "reputation verdicts. No indicators were contacted.\n");
  EXPECT_EQ(text("indicators.csv"), "ioc\nkeep.example\n");
  EXPECT_EQ(text("indicators.txt"), "keep.example\n");
  // The expected text comes from the exporter itself, so this pins the settings and flag the
  // bundle passes to it, not the JSON layout. The HTML check below works the same way.
  EXPECT_EQ(text("indicators.json"),
            export_::render_json_export(review, profile.export_settings, true).value_or(""));
  EXPECT_EQ(text("review.html"),
            export_::render_html_report(review, profile.export_settings, false));
  // This member ignores the profile's export settings: it keeps its own five columns and writes
  // drop[.]example although defang is false. An undecided indicator has an empty reason, hence the
  // two commas in a row.
  EXPECT_EQ(
      text("excluded-and-pending.csv"),
      "type,indicator,decision,reason,sources\ndomain,drop[.]example,exclude,noise,report.txt\n"
      "domain,open[.]example,needs_review,,report.txt\n");

  const std::string review_json = text("review.json");
  EXPECT_EQ(review_json.substr(0, 4), "{\n  ");
  EXPECT_NE(review_json.back(), '\n');
  // Reading the member back must give an equal review, so sources, notes and decisions all survive
  // being written.
  auto reread = model::from_json_text<Review>(review_json);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(*reread, review);
  const std::string profile_json = text("profile.json");
  EXPECT_NE(profile_json.back(), '\n');
  auto profile_back = model::from_json_text<model::Profile>(profile_json);
  ASSERT_TRUE(profile_back.has_value());
  EXPECT_EQ(*profile_back, profile);
}

TEST_F(PublicationBundleTest, AllKeptLeavesOnlyTheHeaderOfTheRest) {
  Review review = analysed(engine_, "r1", "a.example b.example");
  decide(review, "a.example", DecisionState::keep, "r");
  decide(review, "b.example", DecisionState::keep, "r");
  const RawArchive archive = built(review);
  // With no rows to write the member is still present and holds its heading line, so the set of
  // bundle members does not depend on the decisions.
  ASSERT_NE(member(archive, "excluded-and-pending.csv"), nullptr);
  EXPECT_EQ(*member(archive, "excluded-and-pending.csv"),
            "type,indicator,decision,reason,sources\n");
}

TEST_F(PublicationBundleTest, WarningListEntriesHashTheCompactList) {
  model::WarningList corp;
  corp.name = "corp";
  // The version is a JSON value, not text: corp's 3 stays a number, and bare, which sets none, is
  // written as null.
  corp.version = base::json::Value(std::uint64_t{3});
  corp.list = {"a.example"};
  model::WarningList bare;
  bare.name = "bare";
  const auto entries = collect_bundle_warning_lists({corp, bare});
  // Each digest covers the whole list in compact JSON with its fields in the order name, version,
  // description, type, list. Defaults such as the empty description are part of the hashed text,
  // so leaving them out or reordering fields would change published hashes. Entries keep the order
  // of the input: corp stays ahead of bare.
  EXPECT_EQ(base::json::to_compact(entries),
            fmt::format(R"([{{"name":"corp","sha256":"{}","version":3}},)"
                        R"({{"name":"bare","sha256":"{}","version":null}}])",
                        base::sha256_hex(R"({"name":"corp","version":3,"description":"",)"
                                         R"("type":"string","list":["a.example"]})"),
                        base::sha256_hex(R"({"name":"bare","version":null,"description":"",)"
                                         R"("type":"string","list":[]})")));
}

TEST_F(PublicationBundleTest, AMemberWriterErrorIsReturnedUnchanged) {
  Review review = mixed();
  // An output column the exporter does not know makes a member fail while the bundle is being
  // built. The message must arrive without a prefix or rewording.
  review.profile.export_settings.columns = {{"colour", "c"}};
  EXPECT_EQ(ErrorText(build_publication_bundle(review, "rel-1", "t")),
            "Unknown output column colour");
}

}  // namespace
}  // namespace tallyport::service
