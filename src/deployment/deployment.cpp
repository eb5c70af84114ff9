#include "deployment/deployment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "base/csv.h"
#include "base/digest.h"
#include "base/fs.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/limits.h"
#include "base/os_error.h"
#include "base/temp_file.h"
#include "base/time.h"
#include "base/utf8.h"
#include "deployment/feed_validation.h"
#include "model/document_kind.h"
#include "model/json_record.h"
#include "service/document_files.h"
#include "workflow/feed_identity.h"
#include "workflow/records/documents.h"
#include "workflow/timestamps.h"

namespace tallyport::deployment {
namespace {

using base::Error;
using workflow::DeploymentStatus;
using workflow::ReleasedIndicator;

constexpr std::string_view kNotRegular =
    "Deployment target must be a regular file, not a directory or symlink";
constexpr std::string_view kTooLarge = "Deployment target exceeds 20 MiB";
constexpr std::string_view kElasticIndex = "tallyport_indicators";

// Reads a regular file without following a final link or waiting on a FIFO; none when
// nothing is at the path.
base::Result<std::optional<std::string>> read_capped(const std::filesystem::path& path,
                                                     std::uint64_t cap,
                                                     std::string_view too_large) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::os_error(errno);
  }
  if (!S_ISREG(info.st_mode)) return Error(std::string(kNotRegular));
  if (static_cast<std::uint64_t>(info.st_size) > cap) return Error(std::string(too_large));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return Error(std::string(kNotRegular));
    return base::os_error(errno);
  }
  base::UniqueFd owned(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return base::os_error(errno);
  if (!S_ISREG(opened.st_mode)) return Error(std::string(kNotRegular));
  TP_TRY_ASSIGN(std::string bytes, base::read_up_to(fd, cap + 1));
  if (bytes.size() > cap) return Error(std::string(too_large));
  return std::optional<std::string>(std::move(bytes));
}

bool is_file_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  return !name.empty() && name != "." && name != "..";
}

// Two paths name one file when their resolved parent directories and names agree, or,
// where both exist, when they are the same device and inode.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  std::error_code ec;
  const auto pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
  const auto pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
  return pa == pb;
}

// Passes every call on to another writer; the writers below change one or two of them.
class ForwardingWriter : public base::FileWriterSystem {
 public:
  explicit ForwardingWriter(base::FileWriterSystem& inner) : inner_(inner) {}
  int create_exclusive(const char* path) override { return inner_.create_exclusive(path); }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    return inner_.write(fd, data, size);
  }
  ssize_t writev(int fd, const iovec* pieces, int count) override {
    return inner_.writev(fd, pieces, count);
  }
  int fsync(int fd) override { return inner_.fsync(fd); }
  int start_writeback(int fd, std::uint64_t offset, std::uint64_t length) override {
    return inner_.start_writeback(fd, offset, length);
  }
  int rename(const char* from, const char* to) override { return inner_.rename(from, to); }
  int rename_noreplace(const char* from, const char* to) override {
    return inner_.rename_noreplace(from, to);
  }
  int link(const char* from, const char* to) override { return inner_.link(from, to); }
  int unlink(const char* path) override { return inner_.unlink(path); }
  int close(int fd) override { return inner_.close(fd); }
  std::string random_name_characters() override { return inner_.random_name_characters(); }

 protected:
  base::FileWriterSystem& inner_;
};

// Gives the lookup file its permission bits, and its owner where the process may set it,
// once its content is complete: the temporary file stays owner-only while it is written and
// takes the bits just before it is flushed and renamed into place.
class FinalModeWriter final : public ForwardingWriter {
 public:
  FinalModeWriter(base::FileWriterSystem& inner, mode_t mode, std::optional<struct stat> owner)
      : ForwardingWriter(inner), mode_(mode), owner_(owner) {}
  int fsync(int fd) override {
    // Only a privileged process may give a file away; otherwise it stays ours.
    if (owner_ && ::fchown(fd, owner_->st_uid, owner_->st_gid) != 0) errno = 0;
    if (::fchmod(fd, mode_) != 0) return -1;
    return inner_.fsync(fd);
  }

 private:
  mode_t mode_;
  std::optional<struct stat> owner_;
};

// The process's umask, read without changing it where the system tells it.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Umask:")) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
  }
  // Set briefly to the strictest mask, so a file another thread creates meanwhile is private.
  const mode_t mask = ::umask(0077);
  ::umask(mask);
  return mask;
}

// Removes what killed applies and rollbacks left beside the receipt and the lookup file: a
// rollback may write nothing in the receipt's folder, and a rollback to no file nothing at all.
// Earlier versions named a deployment's temporary files ".tmpdeploy-PID.START-XXXXXX".
void remove_leftovers(const std::filesystem::path& receipt, const std::filesystem::path& lookup) {
  const auto sweep = [](const std::filesystem::path& folder) {
    base::remove_leftover_staged_files(folder);
    base::remove_leftover_temp_files(folder, ".tmpdeploy-");
  };
  const std::filesystem::path receipt_folder = base::write_directory(receipt);
  const std::filesystem::path lookup_folder = base::write_directory(lookup);
  sweep(receipt_folder);
  if (!same_file(receipt_folder, lookup_folder)) sweep(lookup_folder);
}

// Whether the lookup file (`current`, none when absent) holds what was there before the apply.
bool holds_previous(const std::optional<std::string>& current, const DeploymentReceipt& receipt) {
  if (!current) return !receipt.previous_sha256;
  return receipt.previous_sha256 && base::sha256_hex(*current) == *receipt.previous_sha256;
}

base::Result<DeploymentReceipt> read_receipt(const std::filesystem::path& path) {
  return service::read_json_document(
      path, model::DocumentKind::deployment_receipt, [](std::string_view text) {
        auto receipt = workflow::parse_deployment_receipt(text);
        if (!receipt) return base::Result<DeploymentReceipt>(receipt.error().to_error());
        return base::Result<DeploymentReceipt>(std::move(*receipt));
      });
}

// The receipt at `path` when it is the one an earlier apply of this very plan wrote before it
// was stopped; none for anything else.
std::optional<DeploymentReceipt> unfinished_receipt(const std::filesystem::path& path,
                                                    const DeploymentPlan& plan) {
  auto receipt = read_receipt(path);
  if (!receipt || receipt->status != DeploymentStatus::applying || receipt->schema_version != 1 ||
      receipt->plan_digest != plan.approval_digest || receipt->destination != plan.destination ||
      receipt->previous_sha256 != plan.previous_sha256 ||
      receipt->deployed_sha256 != plan.proposed_sha256 ||
      receipt->previous_content.has_value() != receipt->previous_sha256.has_value() ||
      (receipt->previous_content &&
       base::sha256_hex(*receipt->previous_content) != *receipt->previous_sha256)) {
    return std::nullopt;
  }
  return std::move(*receipt);
}

// Writes the lookup file: a replaced file keeps its permission bits and owner; a new one gets
// the bits a plain file creation gives (0666 less the umask), so the SIEM's own user can read
// it as it could read any file made in that folder.
base::Status write_lookup_file(const std::filesystem::path& destination, std::string_view bytes,
                               base::FileWriterSystem& system) {
  struct stat info {};
  if (::lstat(destination.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return base::write_file_replacing(destination, bytes, system);
    FinalModeWriter keeping(system, info.st_mode & 07777, info);
    return base::write_file_replacing(destination, bytes, keeping);
  }
  if (errno != ENOENT) return base::write_file_replacing(destination, bytes, system);
  FinalModeWriter creating(system, 0666 & ~current_umask(), std::nullopt);
  return base::write_file_replacing(destination, bytes, creating);
}

base::Status check_cell(std::string_view value, std::string_view chars, std::string_view message) {
  if (value.find_first_of(chars) != std::string_view::npos) return Error(std::string(message));
  return {};
}

base::Result<std::string> render_csv(const std::vector<ReleasedIndicator>& active,
                                     std::array<std::string_view, 4> header) {
  base::CsvWriter csv;
  csv.record(header);
  // Every cell a spreadsheet could read as a formula is prefixed, whatever column it is in.
  const auto guarded = [](std::string_view value) {
    std::string cell(value);
    if (!cell.empty() &&
        (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@' || cell[0] == '\t')) {
      cell = "'" + cell;
    }
    return cell;
  };
  for (const auto& indicator : active) {
    TP_TRY_STATUS(
        check_cell(indicator.value, std::string_view("\0\n\r", 3), "Unsafe IOC in published feed"));
    const std::string value = guarded(indicator.value);
    const std::string until = guarded(indicator.valid_until);
    const std::string stix_id = guarded(indicator.stix_id);
    csv.record(
        std::array<std::string_view, 4>{value, model::as_text(indicator.kind), until, stix_id});
  }
  return std::move(csv).bytes();
}

base::Result<std::string> render_wazuh(const std::vector<ReleasedIndicator>& active) {
  std::string out;
  for (const auto& indicator : active) {
    if (indicator.kind != model::IndicatorKind::ipv4 &&
        indicator.kind != model::IndicatorKind::domain) {
      return Error(
          "Wazuh CDB supports only IPv4 and domain entries in this connector; filter the "
          "approved feed first");
    }
    TP_TRY_STATUS(
        check_cell(indicator.value, std::string_view("\0\n\r:", 4), "Unsafe Wazuh CDB key"));
    out += indicator.value;
    out += ":tallyport\n";
  }
  return out;
}

std::string elastic_action(std::string_view action, std::string_view stix_id) {
  base::json::Value target{base::json::Value::Object{}};
  target.set("_id", stix_id);
  target.set("_index", kElasticIndex);
  base::json::Value line{base::json::Value::Object{}};
  line.set(action, std::move(target));
  return base::json::to_compact(line) + "\n";
}

std::string render_elastic(const AppliedSnapshot& snapshot,
                           const std::vector<ReleasedIndicator>& active) {
  std::string out;
  // Deletes first, so a withdrawn document never outlives the request.
  for (const auto& removal : snapshot.removed) out += elastic_action("delete", removal.stix_id);
  for (const auto& indicator : active) {
    out += elastic_action("index", indicator.stix_id);
    base::json::Value document{base::json::Value::Object{}};
    document.set("indicator", indicator.value.str());
    document.set("ioc_type", model::as_text(indicator.kind));
    document.set("stix_id", indicator.stix_id.str());
    document.set("valid_from", indicator.valid_from.str());
    document.set("valid_until", indicator.valid_until.str());
    out += base::json::to_compact(document) + "\n";
  }
  return out;
}

// Checks the snapshot as the planner must: it may have been edited since pull wrote it.
base::Status check_snapshot(const AppliedSnapshot& snapshot) {
  if (snapshot.schema_version != 1 || snapshot.release_id.empty()) {
    return Error("Unrecognized published snapshot");
  }
  auto origin = workflow::check_feed_origin(snapshot.origin);
  if (!origin || *origin != snapshot.origin) return Error("Invalid feed origin");
  if (snapshot.identity != workflow::feed_identity(snapshot.origin, snapshot.workflow_id)) {
    return Error("Published snapshot identity does not match its origin and workflow");
  }
  auto evaluated = workflow::parse_rfc3339(snapshot.evaluated_at);
  if (!evaluated) return std::move(evaluated).error().context("Invalid snapshot evaluation time");
  std::map<std::string_view, const ReleasedIndicator*> published;
  for (const auto& indicator : snapshot.published_indicators) {
    if (!published.emplace(indicator.id, &indicator).second) {
      return Error("Duplicate published indicator IDs");
    }
  }
  // Values and STIX ids in the canonical forms that feed pull wrote, and withdrawn ids too
  // (the Elastic file deletes by them).
  TP_TRY_STATUS(validate_published_indicators(snapshot.published_indicators));
  for (const auto& removal : snapshot.removed) {
    TP_TRY_STATUS(validate_stix_indicator_id(removal.stix_id));
  }
  std::map<std::string_view, const ReleasedIndicator*> active;
  for (const auto& indicator : snapshot.published_indicators) {
    auto from = workflow::parse_rfc3339(indicator.valid_from);
    if (!from) return std::move(from).error().context("Invalid indicator validity start");
    auto until = workflow::parse_rfc3339(indicator.valid_until);
    if (!until) return std::move(until).error().context("Invalid indicator validity end");
    if (!(*evaluated < *from) && *evaluated < *until) active.emplace(indicator.id, &indicator);
  }
  if (active.size() != snapshot.active_indicators.size()) {
    return Error("Active feed was not reconciled against validity times");
  }
  for (const auto& indicator : snapshot.active_indicators) {
    auto it = active.find(indicator.id);
    if (it == active.end() || !(*it->second == indicator)) {
      return Error("Active indicator differs from the published, time-valid release");
    }
  }
  return {};
}

}  // namespace

base::Result<std::optional<std::string>> read_deployment_target(const std::filesystem::path& path) {
  return read_capped(path, base::kMaxTextBytes, kTooLarge);
}

base::Result<std::string> render_lookup(const AppliedSnapshot& snapshot, DeploymentTarget target) {
  std::vector<ReleasedIndicator> active = snapshot.active_indicators;
  std::stable_sort(active.begin(), active.end(), [](const auto& a, const auto& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.value < b.value;
  });
  switch (target) {
    case DeploymentTarget::splunk:
      return render_csv(active, {"indicator", "ioc_type", "valid_until", "stix_id"});
    case DeploymentTarget::sentinel:
      return render_csv(active, {"SearchKey", "IOCType", "ValidUntil", "STIXID"});
    case DeploymentTarget::wazuh:
      return render_wazuh(active);
    case DeploymentTarget::elastic:
      return render_elastic(snapshot, active);
  }
  return Error("unknown deployment target");
}

base::Result<std::string> deployment_approval_digest(const DeploymentPlan& plan) {
  if (!base::is_valid_utf8(plan.destination)) {
    return Error("path contains invalid UTF-8 characters");
  }
  base::json::Sha256Sink sink;
  base::json::JsonWriter w(sink, base::json::JsonWriter::Style::compact);
  w.begin_array();
  w.u64(plan.schema_version);
  w.string(model::as_text(plan.target));
  w.string(plan.destination);
  w.string(plan.workflow_id);
  w.string(plan.release_id);
  w.string(plan.snapshot_sha256);
  if (plan.previous_sha256) {
    w.string(*plan.previous_sha256);
  } else {
    w.null();
  }
  w.string(plan.proposed_sha256);
  w.string(plan.new_content);
  w.u64(plan.added);
  w.u64(plan.updated);
  w.u64(plan.removed);
  w.end_array();
  TP_TRY_STATUS(w.flush());
  return sink.finish_hex();
}

base::Result<DeploymentPlan> plan_deployment(const std::filesystem::path& snapshot_path,
                                             DeploymentTarget target,
                                             const std::filesystem::path& destination) {
  // Feed pull writes snapshots under the document cap, so the planner reads under it too.
  TP_TRY_ASSIGN(
      const std::optional<std::string> bytes,
      read_capped(snapshot_path, service::MAX_DOCUMENT_BYTES, service::kDocumentTooLargeMessage));
  if (!bytes) return Error("A feed pull snapshot file is required");
  auto snapshot = workflow::parse_applied_snapshot(*bytes);
  if (!snapshot) {
    return model::refuse_document("Invalid Tallyport feed pull snapshot", *bytes,
                                  model::DocumentKind::feed_snapshot, snapshot.error().to_error());
  }
  TP_TRY_STATUS(check_snapshot(*snapshot));
  if (!is_file_name(destination)) return Error("Choose an explicit output file");
  std::error_code ec;
  std::filesystem::path stored = std::filesystem::absolute(destination, ec);
  if (ec) return base::os_error(ec.value());
  TP_TRY_ASSIGN(const std::optional<std::string> current, read_deployment_target(stored));
  TP_TRY_ASSIGN(std::string content, render_lookup(*snapshot, target));
  if (content.size() > base::kMaxTextBytes) {
    return Error("Generated deployment artifact exceeds 20 MiB", base::ErrorKind::too_large);
  }
  DeploymentPlan plan;
  plan.schema_version = 1;
  plan.target = target;
  plan.destination = stored.string();
  plan.workflow_id = snapshot->workflow_id;
  plan.release_id = snapshot->release_id;
  plan.snapshot_sha256 = base::sha256_hex(*bytes);
  if (current) plan.previous_sha256 = base::sha256_hex(*current);
  plan.proposed_sha256 = base::sha256_hex(content);
  plan.new_content = std::move(content);
  plan.added = snapshot->added.size();
  plan.updated = snapshot->updated.size();
  plan.removed = snapshot->removed.size();
  TP_TRY_ASSIGN(plan.approval_digest, deployment_approval_digest(plan));
  return plan;
}

base::Result<DeploymentReceipt> apply_deployment(const std::filesystem::path& plan_path,
                                                 std::string_view confirm,
                                                 const std::filesystem::path& receipt_path,
                                                 const base::Clock& clock,
                                                 base::FileWriterSystem& system) {
  TP_TRY_ASSIGN(const DeploymentPlan plan,
                service::read_json_document(
                    plan_path, model::DocumentKind::deployment_plan, [](std::string_view text) {
                      auto plan = workflow::parse_deployment_plan(text);
                      if (!plan) return base::Result<DeploymentPlan>(plan.error().to_error());
                      return base::Result<DeploymentPlan>(std::move(*plan));
                    }));
  if (plan.schema_version != 1) return Error("Deployment plan was modified");
  TP_TRY_ASSIGN(const std::string digest, deployment_approval_digest(plan));
  if (digest != plan.approval_digest) return Error("Deployment plan was modified");
  if (confirm != plan.approval_digest) {
    return Error("Explicit --confirm must equal the plan approval digest");
  }
  if (base::sha256_hex(plan.new_content) != plan.proposed_sha256) {
    return Error("Deployment content hash mismatch");
  }
  // Rollback reads the deployed file under the target limit: a larger one, from a plan made
  // by hand, could be applied but never rolled back.
  if (plan.new_content.size() > base::kMaxTextBytes) {
    return Error("Generated deployment artifact exceeds 20 MiB", base::ErrorKind::too_large);
  }
  // A receipt of this plan still marked "applying" is an apply that was stopped: it is
  // finished now, from the receipt it already wrote.
  std::optional<DeploymentReceipt> unfinished;
  struct stat info {};
  if (::stat(receipt_path.c_str(), &info) == 0) {
    unfinished = unfinished_receipt(receipt_path, plan);
    if (!unfinished) return base::existing_output_error(receipt_path, "the receipt");
  }
  const std::filesystem::path destination(plan.destination);
  if (same_file(receipt_path, plan_path) || same_file(receipt_path, destination)) {
    return Error("Receipt must be a distinct file");
  }
  TP_TRY_ASSIGN(const std::optional<std::string> current, read_deployment_target(destination));
  // Stopped after the lookup file was replaced: only the receipt is left to mark.
  const bool deployed = unfinished && current && base::sha256_hex(*current) == plan.proposed_sha256;
  const std::string changed =
      "Destination changed since preview; regenerate the plan instead of overwriting another edit";
  if (!deployed && current) {
    if (!plan.previous_sha256 || base::sha256_hex(*current) != *plan.previous_sha256) {
      return Error(changed);
    }
    if (!base::is_valid_utf8(*current)) {
      return Error("invalid UTF-8 sequence")
          .context(
              "Existing target is not UTF-8 text, refusing to overwrite without reversible "
              "backup");
    }
  } else if (!deployed && plan.previous_sha256) {
    return Error(changed);
  }
  remove_leftovers(receipt_path, destination);
  DeploymentReceipt receipt;
  if (unfinished) {
    receipt = std::move(*unfinished);
  } else {
    receipt.schema_version = 1;
    receipt.plan_digest = plan.approval_digest;
    receipt.applied_at = base::now_rfc3339(clock);
    receipt.destination = plan.destination;
    receipt.previous_sha256 = plan.previous_sha256;
    receipt.previous_content = current;
    receipt.deployed_sha256 = plan.proposed_sha256;
    receipt.workflow_id = plan.workflow_id;
    receipt.release_id = plan.release_id;
    receipt.status = DeploymentStatus::applying;
    // The receipt exists before the destination changes, so a rollback is always possible.
    TP_TRY_STATUS(
        base::write_new_file(receipt_path, workflow::write_deployment_receipt(receipt), system));
  }
  if (!deployed) TP_TRY_STATUS(write_lookup_file(destination, plan.new_content, system));
  receipt.status = DeploymentStatus::applied;
  TP_TRY_STATUS(base::write_file_replacing(receipt_path,
                                           workflow::write_deployment_receipt(receipt), system));
  return receipt;
}

base::Status rollback_deployment(const std::filesystem::path& receipt_path,
                                 std::string_view confirm, base::FileWriterSystem& system) {
  TP_TRY_ASSIGN(const DeploymentReceipt receipt, read_receipt(receipt_path));
  if (receipt.schema_version != 1 || confirm != receipt.plan_digest) {
    return Error("Explicit --confirm must match the original deployment digest");
  }
  const std::filesystem::path destination(receipt.destination);
  remove_leftovers(receipt_path, destination);
  TP_TRY_ASSIGN(const std::optional<std::string> current, read_deployment_target(destination));
  if (!current || base::sha256_hex(*current) != receipt.deployed_sha256) {
    if (receipt.status == DeploymentStatus::applying && holds_previous(current, receipt)) {
      return Error(
          "Deployment did not finish: the destination still holds its previous content, so "
          "there is nothing to roll back",
          base::ErrorKind::conflict);
    }
    Error refused(
        "Destination is not the recorded deployment; refusing to overwrite newer changes");
    // The receipt is not changed by a rollback; a destination that holds again what it held
    // before this deployment is what one leaves.
    if (holds_previous(current, receipt)) {
      refused.caused_by(current ? "it already holds its content from before this deployment, "
                                  "as after a rollback"
                                : "it no longer exists, as after the rollback of a deployment "
                                  "that created it");
    }
    return refused;
  }
  if (receipt.previous_content) {
    if (!receipt.previous_sha256 ||
        base::sha256_hex(*receipt.previous_content) != *receipt.previous_sha256) {
      return Error("Rollback backup failed integrity verification");
    }
    return write_lookup_file(destination, *receipt.previous_content, system);
  }
  if (receipt.previous_sha256) return Error("Rollback receipt has inconsistent preimage");
  if (system.unlink(destination.c_str()) != 0) return base::os_error(errno);
  return {};
}

}  // namespace tallyport::deployment
