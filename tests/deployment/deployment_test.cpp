/*
 * Exercises the path of a lookup file deployment: a feed snapshot is rendered and planned, the
 * plan is applied under its approval digest, and the receipt that apply writes is what rollback
 * works from. The fixture gives each test a scratch folder and keeps the current plan in
 * "plan.json", so a later plan replaces an earlier one and apply must follow the plan it belongs
 * to. Fake file writers observe modes or fail a chosen rename, which shows what an interrupted
 * apply leaves behind. Refusals are compared by their full message, usually with a check that the
 * files stayed as they were.
 */
#include "deployment/deployment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "base/digest.h"
#include "base/fs.h"
#include "base/limits.h"
#include "base/temp_file.h"
#include "support/feed_snapshot.h"
#include "support/file_bytes.h"
#include "support/file_writer_fakes.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"
#include "workflow/feed_identity.h"
#include "workflow/records/documents.h"

namespace tallyport::deployment {
namespace {

// The instant that receipts print as 2026-01-01T00:00:00+00:00. Being fixed, it lets the tests
// compare applied_at with plain text.
const base::FixedClock kClock({1767225600, 0});

namespace fs = std::filesystem;

using testing::three_indicator_snapshot;
const std::string& kS1 = testing::kSnapshotStix1;
const std::string& kS2 = testing::kSnapshotStix2;
const std::string& kS3 = testing::kSnapshotStix3;
const std::string& kS4 = testing::kSnapshotStix4;
const std::string& kFrom = testing::kSnapshotFrom;
const std::string& kUntil = testing::kSnapshotUntil;
constexpr auto entry = testing::snapshot_entry;

using testing::mode_of;
using testing::read_file;
using testing::write_file;

// Builds the expected refusal from the receipt path as the caller spelled it; a "." inside the
// path stays in the message.
std::string receipt_exists(const fs::path& receipt) {
  return "A file already exists at " + base::path_text(receipt) +
         ". Choose a new filename for the receipt.";
}

// Folds success and failure into one string, so a table can hold "<ok>" and error messages in the
// same column.
std::string outcome(const base::Result<DeploymentPlan>& r) {
  return r ? std::string("<ok>") : r.error().to_string();
}

class DeploymentIntegrationTest : public ::testing::Test {
 protected:
  fs::path path(const char* name) const { return dir_.path() / name; }
  // The name is the same on each call, so a second call overwrites the first snapshot. Tests use
  // this to put a good snapshot back after edited ones.
  fs::path snapshot_file(const AppliedSnapshot& snapshot = three_indicator_snapshot()) {
    const fs::path p = path("snapshot.json");
    write_file(p, workflow::document_text(snapshot));
    return p;
  }
  // Plans into "plan.json" and returns the plan.
  DeploymentPlan plan(DeploymentTarget target, const fs::path& destination) {
    // A fatal gtest assertion needs a function returning void, so this one records a failure and
    // returns an empty plan. In that case "plan.json" is not written and may still hold an earlier
    // plan.
    auto made = plan_deployment(snapshot_file(), target, destination);
    EXPECT_TRUE(made.has_value()) << made.error().to_string();
    if (!made) return {};
    // The plan goes to disk because apply reads it from a path; the returned copy is for comparing
    // digests and content.
    write_file(path("plan.json"), workflow::deployment_plan_text(*made));
    return *made;
  }

  tallyport::testing::ScratchDir dir_{"tallyport-deploy-test-"};
};

// Checks the exact bytes rendered for each target, then the renderer on its own with input that
// cannot or must not be written as it stands.
TEST_F(DeploymentIntegrationTest, LookupFilesForEachTarget) {
  // Entries by kind, then by value bytes.
  const std::string rows = "198.51.100.7,ipv4," + kUntil + "," + kS1 + "\nc2.badcorp.net,domain," +
                           kUntil + "," + kS2 + "\nevil.example,domain," + kUntil + "," + kS3 +
                           "\n";
  // Elastic takes pairs of lines: this action line names the document id and index, and the line
  // after it is the document itself.
  auto index = [](const std::string& stix) {
    return "{\"index\":{\"_id\":\"" + stix + "\",\"_index\":\"tallyport_indicators\"}}\n";
  };
  auto doc = [](const char* value, const char* kind, const std::string& stix) {
    return std::string("{\"indicator\":\"") + value + "\",\"ioc_type\":\"" + kind +
           "\",\"stix_id\":\"" + stix + "\",\"valid_from\":\"" + kFrom + "\",\"valid_until\":\"" +
           kUntil + "\"}\n";
  };
  // Splunk and Sentinel share their rows and differ only in the header. Wazuh keeps just the value
  // as a key. Elastic is the only one of the four to mention the removed indicator, kS4, as a
  // delete line ahead of the three documents.
  const struct {
    DeploymentTarget target;
    std::string expected;
  } cases[] = {
      {DeploymentTarget::splunk, "indicator,ioc_type,valid_until,stix_id\n" + rows},
      {DeploymentTarget::sentinel, "SearchKey,IOCType,ValidUntil,STIXID\n" + rows},
      {DeploymentTarget::wazuh,
       "198.51.100.7:tallyport\nc2.badcorp.net:tallyport\nevil.example:tallyport\n"},
      {DeploymentTarget::elastic,
       "{\"delete\":{\"_id\":\"" + kS4 + "\",\"_index\":\"tallyport_indicators\"}}\n" + index(kS1) +
           doc("198.51.100.7", "ipv4", kS1) + index(kS2) + doc("c2.badcorp.net", "domain", kS2) +
           index(kS3) + doc("evil.example", "domain", kS3)},
  };
  for (const auto& c : cases) {
    // Nothing is applied here, so "lookup" never comes into being and each plan finds no previous
    // file. That is why previous_sha256 stays empty in every round.
    const DeploymentPlan made = plan(c.target, path("lookup"));
    EXPECT_EQ(made.new_content, c.expected) << model::as_text(c.target);
    EXPECT_EQ(made.proposed_sha256, base::sha256_hex(c.expected));
    EXPECT_EQ(made.destination, path("lookup").string());
    EXPECT_FALSE(made.previous_sha256.has_value());
    EXPECT_EQ(made.added, 3u);
    EXPECT_EQ(made.removed, 1u);
    // The plan is tied to the snapshot by a hash of the file's bytes, not of its parsed form.
    EXPECT_EQ(made.snapshot_sha256, base::sha256_hex(read_file(path("snapshot.json"))));
    // The plan passed in already carries its approval digest, and recomputing must still give the
    // same value. Apply depends on this to notice an edited plan.
    EXPECT_EQ(made.approval_digest, *deployment_approval_digest(made));
    // The plan text ends at its closing brace, with no newline after it.
    EXPECT_EQ(workflow::deployment_plan_text(made).back(), '}');
  }
  // The URL goes into both the active and the published list. Its own colon would clash with the
  // one that separates key and value in the Wazuh lines, so that target refuses the whole feed
  // instead of dropping the entry.
  AppliedSnapshot with_url = three_indicator_snapshot();
  with_url.active_indicators.push_back(entry(model::IndicatorKind::url, "https://a.example/", kS4));
  with_url.published_indicators = with_url.active_indicators;
  EXPECT_EQ(render_lookup(with_url, DeploymentTarget::wazuh).error().to_string(),
            "Wazuh CDB supports only IPv4 and domain entries in this connector; filter the "
            "approved feed first");
  // Every cell a spreadsheet reads as a formula is prefixed, in every column (the planner
  // refuses such values and ids; the renderer does not rely on it).
  AppliedSnapshot hostile = three_indicator_snapshot();
  // The braces copy the first entry before the vector is overwritten, so it can be assigned from
  // itself. One entry gives one row, and its kind stays domain, which is the unprefixed cell in
  // the expected text.
  hostile.active_indicators = {hostile.active_indicators[0]};
  hostile.active_indicators[0].value = "=evil.example";
  hostile.active_indicators[0].valid_until = "+1";
  hostile.active_indicators[0].stix_id = "=cmd|calc!A1";
  for (DeploymentTarget target : {DeploymentTarget::splunk, DeploymentTarget::sentinel}) {
    auto rendered = render_lookup(hostile, target);
    ASSERT_OK(rendered);
    // Cuts at the first newline, since the header differs between the two targets while the row
    // must be equal.
    EXPECT_EQ(rendered->substr(rendered->find('\n') + 1),
              "'=evil.example,domain,'+1,'=cmd|calc!A1\n");
  }
  // The last entry is still the URL added above. A line break in a value would split one CSV row
  // into two, so rendering stops with an error.
  with_url.active_indicators.back().value = "a\nb";
  EXPECT_EQ(render_lookup(with_url, DeploymentTarget::splunk).error().to_string(),
            "Unsafe IOC in published feed");
}

// A snapshot file may have been edited since feed pull wrote it, so each case breaks one rule in a
// good snapshot and expects the planner to name that rule.
TEST_F(DeploymentIntegrationTest, PlannerChecksTheSnapshotAgain) {
  using Edit = std::function<void(AppliedSnapshot&)>;
  // The identity is derived again after the origin changes. With the old identity left in place, a
  // refusal could come from the identity check and say nothing about the origin rule.
  auto at_origin = [](const char* origin) -> Edit {
    return [origin](AppliedSnapshot& s) {
      s.origin = origin;
      s.identity = workflow::feed_identity(s.origin, s.workflow_id);
    };
  };
  const struct {
    Edit edit;
    std::string expected;
  } cases[] = {
      // Every origin feed pull writes plans, loopback HTTP included.
      {at_origin("http://[::1]:8443"), "<ok>"},
      {at_origin("http://127.0.0.2"), "<ok>"},
      {at_origin("http://localhost:8443"), "<ok>"},
      {at_origin("HTTPS://team.example"), "Invalid feed origin"},
      {at_origin("http://team.example"), "Invalid feed origin"},
      {at_origin("https://team.example/api"), "Invalid feed origin"},
      {[](AppliedSnapshot& s) { s.workflow_id = "other"; },
       "Published snapshot identity does not match its origin and workflow"},
      {[](AppliedSnapshot& s) { s.release_id = ""; }, "Unrecognized published snapshot"},
      {[](AppliedSnapshot& s) { s.active_indicators.pop_back(); },
       "Active feed was not reconciled against validity times"},
      {[](AppliedSnapshot& s) { s.active_indicators[0].modified_at = "2026-03-02T00:00:00.000Z"; },
       "Active indicator differs from the published, time-valid release"},
      {[](AppliedSnapshot& s) {
         // The end of validity is exclusive: evaluated exactly at kUntil, no indicator is active
         // any more, so an empty active list is the right one and the plan succeeds.
         s.evaluated_at = kUntil;
         s.active_indicators.clear();
       },
       "<ok>"},
      {[](AppliedSnapshot& s) { s.evaluated_at = "soon"; },
       "Invalid snapshot evaluation time: Invalid RFC3339 timestamp 'soon': input contains "
       "invalid characters"},
      {[](AppliedSnapshot& s) { s.published_indicators.push_back(s.published_indicators[0]); },
       "Duplicate published indicator IDs"},
      // Values and STIX ids only in the canonical forms feed pull writes.
      {[](AppliedSnapshot& s) {
         // Value and id change together so that they still agree. Changing the value alone would
         // stop at the ID mismatch, as the next case shows, and the canonical form would not be
         // reached.
         s.published_indicators[0].value = "C2.BadCorp.net";
         s.published_indicators[0].id =
             model::indicator_identity(model::IndicatorKind::domain, "C2.BadCorp.net");
       },
       "Published indicator value is not canonical"},
      {[](AppliedSnapshot& s) { s.published_indicators[2].value = "=evil.example"; },
       "Published indicator ID does not match its type/value"},
      {[](AppliedSnapshot& s) { s.published_indicators[1].stix_id = "=cmd|calc!A1"; },
       "Published indicator has an invalid STIX ID"},
      {[](AppliedSnapshot& s) {
         // A single upper-case digit at the end is enough to be refused, although the UUID is
         // otherwise well formed.
         s.published_indicators[1].stix_id = "indicator--11111111-1111-4111-8111-11111111111A";
       },
       "Published indicator STIX IDs must use canonical UUIDv4"},
      {[](AppliedSnapshot& s) { s.removed[0].stix_id = "=cmd|calc!A1"; },
       "Published indicator has an invalid STIX ID"},
  };
  // Each case starts from a fresh snapshot, so edits do not add up from one to the next.
  for (const auto& c : cases) {
    AppliedSnapshot snapshot = three_indicator_snapshot();
    c.edit(snapshot);
    EXPECT_EQ(outcome(plan_deployment(snapshot_file(snapshot), DeploymentTarget::splunk,
                                      path("out.csv"))),
              c.expected);
  }
  // The text parses as JSON but lacks fields. The error points at column 20, the closing brace,
  // where the object ends without an identity.
  write_file(path("broken.json"), "{\"schema_version\":1}");
  // The length is given because the bytes contain zeros; without it the string would end at the
  // first one and hold 5 bytes instead of 8.
  write_file(path("release.zip"), std::string("PK\x03\x04\x14\0\0\0", 8));
  // An archive without members is its end record alone.
  write_file(path("empty.zip"), std::string("PK\x05\x06") + std::string(18, '\0'));
  fs::create_directory(path("dir.csv"));
  // The link leads to a readable snapshot, so its refusal is about the link itself and not about
  // what it points to.
  fs::create_symlink(path("snapshot.json"), path("link.json"));
  const std::string not_regular =
      "Deployment target must be a regular file, not a directory or symlink";
  // The loop above left an invalid snapshot in "snapshot.json". The snapshot_file() calls in this
  // table write a good one before the first case runs, so the destination cases fail on the
  // destination alone.
  const struct {
    fs::path snapshot;
    fs::path destination;
    std::string expected;
  } files[] = {
      {path("missing.json"), path("out.csv"), "A feed pull snapshot file is required"},
      {path("broken.json"), path("out.csv"),
       "Invalid Tallyport feed pull snapshot: missing field `identity` at line 1 column 20"},
      {path("release.zip"), path("out.csv"),
       "Invalid Tallyport feed pull snapshot: the file is a ZIP archive, which `scan` reads as "
       "evidence, not an applied feed snapshot"},
      {path("empty.zip"), path("out.csv"),
       "Invalid Tallyport feed pull snapshot: the file is a ZIP archive, which `scan` reads as "
       "evidence, not an applied feed snapshot"},
      {path("link.json"), path("out.csv"), not_regular},
      {snapshot_file(), "/", "Choose an explicit output file"},
      {snapshot_file(), "reports/..", "Choose an explicit output file"},
      {snapshot_file(), path("dir.csv"), not_regular},
  };
  // Neither "/" nor "reports/.." ends in a usable file name, so both are refused before any
  // question of what exists there.
  for (const auto& f : files) {
    EXPECT_EQ(outcome(plan_deployment(f.snapshot, DeploymentTarget::splunk, f.destination)),
              f.expected);
  }
  // A relative destination is stored absolute.
  snapshot_file();
  // The working directory belongs to the whole process. It is put back straight after the call and
  // before the assertion, because a failing ASSERT returns at once and would leave later tests in
  // the scratch folder.
  const fs::path here = fs::current_path();
  fs::current_path(dir_.path());
  auto relative = plan_deployment("snapshot.json", DeploymentTarget::wazuh, "lookups.cdb");
  fs::current_path(here);
  ASSERT_TRUE(relative.has_value()) << relative.error().to_string();
  EXPECT_EQ(relative->destination, path("lookups.cdb").string());
}

// Goes through what apply compares before writing: the confirmation, the plan's own digest, the
// size, the receipt path and the destination's current content.
TEST_F(DeploymentIntegrationTest, ApplyRefusesAnythingButThePreviewedPlan) {
  const fs::path lookup = path("lookup.csv");
  write_file(lookup, "old\n");
  const DeploymentPlan made = plan(DeploymentTarget::splunk, lookup);
  const std::string digest = made.approval_digest;
  // The same digest in capitals stands for the same number but is refused, as is one with a
  // trailing space: the confirmation is compared as text.
  std::string upper = digest;
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Only the content changes; the recorded digest stays and is also the one confirmed. The refusal
  // must therefore come from computing the digest again over the plan's fields.
  DeploymentPlan edited = made;
  edited.new_content += "x";
  write_file(path("edited.json"), workflow::deployment_plan_text(edited));
  // A plan made by hand, sealed with its own digest, whose file rollback could never read.
  DeploymentPlan oversized = made;
  // One byte over the limit. Both hashes are then made to match, the approval digest last because
  // it is taken over the finished plan, so that only the size check is left to fail.
  oversized.new_content = std::string(base::kMaxTextBytes + 1, 'a');
  oversized.proposed_sha256 = base::sha256_hex(oversized.new_content);
  oversized.approval_digest = *deployment_approval_digest(oversized);
  write_file(path("oversized.json"), workflow::deployment_plan_text(oversized));
  const std::string confirm_message = "Explicit --confirm must equal the plan approval digest";
  // The last two cases name a file that already exists as the receipt: the plan itself, and the
  // lookup file spelled with an extra ".". Accepting either would overwrite it.
  const struct {
    fs::path plan;
    std::string confirm;
    fs::path receipt;
    std::string expected;
  } cases[] = {
      {path("plan.json"), upper, path("receipt.json"), confirm_message},
      {path("plan.json"), digest + " ", path("receipt.json"), confirm_message},
      {path("edited.json"), digest, path("receipt.json"), "Deployment plan was modified"},
      {path("oversized.json"), oversized.approval_digest, path("receipt.json"),
       "Generated deployment artifact exceeds 20 MiB"},
      {path("plan.json"), digest, path("plan.json"), receipt_exists(path("plan.json"))},
      {path("plan.json"), digest, dir_.path() / "." / "lookup.csv",
       receipt_exists(dir_.path() / "." / "lookup.csv")},
  };
  // A refusal must leave no trace: the lookup file still reads "old\n" and no receipt appears,
  // whichever check failed.
  for (const auto& c : cases) {
    auto applied = apply_deployment(c.plan, c.confirm, c.receipt, kClock);
    ASSERT_FALSE(applied.has_value()) << c.expected;
    EXPECT_EQ(applied.error().to_string(), c.expected);
    EXPECT_EQ(read_file(lookup), "old\n");
    EXPECT_FALSE(fs::exists(path("receipt.json")));
  }
  const std::string changed =
      "Destination changed since preview; regenerate the plan instead of overwriting another "
      "edit";
  // The plan recorded the hash of "old\n", so any other content at the destination means somebody
  // edited it after the preview.
  write_file(lookup, "changed\n");
  auto after_edit = apply_deployment(path("plan.json"), digest, path("receipt.json"), kClock);
  ASSERT_FALSE(after_edit.has_value());
  EXPECT_EQ(after_edit.error().to_string(), changed);
  EXPECT_FALSE(fs::exists(path("receipt.json")));

  // Planned when nothing was there; created since.
  const fs::path fresh = path("fresh.csv");
  // This overwrites "plan.json", so from here on the confirmations use the digest of fresh_plan.
  const DeploymentPlan fresh_plan = plan(DeploymentTarget::splunk, fresh);
  // The receipt path is the destination written through "sub/..", and no folder "sub" exists. The
  // file does not exist either, so the check for an existing receipt passes and the two paths have
  // to be recognized as one.
  auto distinct = apply_deployment(path("plan.json"), fresh_plan.approval_digest,
                                   dir_.path() / "sub" / ".." / "fresh.csv", kClock);
  ASSERT_FALSE(distinct.has_value());
  EXPECT_EQ(distinct.error().to_string(), "Receipt must be a distinct file");
  // The plan recorded that nothing was there. A file that has appeared since counts as a change,
  // just like different content.
  write_file(fresh, "someone else\n");
  auto created =
      apply_deployment(path("plan.json"), fresh_plan.approval_digest, path("r2.json"), kClock);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().to_string(), changed);
}

// Follows one file through apply and rollback, then a file that apply creates, then receipts whose
// backup was altered.
TEST_F(DeploymentIntegrationTest, ApplyAndRollbackKeepTheFileMode) {
  const fs::path lookup = path("lookup.csv");
  write_file(lookup, "old,content\n");
  // 0640 differs both from the 0600 of the temporary files and from the 0644 a new file gets under
  // umask 022, so finding it afterwards shows that the old bits were carried over.
  ASSERT_EQ(::chmod(lookup.c_str(), 0640), 0);
  const DeploymentPlan made = plan(DeploymentTarget::sentinel, lookup);
  auto receipt =
      apply_deployment(path("plan.json"), made.approval_digest, path("receipt.json"), kClock);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().to_string();
  // The receipt holds the whole previous content and not just its hash, since rollback has no
  // other copy to restore from.
  EXPECT_EQ(receipt->previous_content, std::optional<std::string>("old,content\n"));
  EXPECT_EQ(receipt->previous_sha256, base::sha256_hex("old,content\n"));
  EXPECT_EQ(receipt->applied_at, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(read_file(lookup), made.new_content);
  const std::string receipt_text = read_file(path("receipt.json"));
  // The file on disk matches the returned receipt byte for byte, so the caller sees the same state
  // that a later rollback will read.
  EXPECT_EQ(receipt_text, workflow::write_deployment_receipt(*receipt));
  EXPECT_EQ(receipt_text.back(), '}');
  struct stat info {};
  ASSERT_EQ(::stat(lookup.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // Tried while the deployment is still intact, so the digest is the only thing wrong; the
  // rollback that follows succeeds with the same receipt.
  auto wrong = rollback_deployment(path("receipt.json"), "nope");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().to_string(),
            "Explicit --confirm must match the original deployment digest");
  ASSERT_OK(rollback_deployment(path("receipt.json"), made.approval_digest));
  EXPECT_EQ(read_file(lookup), "old,content\n");
  ASSERT_EQ(::stat(lookup.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // A second rollback is refused as the Part's text says, and says why.
  const std::string not_recorded =
      "Destination is not the recorded deployment; refusing to overwrite newer changes";
  auto again = rollback_deployment(path("receipt.json"), made.approval_digest);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(),
            not_recorded +
                ": it already holds its content from before this deployment, as after a rollback");
  // This content is neither what was deployed nor what was there before, so the message comes
  // without the explanation added for a file that is already rolled back.
  write_file(lookup, "edited since\n");
  auto edited = rollback_deployment(path("receipt.json"), made.approval_digest);
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error().to_string(), not_recorded);
  // Restores the earlier content, which is what the third plan below records as its previous
  // state.
  write_file(lookup, "old,content\n");

  // A deployment that created the file is rolled back by deleting it.
  const fs::path created = path("created.cdb");
  const DeploymentPlan create_plan = plan(DeploymentTarget::wazuh, created);
  auto r2 =
      apply_deployment(path("plan.json"), create_plan.approval_digest, path("r2.json"), kClock);
  ASSERT_TRUE(r2.has_value()) << r2.error().to_string();
  // An empty previous_content is how the receipt says that the file did not exist before, and it
  // is what makes rollback delete the file.
  EXPECT_FALSE(r2->previous_content.has_value());
  EXPECT_TRUE(fs::exists(created));
  ASSERT_OK(rollback_deployment(path("r2.json"), create_plan.approval_digest));
  EXPECT_FALSE(fs::exists(created));
  auto removed_again = rollback_deployment(path("r2.json"), create_plan.approval_digest);
  ASSERT_FALSE(removed_again.has_value());
  EXPECT_EQ(removed_again.error().to_string(),
            not_recorded +
                ": it no longer exists, as after the rollback of a deployment that created it");

  // An edited backup is refused and the file is left alone.
  const DeploymentPlan third = plan(DeploymentTarget::splunk, lookup);
  auto r3 = apply_deployment(path("plan.json"), third.approval_digest, path("r3.json"), kClock);
  ASSERT_TRUE(r3.has_value()) << r3.error().to_string();
  DeploymentReceipt tampered = *r3;
  // Only the backup changes while previous_sha256 keeps the old hash, so the two no longer agree
  // and rollback stops before writing.
  tampered.previous_content = "evil\n";
  write_file(path("r4.json"), workflow::write_deployment_receipt(tampered));
  auto tamper = rollback_deployment(path("r4.json"), third.approval_digest);
  ASSERT_FALSE(tamper.has_value());
  EXPECT_EQ(tamper.error().to_string(), "Rollback backup failed integrity verification");
  EXPECT_EQ(read_file(lookup), third.new_content);
  // Now the backup is gone but its hash remains. Going by the missing content alone, rollback
  // would take the file for one that apply created and delete it, so hash and content must be
  // present or absent together.
  tampered.previous_content.reset();
  write_file(path("r5.json"), workflow::write_deployment_receipt(tampered));
  auto preimage = rollback_deployment(path("r5.json"), third.approval_digest);
  ASSERT_FALSE(preimage.has_value());
  EXPECT_EQ(preimage.error().to_string(), "Rollback receipt has inconsistent preimage");
}

// Notes the permission bits of each temporary file as it is written.
class ModeWatchingWriter final : public base::FileWriterSystem {
 public:
  // Reads the mode through the descriptor, which needs no knowledge of the temporary name, and
  // then passes the write on, so the deployment itself goes ahead as usual.
  ssize_t write(int fd, const void* data, std::size_t size) override {
    struct stat info {};
    if (::fstat(fd, &info) == 0) modes.insert(info.st_mode & 07777);
    return FileWriterSystem::write(fd, data, size);
  }
  // Repeated modes collapse in a set. Comparing it with {0600} therefore covers each write
  // observed, and an empty set, meaning no write was seen, would fail too.
  std::set<mode_t> modes;
};

// A lookup file that apply creates gets what a plain file creation gives, 0666 less the umask,
// so the SIEM's own user can read it; a replaced one keeps its bits; a temporary file is
// owner-only while it is written, whatever the umask.
TEST_F(DeploymentIntegrationTest, NewLookupFilesGetTheUmasksModeAndReplacedOnesKeepTheirs) {
  // umask can only be read by setting it, so this call sets 022 and keeps the old value. The mask
  // is shared by the whole process and is put back at the end.
  const mode_t saved = ::umask(022);
  // The created mode is 0666 with the umask's bits cleared: 027 clears group write and all bits
  // for others, which leaves 0640.
  const struct {
    mode_t umask;
    mode_t created;
  } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {0, 0666}};
  int round = 0;
  for (const auto& c : cases) {
    // The trace prints the mask in decimal, so a failure under 022 is reported with 18.
    SCOPED_TRACE(c.umask);
    ::umask(c.umask);
    const fs::path lookup = path(("new-" + std::to_string(round) + ".csv").c_str());
    // The counter goes up only here, after the lookup name has used it, so both names of a round
    // carry the same number.
    const std::string receipt = "receipt-" + std::to_string(round++) + ".json";
    const DeploymentPlan made = plan(DeploymentTarget::splunk, lookup);
    ModeWatchingWriter watching;
    auto applied = apply_deployment(path("plan.json"), made.approval_digest, path(receipt.c_str()),
                                    kClock, watching);
    ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    EXPECT_EQ(mode_of(lookup), c.created);
    EXPECT_EQ(mode_of(path(receipt.c_str())), 0600u) << "the receipt stays private";
    EXPECT_EQ(watching.modes, std::set<mode_t>{0600});
  }

  // Under any umask a replaced file keeps its bits.
  const fs::path lookup = path("new-0.csv");
  // 0604 is not a mode that any row above produces, and under the next umask a new file would get
  // 0600. Finding 0604 at the end can only mean it was copied from the replaced file.
  ASSERT_EQ(::chmod(lookup.c_str(), 0604), 0);
  ::umask(077);
  const DeploymentPlan replacing = plan(DeploymentTarget::wazuh, lookup);
  ModeWatchingWriter watching;
  auto replaced = apply_deployment(path("plan.json"), replacing.approval_digest,
                                   path("receipt-replace.json"), kClock, watching);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().to_string();
  EXPECT_EQ(read_file(lookup), replacing.new_content);
  EXPECT_EQ(mode_of(lookup), 0604u);
  EXPECT_EQ(watching.modes, std::set<mode_t>{0600});
  ::umask(saved);
}

// Fails one rename (the first replaces the lookup file, the second marks the receipt
// "applied"), as a process killed just before it leaves things.
class FailingRename final : public base::FileWriterSystem {
 public:
  // The number counts from 1, because seen_ is raised before it is compared.
  explicit FailingRename(int which) : which_(which) {}
  int rename(const char* from, const char* to) override {
    if (++seen_ == which_) {
      // rename reports failure by returning -1 with the reason in errno, so both are set. Only the
      // chosen call fails; earlier and later ones go through to the real rename.
      errno = EIO;
      return -1;
    }
    return base::FileWriterSystem::rename(from, to);
  }

 private:
  int which_;
  int seen_ = 0;
};

// Records a parse failure and returns an empty receipt, because a fatal assertion cannot be used
// in a function that returns a value.
DeploymentReceipt receipt_in(const fs::path& path) {
  auto receipt = workflow::parse_deployment_receipt(read_file(path));
  EXPECT_TRUE(receipt.has_value()) << receipt.error().to_string();
  return receipt ? *receipt : DeploymentReceipt{};
}

TEST_F(DeploymentIntegrationTest, AStoppedApplyIsToldApartAndFinishedLater) {
  const fs::path lookup = path("lookup.csv");
  const fs::path receipt = path("receipt.json");
  const std::string not_recorded =
      "Destination is not the recorded deployment; refusing to overwrite newer changes";
  // Stopped before the lookup file changed, and after it changed but before the receipt
  // was marked.
  for (const int stopped_at : {1, 2}) {
    SCOPED_TRACE(stopped_at);
    write_file(lookup, "old\n");
    // The first round leaves its receipt behind, and an existing finished receipt would make the
    // next apply refuse.
    fs::remove(receipt);
    const DeploymentPlan made = plan(DeploymentTarget::splunk, lookup);
    FailingRename failing(stopped_at);
    auto stopped =
        apply_deployment(path("plan.json"), made.approval_digest, receipt, kClock, failing);
    ASSERT_FALSE(stopped.has_value());
    // The receipt is on disk as "applying" before the first rename is tried, so both stops leave a
    // record. The lookup file's content then tells them apart: old after stop 1, new after stop 2.
    EXPECT_EQ(receipt_in(receipt).status, workflow::DeploymentStatus::applying);
    EXPECT_EQ(read_file(lookup), stopped_at == 1 ? "old\n" : made.new_content);
    if (stopped_at == 1) {
      // After stop 1 there is nothing to undo, and rollback says so. The receipt stays usable,
      // since the apply below picks it up.
      auto nothing = rollback_deployment(receipt, made.approval_digest);
      ASSERT_FALSE(nothing.has_value());
      EXPECT_EQ(nothing.error().to_string(),
                "Deployment did not finish: the destination still holds its previous content, so "
                "there is nothing to roll back");
      EXPECT_EQ(read_file(lookup), "old\n");
    }
    // The same apply again finishes from the receipt already written.
    const base::FixedClock later({1767225700, 0});
    auto finished = apply_deployment(path("plan.json"), made.approval_digest, receipt, later);
    ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
    EXPECT_EQ(finished->status, workflow::DeploymentStatus::applied);
    // The second run's clock is 100 seconds on, yet applied_at keeps the time of the first,
    // because it is taken from the receipt already written.
    EXPECT_EQ(finished->applied_at, "2026-01-01T00:00:00+00:00");
    // After stop 2 the lookup file already held the new content. Reading it again as the backup
    // would lose "old\n", so the finished receipt has to keep the backup from the first run.
    EXPECT_EQ(finished->previous_content, std::optional<std::string>("old\n"));
    EXPECT_EQ(receipt_in(receipt), *finished);
    EXPECT_EQ(read_file(lookup), made.new_content);
    // Once the receipt says "applied" there is nothing left to finish, and the same call is
    // refused like any other existing receipt.
    auto twice = apply_deployment(path("plan.json"), made.approval_digest, receipt, kClock);
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().to_string(), receipt_exists(receipt));

    ASSERT_OK(rollback_deployment(receipt, made.approval_digest));
    EXPECT_EQ(read_file(lookup), "old\n");
    // Rolled back is not unfinished.
    auto again = rollback_deployment(receipt, made.approval_digest);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().to_string(),
              not_recorded +
                  ": it already holds its content from before this deployment, as after a "
                  "rollback");
  }

  // A receipt still "applying" that belongs to another plan is never taken over.
  write_file(lookup, "old\n");
  fs::remove(receipt);
  const DeploymentPlan first = plan(DeploymentTarget::splunk, lookup);
  // Stopping at the first rename leaves the destination at "old\n" and the receipt "applying". The
  // other plan then matches the destination, so the receipt is the only thing in its way.
  FailingRename failing(1);
  ASSERT_FALSE(apply_deployment(path("plan.json"), first.approval_digest, receipt, kClock, failing)
                   .has_value());
  const DeploymentPlan other = plan(DeploymentTarget::wazuh, lookup);
  auto taken = apply_deployment(path("plan.json"), other.approval_digest, receipt, kClock);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().to_string(), receipt_exists(receipt));
  EXPECT_EQ(read_file(lookup), "old\n");
}

// Covers the cleanup of temporary files in the folders apply and rollback write to, and which
// names that cleanup must leave alone.
TEST_F(DeploymentIntegrationTest, LeftoversOfAKilledApplyAreRemovedByTheNextOne) {
  const fs::path lookup = path("lookups") / "lookup.csv";
  fs::create_directories(lookup.parent_path());
  write_file(lookup, "old\n");
  const DeploymentPlan made = plan(DeploymentTarget::splunk, lookup);
  // A process id above the kernel's limit never runs; this process's own names are in use.
  const std::string dead = ".tmpdeploy-4294967295.1-abcdef";
  const std::string live = base::process_temp_prefix(".tmpdeploy-") + "abcdef";
  // The receipt is written to the first folder and the lookup file to the second, so leftovers can
  // lie in either.
  const fs::path folders[] = {path("."), lookup.parent_path()};
  // Four names per folder: one of a dead process, one of this process, one without a process id
  // and an ordinary file. Only the first may disappear.
  for (const fs::path& folder : folders) {
    for (const std::string& name : {dead, live, std::string(".tmpabcdef"), std::string("x.csv")}) {
      write_file(folder / name, "partial");
    }
  }
  auto applied =
      apply_deployment(path("plan.json"), made.approval_digest, path("receipt.json"), kClock);
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  for (const fs::path& folder : folders) {
    EXPECT_FALSE(fs::exists(folder / dead)) << folder;
    EXPECT_TRUE(fs::exists(folder / live)) << folder;
    EXPECT_TRUE(fs::exists(folder / ".tmpabcdef")) << folder;
    EXPECT_TRUE(fs::exists(folder / "x.csv")) << folder;
    // Puts the leftover back, so that the last check shows rollback cleaning both folders by
    // itself and not just finding them already clean.
    write_file(folder / dead, "partial");
  }
  ASSERT_OK(rollback_deployment(path("receipt.json"), made.approval_digest));
  for (const fs::path& folder : folders) EXPECT_FALSE(fs::exists(folder / dead)) << folder;
}

}  // namespace
}  // namespace tallyport::deployment
