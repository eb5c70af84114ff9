#include "workflow/run_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "base/allocator.h"
#include "base/digest.h"
#include "base/fs.h"
#include "base/json/value.h"
#include "base/limits.h"
#include "base/new_file.h"
#include "base/text.h"
#include "base/uuid.h"
#include "base/zip.h"
#include "engine/source_file.h"
#include "model/document_kind.h"
#include "model/json_record.h"
#include "model/results.h"
#include "service/document_files.h"
#include "service/document_update.h"
#include "service/record_document.h"
#include "workflow/candidate.h"
#include "workflow/decisions.h"
#include "workflow/preparation.h"
#include "workflow/publication_gate.h"
#include "workflow/records/documents.h"
#include "workflow/release_bundle.h"
#include "workflow/timestamps.h"
#include "workflow/validation.h"

namespace tallyport::workflow {
namespace {

using base::Error;
using base::json::Value;
using Path = std::filesystem::path;

template <typename T, typename Parse>
base::Result<T> read_document(const Path& path, model::DocumentKind kind, Parse parse) {
  return service::read_json_document(path, kind, [&](std::string_view text) -> base::Result<T> {
    auto record = parse(text);
    if (!record) return record.error().to_error();
    return std::move(*record);
  });
}

bool has_zip_extension(const Path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return base::ascii_lower(std::string_view(name).substr(dot + 1)) == "zip";
}

Error workflow_too_large() {
  return Error("Workflow document exceeds the supported size", base::ErrorKind::too_large);
}

// The form of every candidate digest: 64 lower-case hexadecimal digits.
bool is_candidate_digest_form(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The configured sources' ids, quoted, for a refusal to list; a long list is cut short.
std::string source_list(const std::vector<WorkflowSource>& sources) {
  constexpr std::size_t kShown = 10;
  std::string out;
  for (std::size_t i = 0; i < sources.size() && i < kShown; ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("'{}'", base::echoed_text(sources[i].id));
  }
  if (sources.size() > kShown) out += fmt::format(" and {} more", sources.size() - kShown);
  return out;
}

// The snapshots of `inputs`, each "SOURCE_ID=PATH", in order: each names a configured source,
// and their contents together hold at most 20 MiB.
base::Result<std::vector<model::SourceInput>> read_snapshots(
    const WorkflowConfig& config, const std::vector<std::string>& inputs) {
  std::vector<model::SourceInput> snapshots;
  std::uint64_t total = 0;
  for (const auto& input : inputs) {
    const auto eq = input.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == input.size()) {
      return Error("Each --input must be SOURCE_ID=PATH");
    }
    const std::string id = input.substr(0, eq);
    const WorkflowSource* source = nullptr;
    for (const auto& configured : config.sources) {
      if (configured.id == id) source = &configured;
    }
    if (!source) {
      return Error("An input source is not configured in this workflow")
          .caused_by(fmt::format("--input names '{}'; the workflow's sources are {}",
                                 base::echoed_text(id), source_list(config.sources)));
    }
    TP_TRY_ASSIGN(model::SourceInput file, engine::read_source_file(Path(input.substr(eq + 1))));
    total += file.content.size();
    if (total > base::kMaxTextBytes) {
      return Error("Combined inputs exceed the 20 MiB limit");
    }
    // The file's own name and detected format give way to the configured source's.
    model::SourceInput snapshot;
    snapshot.id = base::new_uuid();
    snapshot.name = id;
    snapshot.sha256 = base::sha256_hex(file.content);
    snapshot.format = source->format;
    snapshot.content = std::move(file.content);
    snapshots.push_back(std::move(snapshot));
  }
  return snapshots;
}

// Writes the run's pretty text to `sink`, its long arrays on the executor's workers: the text
// of a large run is never held whole.
base::Status write_run_text(base::json::Sink& sink, const WorkflowRun& run,
                            base::Executor& executor) {
  model::JsonWriter w(sink, model::JsonWriter::Style::pretty);
  w.write_long_arrays_in_parallel(executor);
  model::write_json(w, run);
  return w.flush();
}

// The run's document, written beside `target` up to the replacing.
base::Result<service::StagedDocument> stage_run_document(const Path& target, const WorkflowRun& run,
                                                         base::Executor& executor) {
  return service::stage_document_text(
      target, [&](base::json::Sink& sink) { return write_run_text(sink, run, executor); });
}

// The bytes of a new run document as they go into its file, refused once they pass the cap.
class NewRunFileSink final : public base::json::Sink {
 public:
  explicit NewRunFileSink(base::StagedFile& file) : file_(file) {}
  base::Status write(std::string_view bytes) override {
    written_ += bytes.size();
    if (written_ > service::MAX_DOCUMENT_BYTES) return workflow_too_large();
    return file_.write_all(bytes);
  }

 private:
  base::StagedFile& file_;
  std::uint64_t written_ = 0;
};

// Reads and checks the run file, changes the run and writes it to the target, in the run
// file's turn: two runs on one file never both replace it, and a run that finds the file
// replaced while it waited fails and asks to run it again.
base::Result<ChangedRun> change_run_file(const Path& run_file, const std::optional<Path>& output,
                                         const RunChecks& checks,
                                         const std::function<base::Status(WorkflowRun&)>& change) {
  ChangedRun changed{WorkflowRun{}, output.value_or(run_file)};
  const Path written = output ? *output : service::in_place_target(run_file);
  base::Status updated = service::update_document_file(
      run_file, written,
      [&]() -> base::Status {
        TP_TRY_ASSIGN(changed.run, read_checked_run(run_file, checks));
        return base::Ok{};
      },
      [&]() -> base::Result<service::StagedDocument> {
        TP_TRY_STATUS(change(changed.run));
        std::optional<service::StagedDocument> staged;
        TP_TRY_STATUS(checks.writing(changed.run, [&]() -> base::Status {
          TP_TRY_ASSIGN(staged, stage_run_document(written, changed.run, checks.executor()));
          return base::Ok{};
        }));
        return std::move(*staged);
      });
  if (!updated) return std::move(updated).error();
  return changed;
}

}  // namespace

base::Status CommandRunChecks::remembered(const WorkflowRun& run, bool analysed) const {
  // What the comparison reads of a fresh analysis does not hang on its evaluation time (the
  // engine stamps only the decisions' and the review's times with it), so one outcome holds for
  // the run's evidence at every time that reads: a renewal that moves the run's time is not
  // analysed again. A time that does not read fails the check before any analysis.
  if (!parse_rfc3339(run.as_of)) return check_saved_analysis(run, executor(), nullptr);
  std::string key = analysis_evidence_digest(run, &executor());
  for (const auto& [seen, outcome] : reproduced_) {
    if (seen == key) return outcome;
  }
  base::Status outcome =
      analysed ? base::Status(base::Ok{}) : check_saved_analysis(run, executor(), early_.get());
  early_.reset();
  reproduced_.emplace_back(std::move(key), outcome);
  return outcome;
}

CommandRunChecks::CommandRunChecks(base::Executor& executor) : RunChecks(executor) {}
CommandRunChecks::~CommandRunChecks() = default;

EarlyRunAnalysis* CommandRunChecks::reading_run() const {
  // A run read from here on is another run, even where it comes to lie where an earlier one,
  // freed since, lay: nothing known of that one may stand for it.
  known_ = Known{};
  early_ = std::make_unique<EarlyRunAnalysis>(executor());
  return early_.get();
}

base::Status CommandRunChecks::reproduced(const WorkflowRun& run) const {
  return remembered(run, false);
}

CommandRunChecks::Known& CommandRunChecks::known(const WorkflowRun& run) const {
  // A run's indicators stay where they are while the run is moved; a run without any is quickly
  // checked and never remembered.
  const void* identity = run.review.indicators.empty() ? nullptr : run.review.indicators.data();
  if (identity == nullptr || identity != known_.run) known_ = Known{identity, {}, {}, {}};
  return known_;
}

void CommandRunChecks::changed(const WorkflowRun& run) const {
  if (known(run).run != nullptr) known_ = Known{};
}

template <typename T, typename Compute>
T CommandRunChecks::fact(std::optional<T> Known::*field, const WorkflowRun& run,
                         Compute compute) const {
  if (const auto& known_fact = known(run).*field) return *known_fact;
  T value = compute();
  // Computing it may have asked for other facts of the run, never of another.
  if (Known& facts = known(run); facts.run != nullptr) facts.*field = value;
  return value;
}

base::Status CommandRunChecks::analysis(const WorkflowRun& run) const {
  return fact(&Known::analysis, run, [&] { return RunChecks::analysis(run); });
}

// Preparation moved a fresh analysis's indicators and diagnostics into the run unchanged (it
// sets only decisions), so a second analysis of the same sources at the same time would give
// the same evidence again; the rest of the check runs as it does for any run.
base::Status CommandRunChecks::prepared(const WorkflowRun& run) const {
  if (!is_current_analysis_version(run)) return RunChecks::prepared(run);
  Known& facts = known(run);
  base::Status outcome = validate_workflow_run(run, executor());
  if (outcome) outcome = remembered(run, true);
  if (facts.run != nullptr) facts.analysis = outcome;
  return outcome;
}

std::string CommandRunChecks::digest(const WorkflowRun& run) const {
  return fact(&Known::digest, run, [&] { return RunChecks::digest(run); });
}

base::Result<PublicationGate> CommandRunChecks::policy(const WorkflowRun& run) const {
  return fact(&Known::policy, run, [&] { return RunChecks::policy(run); });
}

base::Status CommandRunChecks::writing(const WorkflowRun& run,
                                       const std::function<base::Status()>& write) const {
  // Both only read the run; the worker alone touches what is known of it.
  auto checked = base::submit(executor(), [&] {
    (void)digest(run);
    return policy(run).has_value();
  });
  base::Status written = write();
  (void)checked.get();
  return written;
}

namespace {

// The run's document read on the executor's workers; what the parse left free in their heaps
// is given back before the run is checked.
// With `analysed` false, no fresh analysis of the run's sources is started as it is read: the
// run read is used for what it holds (a previous run of a preparation), never compared with one.
base::Result<WorkflowRun> read_run_document(const Path& path, const RunChecks& checks,
                                            bool analysed = true) {
  EarlyRunAnalysis* early = checks.reading_run();
  service::DocumentWatch<WorkflowRun> watch;
  if (early != nullptr && analysed) {
    watch = [early](bool again) -> model::MemberWatch<WorkflowRun>* {
      if (again) early->restart();
      return early;
    };
  }
  TP_TRY_ASSIGN(WorkflowRun run,
                service::read_record_document<WorkflowRun>(path, model::DocumentKind::workflow_run,
                                                           checks.executor(), watch));
  base::return_free_memory();
  canonicalise_lifecycles(run, checks.executor());
  return run;
}

}  // namespace

base::Result<WorkflowRun> read_checked_run(const Path& path, const RunChecks& checks) {
  TP_TRY_ASSIGN(WorkflowRun run, read_run_document(path, checks));
  TP_TRY_STATUS(checks.analysis(run));
  base::return_free_memory();
  return run;
}

base::Result<InspectedRun> read_inspected_run(const Path& path, const RunChecks& checks) {
  InspectedRun inspected;
  TP_TRY_ASSIGN(inspected.run, read_run_document(path, checks));
  const WorkflowRun& run = inspected.run;
  TP_TRY_STATUS(validate_workflow_run(run, checks.executor()));
  if (!is_current_analysis_version(run)) return inspected;
  base::Status reproduced = checks.reproduced(run);
  base::return_free_memory();
  if (!reproduced) {
    if (!is_reading_difference(reproduced.error())) return std::move(reproduced).error();
    inspected.read_otherwise = std::move(reproduced).error();
  }
  return inspected;
}

base::Result<WorkflowRun> read_previous_run(const Path& path, const RunChecks& checks) {
  TP_TRY_ASSIGN(WorkflowRun run, read_run_document(path, checks));
  if (is_current_analysis_version(run)) {
    TP_TRY_STATUS(checks.analysis(run));
    base::return_free_memory();
  } else {
    TP_TRY_STATUS(validate_workflow_run(run, checks.executor()));
  }
  return run;
}

base::Result<Release> read_baseline_release(const Path& path) {
  if (!has_zip_extension(path))
    return read_document<Release>(path, model::DocumentKind::release, parse_release);
  TP_TRY_ASSIGN(const std::string archive, service::read_document_text(path));
  const std::string shown = base::path_text(path);
  auto opened = base::ZipReader::open(archive);
  if (!opened) {
    if (auto wrong = model::wrong_kind_error("The file " + shown, archive,
                                             model::DocumentKind::release, opened.error())) {
      return std::move(*wrong);
    }
    return opened.error().context(fmt::format("Read {}", shown));
  }
  const base::ZipReader& zip = *opened;
  const base::ZipEntry* member = nullptr;
  for (const auto& entry : zip.entries()) {
    if (entry.name == "release.json") member = &entry;
  }
  if (!member) {
    // A case publication or another archive is named as such.
    return model::refuse_document("Publication ZIP is missing release.json", archive,
                                  model::DocumentKind::release,
                                  Error("no member named release.json"));
  }
  if (member->uncompressed_size > service::MAX_DOCUMENT_BYTES)
    return Error("Release is too large", base::ErrorKind::too_large);
  const std::string in_member = fmt::format("release.json in {}", shown);
  // Never inflated past its declared size: one byte more shows an entry that lies about it.
  auto bytes = zip.read(*member, member->uncompressed_size + 1);
  if (!bytes) return std::move(bytes).error().context("Read " + in_member);
  if (bytes->size() > member->uncompressed_size) {
    return Error("ZIP entry size does not match its header: release.json")
        .context("Read " + in_member);
  }
  auto release = parse_release(*bytes);
  if (!release) {
    return release.error().to_error().context("Read valid Tallyport JSON from " + in_member);
  }
  return std::move(*release);
}

base::Status write_run_document(const Path& path, const WorkflowRun& run,
                                base::Executor& executor) {
  return base::write_new_file_with(path, base::NewFile{"the workflow run"},
                                   [&](base::StagedFile& file) -> base::Status {
                                     NewRunFileSink sink(file);
                                     TP_TRY_STATUS(write_run_text(sink, run, executor));
                                     return sink.write("\n");
                                   });
}

base::Result<WorkflowConfig> write_workflow_template(const WorkflowTemplate& request,
                                                     const Path& output) {
  Value mapping = model::to_json_value(new_source_mapping());
  Value source{Value::Object{}};
  source.set("complete_snapshot", true);
  source.set("format", "csv");
  source.set("id", "feed");
  source.set("mapping", std::move(mapping));
  Value policy = model::to_json_value(WorkflowPolicy{});
  policy.set("client_id", request.client);
  policy.set("require_separate_publisher", !request.local_publication);
  Value config{Value::Object{}};
  config.set("id", request.id);
  config.set("name", request.name);
  config.set("policy", std::move(policy));
  config.set("profile", model::to_json_value(model::Profile::default_profile()));
  config.set("schema_version", std::uint64_t{1});
  config.set("sources", Value(Value::Array{std::move(source)}));
  auto read = model::read_json_value<WorkflowConfig>(std::move(config));
  if (!read) return read.error().to_error();
  TP_TRY_STATUS(validate_workflow_config(*read));
  TP_TRY_STATUS(model::path_to_string(output));
  const std::string text = document_text(*read);
  if (text.size() > service::MAX_DOCUMENT_BYTES) return workflow_too_large();
  TP_TRY_STATUS(base::write_new_file(output, text, base::NewFile{"the workflow configuration"}));
  return std::move(*read);
}

base::Result<WorkflowRun> prepare_run_file(const RunPreparation& request, const base::Clock& clock,
                                           const RunChecks& checks) {
  TP_TRY_ASSIGN(const WorkflowConfig config,
                read_document<WorkflowConfig>(
                    request.workflow, model::DocumentKind::workflow_config, parse_workflow_config));
  TP_TRY_STATUS(validate_workflow_config(config));
  std::optional<WorkflowRun> previous;
  if (request.previous) {
    // Preparation checks it, and compares its evidence with the new run's indicator by
    // indicator: it is not analysed again.
    TP_TRY_ASSIGN(previous, read_run_document(*request.previous, checks, false));
  }
  std::optional<Release> baseline;
  if (request.baseline) {
    TP_TRY_ASSIGN(baseline, read_baseline_release(*request.baseline));
  }
  TP_TRY_ASSIGN(std::vector<model::SourceInput> snapshots, read_snapshots(config, request.inputs));
  const std::string as_of = request.as_of ? *request.as_of : now_rfc3339_millis(clock);
  TP_TRY_ASSIGN(WorkflowRun run,
                prepare_workflow_run(config, std::move(snapshots), previous ? &*previous : nullptr,
                                     baseline ? &*baseline : nullptr, as_of, checks));
  base::return_free_memory();
  TP_TRY_STATUS(checks.writing(
      run, [&] { return write_run_document(request.output, run, checks.executor()); }));
  return run;
}

base::Result<ChangedRun> decide_run_file(const RunDecision& request, const RunChecks& checks) {
  return change_run_file(
      request.run, request.output, checks, [&](WorkflowRun& run) -> base::Status {
        TP_TRY_ASSIGN(const std::vector<std::string> ids,
                      select_run_indicators(run, request.selection));
        return apply_workflow_decisions(run, ids, request.decision, request.reason, checks);
      });
}

base::Result<ChangedRun> renew_run_file(const RunRenewal& request, const base::Clock& clock,
                                        const RunChecks& checks) {
  return change_run_file(request.run, request.output, checks, [&](WorkflowRun& run) {
    std::string at = request.as_of ? *request.as_of : now_rfc3339_millis(clock);
    return renew_validity_at(run, std::move(at), request.ids, request.reason, checks);
  });
}

base::Result<ReleasePublication> publish_run_file(const RunPublication& request,
                                                  const RunChecks& checks) {
  using Refusal = ReleasePublication::Refusal;
  ReleasePublication publication;
  TP_TRY_ASSIGN(publication.run, read_checked_run(request.run, checks));
  const WorkflowRun& run = publication.run;
  TP_TRY_ASSIGN(const PublicationGate gate, checks.policy(run));
  if (!gate.passed) {
    publication.refusal = Refusal::gate_not_passed;
    return publication;
  }
  if (run.workflow.policy.require_separate_publisher) {
    publication.refusal = Refusal::separate_publisher_required;
    return publication;
  }
  if (!has_zip_extension(request.output)) {
    return Error("Publication output must use a .zip filename");
  }
  TP_TRY_STATUS(model::path_to_string(request.output));
  auto approved = check_candidate_approval(run, request.expected_digest, checks);
  if (!approved) {
    base::Error error = std::move(approved).error();
    // A text that cannot be any candidate's digest was mistyped, not overtaken by a change.
    if (error.kind() == base::ErrorKind::conflict &&
        !is_candidate_digest_form(request.expected_digest)) {
      error.caused_by(
          "--expected-digest is not a candidate digest: 64 lower-case hexadecimal digits, as "
          "`workflow validate` prints them");
    }
    return error;
  }
  publication.release = std::move(*approved);
  // The archive goes into the file as it is made; nothing is left of it when making it fails.
  const auto fill = [&](base::StagedFile& file) -> base::Status {
    TP_TRY_ASSIGN(publication.bundle_sha256,
                  write_release_archive(run, publication.release, [&](std::string_view bytes) {
                    return file.write_all(bytes);
                  }));
    return base::Ok{};
  };
  TP_TRY_STATUS(base::write_new_file_with(request.output, fill));
  return publication;
}

}  // namespace tallyport::workflow
