/*
 * Carries out one workflow subcommand against files named on the command line and reports the
 * outcome as JSON through the given output function. run_workflow_command is the outer layer: it
 * calls dispatch_workflow_command, which picks a handler by the variant's type, and turns an
 * unreported base::Error into a printed error object with an exit status. Handlers share one path:
 * read and check a document, change or evaluate it, write the file, then print a result. A
 * WorkflowRun passes between commands as a file, so prepare comes first, decide and renew rewrite
 * it, and publish builds a ZIP from it.
 */
#include "cli_workflow/workflow_command.h"

#include <fmt/format.h>

#include <set>

#include "base/digest.h"
#include "base/fs.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/text.h"
#include "base/time.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "base/zip.h"
#include "engine/source_file.h"
#include "export/review_export.h"
#include "model/json_record.h"
#include "model/limits.h"
#include "service/document_files.h"
#include "workflow/candidate.h"
#include "workflow/decisions.h"
#include "workflow/preparation.h"
#include "workflow/publication_gate.h"
#include "workflow/records/documents.h"
#include "workflow/release_bundle.h"
#include "workflow/timestamps.h"
#include "workflow/validation.h"

namespace tallyport::cli_workflow {
namespace {

using base::Error;
using base::json::Value;
using workflow::Release;
using workflow::WorkflowConfig;
using workflow::WorkflowRun;

// In bytes: 256 * 1024 * 1024, or 256 MiB. It bounds the unpacked release.json of a baseline ZIP,
// not a baseline given as plain JSON.
constexpr std::uint64_t kMaxRelease = 268'435'456;

WorkflowResult fail(Error e) { return WorkflowFailure(std::move(e)); }

// Both macros wrap a base::Error in WorkflowFailure, so they fit functions that return
// WorkflowResult; the helpers that return base::Result use the TP_TRY family instead.
#define WF_TRY(expr)                                                  \
  do {                                                                \
    auto wf_try_ = (expr);                                            \
    if (!wf_try_) return WorkflowFailure(std::move(wf_try_).error()); \
  } while (0)
// The temporary is named after the source line, so several uses can share a scope, but not a line.
// It expands to several statements because lhs may declare a variable that must outlive the macro;
// under an if it therefore needs braces.
#define WF_ASSIGN(lhs, expr) WF_ASSIGN_IMPL(TP_CONCAT(wf_assign_, __LINE__), lhs, expr)
#define WF_ASSIGN_IMPL(tmp, lhs, expr)                      \
  auto tmp = (expr);                                        \
  if (!tmp) return WorkflowFailure(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

// The result goes into JSON, which has to be valid UTF-8, while a path on this platform may hold
// arbitrary bytes. Such a path is an error here rather than being altered.
base::Result<std::string> path_to_string(const Path& path) {
  if (!base::is_valid_utf8(path.native())) return Error("path contains invalid UTF-8 characters");
  return path.native();
}

// Adapts the record parsers, which have an error type of their own, to the base::Result that
// read_json_document expects from its callback.
template <typename T, typename Parse>
base::Result<T> read_document(const Path& path, Parse parse) {
  return service::read_json_document(path, [&](std::string_view text) -> base::Result<T> {
    auto record = parse(text);
    if (!record) return record.error().to_error();
    return std::move(*record);
  });
}

base::Status print(const Output& out, const Value& value) {
  return out(base::json::to_pretty(value) + "\n");
}

// The strict reader, used where the run is about to be decided, renewed, validated or published. A
// run from an older analysis version goes through check_run_analysis here as well, without the
// fallback that read_run_weakly has.
base::Result<WorkflowRun> read_checked_run(const Path& path) {
  TP_TRY_ASSIGN(WorkflowRun run, read_document<WorkflowRun>(path, workflow::parse_workflow_run));
  TP_TRY_STATUS(workflow::check_run_analysis(run));
  return run;
}

// Inspect, export and a previous run accept older analysis versions.
base::Result<WorkflowRun> read_run_weakly(const Path& path) {
  TP_TRY_ASSIGN(WorkflowRun run, read_document<WorkflowRun>(path, workflow::parse_workflow_run));
  // The analysis check applies to runs of the current version; an older one gets
  // validate_workflow_run alone, so it can still be shown, exported or compared with.
  if (workflow::is_current_analysis_version(run)) {
    TP_TRY_STATUS(workflow::check_run_analysis(run));
  } else {
    TP_TRY_STATUS(workflow::validate_workflow_run(run));
  }
  return run;
}

// Looks at the last dot of the file name and ignores case: "bundle.ZIP" matches, "bundle.zip.json"
// does not. A name that starts with its only dot, such as ".zip", counts as having no extension.
bool has_zip_extension(const Path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return base::ascii_lower(std::string_view(name).substr(dot + 1)) == "zip";
}

// The file name alone decides the format: a .zip is opened as a publication bundle and its
// release.json is parsed, anything else is parsed as a release document directly.
base::Result<Release> read_baseline_release(const Path& path) {
  if (!has_zip_extension(path)) return read_document<Release>(path, workflow::parse_release);
  TP_TRY_ASSIGN(const std::string archive, service::read_document_text(path));
  TP_TRY_ASSIGN(const base::ZipReader zip, base::ZipReader::open(archive));
  const base::ZipEntry* member = nullptr;
  // The loop does not stop at the first match, so if an archive repeats the name, the last entry
  // is the one used.
  for (const auto& entry : zip.entries()) {
    if (entry.name == "release.json") member = &entry;
  }
  if (!member) {
    return Error("no member named release.json").context("Publication ZIP is missing release.json");
  }
  // The size stated by the archive is checked before unpacking, so an oversized member is refused
  // without spending memory on it.
  if (member->uncompressed_size > kMaxRelease)
    return Error("Release is too large", base::ErrorKind::too_large);
  // The stated size may not match the data, so the unpacked bytes are measured again. The cap is
  // one byte above the limit, so that a member of exactly kMaxRelease bytes passes and one byte
  // more is still noticed.
  TP_TRY_ASSIGN(const std::string bytes, zip.read(*member, kMaxRelease + 1));
  if (bytes.size() > kMaxRelease) return Error("Release is too large", base::ErrorKind::too_large);
  auto release = workflow::parse_release(bytes);
  if (!release) return release.error().to_error();
  return std::move(*release);
}

// The size is checked on the finished text before the file is touched, so a run that is too large
// leaves no output behind.
base::Status write_run_document(const Path& path, const WorkflowRun& run) {
  const std::string text = workflow::document_text(run);
  if (text.size() > service::MAX_DOCUMENT_BYTES) {
    return Error("Workflow document exceeds the supported size", base::ErrorKind::too_large);
  }
  return base::write_new_file(path, text);
}

// Evaluates the gate afresh from the run and reports the result twice: in the summary's status and
// through `passed`. `passed` is assigned only once both the gate and the digest have succeeded, so
// on an error it keeps the caller's value.
base::Result<Value> gate_summary(const WorkflowRun& run, const Path& run_file, bool& passed) {
  TP_TRY_ASSIGN(const workflow::PublicationGate gate, workflow::evaluate_publication_policy(run));
  TP_TRY_ASSIGN(const std::string digest, workflow::compute_candidate_digest(run));
  passed = gate.passed;
  Value::Array changes;
  for (const auto& change : run.changes) changes.push_back(model::to_json_value(change));
  Value summary{Value::Object{}};
  summary.set("as_of", run.as_of);
  summary.set("candidate_digest", digest);
  summary.set("changes", Value(std::move(changes)));
  summary.set("gate", model::to_json_value(gate));
  summary.set("requires_authenticated_publisher", run.workflow.policy.require_separate_publisher);
  // A path that cannot be written as JSON text leaves run_file without a string instead of failing
  // the command, because prepare, decide and renew have already written the run by this point.
  auto file = path_to_string(run_file);
  summary.set("run_file", file ? Value(*file) : Value());
  summary.set("run_id", run.id);
  summary.set("schema_version", std::uint64_t{1});
  summary.set("status", gate.passed ? "ready" : "needs_review");
  summary.set("workflow_id", run.workflow.id);
  return summary;
}

// Prints the gate summary; a gate that did not pass ends with status 3 when `strict`.
WorkflowResult print_gate_summary(const WorkflowRun& run, const Path& run_file, const Output& out,
                                  bool strict) {
  bool passed = false;
  WF_ASSIGN(const Value summary, gate_summary(run, run_file, passed));
  WF_TRY(print(out, summary));
  // The summary is already out, so the failure is a WorkflowExit; returning an Error would make
  // run_workflow_command print a second object.
  if (strict && !passed) return WorkflowFailure(WorkflowExit{3});
  return {};
}

// Builds the configuration as JSON, converts it with the record reader and then validates it, so a
// bad id, name or client is reported before any file is created. The new workflow starts with one
// CSV source called "feed".
WorkflowResult run_init(const WorkflowCommand::Init& c, const Output& out) {
  WorkflowConfig defaults;
  Value mapping{Value::Object{}};
  mapping.set("fixed_kind", Value());
  mapping.set("type_field", "type");
  mapping.set("value_field", "indicator");
  Value source{Value::Object{}};
  source.set("complete_snapshot", true);
  source.set("format", "csv");
  source.set("id", "feed");
  source.set("mapping", std::move(mapping));
  // Starts from the default policy and replaces two keys, so the other settings follow
  // WorkflowPolicy when its defaults change. With local_publication set,
  // require_separate_publisher becomes false, which lets run_publish go ahead locally.
  Value policy = model::to_json_value(workflow::WorkflowPolicy{});
  policy.set("client_id", c.client);
  policy.set("require_separate_publisher", !c.local_publication);
  Value config{Value::Object{}};
  config.set("id", c.id);
  config.set("name", c.name);
  config.set("policy", std::move(policy));
  config.set("profile", model::to_json_value(model::Profile::default_profile()));
  config.set("schema_version", std::uint64_t{1});
  config.set("sources", Value(Value::Array{std::move(source)}));
  auto read = model::read_json_value<WorkflowConfig>(std::move(config));
  if (!read) return fail(read.error().to_error());
  WF_TRY(workflow::validate_workflow_config(*read));
  // Converted before the write, since a path that cannot be printed must fail while there is still
  // no file.
  WF_ASSIGN(const std::string file, path_to_string(c.output));
  const std::string text = workflow::document_text(*read);
  if (text.size() > service::MAX_DOCUMENT_BYTES) {
    return fail(Error("Workflow document exceeds the supported size", base::ErrorKind::too_large));
  }
  WF_TRY(base::write_new_file(c.output, text));
  Value result{Value::Object{}};
  result.set("file", file);
  result.set("schema_version", std::uint64_t{1});
  result.set("status", "created");
  result.set("workflow_id", read->id);
  WF_TRY(print(out, result));
  return {};
}

// Turns the configured sources' input files into snapshots and prepares a run from them,
// optionally against a previous run and a baseline release. The run is written before the gate is
// reported, so status 3 still leaves a run file to work on with decide.
WorkflowResult run_prepare(const WorkflowCommand::Prepare& c, const Output& out,
                           const base::Clock& clock) {
  WF_ASSIGN(const WorkflowConfig config,
            read_document<WorkflowConfig>(c.workflow, workflow::parse_workflow_config));
  WF_TRY(workflow::validate_workflow_config(config));
  std::optional<WorkflowRun> previous;
  if (c.previous) {
    WF_ASSIGN(previous, read_run_weakly(*c.previous));
  }
  std::optional<Release> baseline;
  if (c.baseline) {
    WF_ASSIGN(baseline, read_baseline_release(*c.baseline));
  }
  std::vector<model::SourceInput> inputs;
  std::uint64_t total = 0;
  for (const auto& input : c.input) {
    // Splits at the first '=', so the path may contain more of them: "feed=/data/a=b.csv" gives id
    // "feed" and path "/data/a=b.csv". Both "=a.csv" and "feed=" are refused.
    const auto eq = input.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == input.size()) {
      return fail(Error("Each --input must be SOURCE_ID=PATH"));
    }
    const std::string id = input.substr(0, eq);
    const workflow::WorkflowSource* source = nullptr;
    for (const auto& configured : config.sources) {
      if (configured.id == id) source = &configured;
    }
    if (!source) return fail(Error("An input source is not configured in this workflow"));
    WF_ASSIGN(model::SourceInput file, engine::read_source_file(Path(input.substr(eq + 1))));
    // The limit applies to all inputs together, not to one file, and a sum exactly at the limit
    // passes.
    total += file.content.size();
    if (total > model::kMaxEvidenceTextBytes)
      return fail(Error("Combined inputs exceed the 20 MiB limit"));
    model::SourceInput snapshot;
    // The id is new for each snapshot, even for identical content; what ties a snapshot to its
    // configured source is the name, which holds the source id.
    snapshot.id = base::new_uuid();
    snapshot.name = id;
    // The digest has to be taken before the content is moved into the snapshot below.
    snapshot.sha256 = base::sha256_hex(file.content);
    snapshot.format = source->format;
    snapshot.content = std::move(file.content);
    inputs.push_back(std::move(snapshot));
  }
  const std::string as_of = c.as_of ? *c.as_of : now_rfc3339_millis(clock);
  WF_ASSIGN(const WorkflowRun run, workflow::prepare_workflow_run(
                                       config, std::move(inputs), previous ? &*previous : nullptr,
                                       baseline ? &*baseline : nullptr, as_of));
  WF_TRY(write_run_document(c.output, run));
  return print_gate_summary(run, c.output, out, true);
}

// Without an output path the run file itself is replaced. The summary is not strict, so decide and
// renew succeed even while the gate still reports needs_review; that is normal when decisions are
// made in several steps.
WorkflowResult write_and_summarise(const WorkflowRun& run, const Path& run_path,
                                   const std::optional<Path>& output, const Output& out) {
  const Path& target = output ? *output : run_path;
  WF_TRY(service::write_document_text(target, model::to_pretty(run)));
  return print_gate_summary(run, target, out, false);
}

WorkflowResult run_decide(const WorkflowCommand::Decide& c, const Output& out) {
  WF_ASSIGN(WorkflowRun run, read_checked_run(c.run));
  // An empty selection is refused rather than treated as everything, so a forgotten option cannot
  // decide the whole run.
  if (!c.all && c.id.empty() && c.value.empty()) {
    return fail(Error("Choose explicit --id, --value, or --all"));
  }
  // A set, because --id, --value and --all may name the same indicator more than once; each id is
  // then passed on once, in sorted order. Ids given with --id are not looked up here but go to
  // apply_workflow_decisions as they are.
  std::set<std::string> selected(c.id.begin(), c.id.end());
  if (c.all) {
    for (const auto& indicator : run.review.indicators) selected.insert(indicator.id);
  }
  // Values must equal the stored one exactly, and every indicator with that value is selected. A
  // single value without a match ends the command before any decision is applied, so the run file
  // stays as it was.
  for (const auto& value : c.value) {
    bool found = false;
    for (const auto& indicator : run.review.indicators) {
      if (indicator.value == value) {
        selected.insert(indicator.id);
        found = true;
      }
    }
    if (!found) return fail(Error(fmt::format("No indicator has the canonical value '{}'", value)));
  }
  WF_TRY(workflow::apply_workflow_decisions(
      run, std::vector<std::string>(selected.begin(), selected.end()), c.decision, c.reason));
  return write_and_summarise(run, c.run, c.output, out);
}

WorkflowResult run_renew(const WorkflowCommand::Renew& c, const Output& out,
                         const base::Clock& clock) {
  WF_ASSIGN(WorkflowRun run, read_checked_run(c.run));
  const std::string at = c.as_of ? *c.as_of : now_rfc3339_millis(clock);
  // The parser's reason alone: the renewal time is the operator's own text.
  auto renewal = workflow::parse_rfc3339(at);
  if (!renewal) return fail(Error(renewal.error().causes().front()));
  // Times are compared as parsed instants, not as text, because offsets may differ: 12:00+02:00
  // and 10:00Z are the same moment. A renewal at exactly the run's own time is accepted.
  auto as_of = workflow::parse_rfc3339(run.as_of);
  if (!as_of) return fail(Error(as_of.error().causes().front()));
  if (*renewal < *as_of) return fail(Error("Renewal time cannot precede this run"));
  // Set before renew_validity, which receives only the run and so has to find the new evaluation
  // time in it.
  run.as_of = at;
  WF_TRY(workflow::renew_validity(run, c.id, c.reason));
  return write_and_summarise(run, c.run, c.output, out);
}

// The steps go from cheap refusals to the single write at the end: gate, publisher policy, file
// name, printable path, approval, bundle. Any failure before that write leaves no publication
// file.
WorkflowResult run_publish(const WorkflowCommand::Publish& c, const Output& out) {
  WF_ASSIGN(const WorkflowRun run, read_checked_run(c.run));
  WF_ASSIGN(const workflow::PublicationGate gate, workflow::evaluate_publication_policy(run));
  // Prints the same summary as validate and ends with status 3, so a caller sees why the gate did
  // not pass.
  if (!gate.passed) return print_gate_summary(run, c.run, out, true);
  // A policy that demands a separate publisher can't be met from the command line. The blocked
  // object is the command's one printed result, hence WorkflowExit rather than an Error.
  if (run.workflow.policy.require_separate_publisher) {
    Value blocked{Value::Object{}};
    blocked.set("code", "authenticated_publisher_required");
    blocked.set("message",
                "This workflow requires a separate authenticated publisher. Publish through the "
                "team server. For a local-only workflow, explicitly set "
                "require_separate_publisher to false and re-prepare.");
    blocked.set("schema_version", std::uint64_t{1});
    blocked.set("status", "blocked");
    WF_TRY(print(out, blocked));
    return WorkflowFailure(WorkflowExit{3});
  }
  if (!has_zip_extension(c.output)) {
    return fail(Error("Publication output must use a .zip filename"));
  }
  // The printed path is checked before anything is written.
  WF_ASSIGN(const std::string file, path_to_string(c.output));
  // Checks the run against the digest the operator passed and yields the Release from which the
  // bundle and the printed result are made.
  WF_ASSIGN(const Release release, workflow::check_candidate_approval(run, c.expected_digest));
  WF_ASSIGN(const workflow::ReleaseBundle bundle, workflow::build_release_bundle(run, release));
  std::vector<base::ZipMember> members;
  for (const auto& [name, bytes] : bundle) members.push_back({name, bytes});
  WF_ASSIGN(const std::string zip, base::write_zip(std::move(members)));
  WF_TRY(base::write_new_file(c.output, zip));
  Value result{Value::Object{}};
  result.set("active", std::uint64_t{release.indicators.size()});
  result.set("added", std::uint64_t{release.delta.added.size()});
  result.set("approval", "local digest approval; no authenticated team approval");
  // Taken over the very bytes written to the file, so it identifies the whole ZIP;
  // candidate_digest and release_digest come from the release record inside.
  result.set("bundle_sha256", base::sha256_hex(zip));
  result.set("candidate_digest", release.candidate_digest);
  result.set("file", file);
  result.set("release_digest", release.digest);
  result.set("release_id", release.id);
  result.set("removed", std::uint64_t{release.delta.removed.size()});
  result.set("schema_version", std::uint64_t{1});
  result.set("status", "published");
  result.set("updated", std::uint64_t{release.delta.updated.size()});
  WF_TRY(print(out, result));
  return {};
}

}  // namespace

std::string WorkflowExit::to_string() const {
  return fmt::format("Workflow exited with status {}", status);
}

std::string now_rfc3339_millis(const base::Clock& clock) {
  const base::Timestamp now = clock.now();
  return workflow::normalised_rfc3339(workflow::Instant{now.seconds, now.nanos});
}

WorkflowResult dispatch_workflow_command(const WorkflowCommand& command, const Output& out,
                                         const base::Clock& clock) {
  // The lambda states its return type because the branches return different things, such as a
  // handler's result, a WorkflowFailure or an empty brace. The WF_ macros return from the lambda,
  // not from the outer function.
  return std::visit(
      [&](const auto& c) -> WorkflowResult {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, WorkflowCommand::Init>) {
          return run_init(c, out);
        } else if constexpr (std::is_same_v<T, WorkflowCommand::Prepare>) {
          return run_prepare(c, out, clock);
        } else if constexpr (std::is_same_v<T, WorkflowCommand::Decide>) {
          return run_decide(c, out);
        } else if constexpr (std::is_same_v<T, WorkflowCommand::Renew>) {
          return run_renew(c, out, clock);
        } else if constexpr (std::is_same_v<T, WorkflowCommand::Validate>) {
          WF_ASSIGN(const WorkflowRun run, read_checked_run(c.run));
          return print_gate_summary(run, c.run, out, true);
        } else if constexpr (std::is_same_v<T, WorkflowCommand::Inspect>) {
          WF_ASSIGN(const WorkflowRun run, read_run_weakly(c.run));
          WF_TRY(print(out, model::to_json_value(run)));
          return {};
        } else if constexpr (std::is_same_v<T, WorkflowCommand::Export>) {
          WF_ASSIGN(const WorkflowRun run, read_run_weakly(c.run));
          // As in publish, the path is checked before the export writes anything.
          WF_ASSIGN(const std::string file, path_to_string(c.output));
          // The last argument is the inverse of --all: without that option the export is
          // restricted, with it the restriction is off.
          WF_TRY(export_::export_review_as(run.review, c.output, c.format, !c.all));
          Value result{Value::Object{}};
          result.set("file", file);
          result.set("format", c.format);
          result.set("schema_version", std::uint64_t{1});
          result.set("status", "exported");
          WF_TRY(print(out, result));
          return {};
        } else {
          // This branch takes whatever type is left, which is Publish. A new subcommand needs its
          // own branch above it.
          return run_publish(c, out);
        }
      },
      command.value);
}

// Only the io kind counts; a too_large error, for example, is reported as invalid_input with
// status 2.
bool is_file_error(const base::Error& error) { return error.kind() == base::ErrorKind::io; }

WorkflowResult run_workflow_command(const WorkflowCommand& command, const Output& out,
                                    const base::Clock& clock) {
  WorkflowResult result = dispatch_workflow_command(command, out, clock);
  if (result) return result;
  WorkflowFailure failure = std::move(result).error();
  // The subcommand has printed its own object already, such as a gate summary with status 3, so
  // its status passes through untouched.
  if (std::holds_alternative<WorkflowExit>(failure)) return failure;
  // A reference into `failure`, which must stay alive and unmoved until the message has been
  // built.
  const base::Error& error = std::get<base::Error>(failure);
  const bool file_error = is_file_error(error);
  Value object{Value::Object{}};
  object.set("code", file_error ? "file_error" : "invalid_input");
  object.set("message", error.to_string());
  object.set("schema_version", std::uint64_t{1});
  object.set("status", "error");
  // If even the error object cannot be printed, the caller receives the output error itself, since
  // nothing has been reported.
  if (auto printed = print(out, object); !printed) return WorkflowFailure(printed.error());
  return WorkflowFailure(WorkflowExit{file_error ? 5 : 2});
}

}  // namespace tallyport::cli_workflow
