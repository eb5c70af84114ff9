#include "server/workflows/shared_workflow.h"

#include "base/digest.h"
#include "base/json/reader.h"
#include "model/json_record.h"
#include "workflow/records/documents.h"
#include "workflow/validation.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

namespace {

base::Result<std::map<std::string, std::string>> parse_actors(std::string_view text) {
  json::JsonReader reader(text, json::JsonReader::Holding::bytes);
  auto value = reader.read_value();
  if (!value || !reader.finish() || !value->is_object()) {
    return base::Error("Stored decision actors are not a JSON object");
  }
  std::map<std::string, std::string> actors;
  for (auto& [indicator, user] : value->as_object()) {
    if (!user.is_string()) return base::Error("Stored decision actors are not texts");
    actors.emplace(indicator, std::move(user.as_string()));
  }
  return actors;
}

template <typename T>
ApiResult<T> parsed_or_internal(base::json::JsonResult<T>&& parsed) {
  if (!parsed) return ApiError::internal();
  return std::move(*parsed);
}

}  // namespace

SharedWorkflow::SharedWorkflow(base::Executor& executor, workflow::WorkflowConfig config_in,
                               std::optional<workflow::WorkflowRun> run, std::int64_t revision_in,
                               std::map<std::string, std::string> actors)
    : config(std::move(config_in)),
      revision(revision_in),
      decision_actors(std::move(actors)),
      executor_(&executor),
      run_(std::move(run)) {}

workflow::WorkflowRun& SharedWorkflow::edit_run() {
  run_digest_.reset();
  stored_text_sha256_.reset();
  return *run_;
}

void SharedWorkflow::replace_run(workflow::WorkflowRun run) {
  run_digest_.reset();
  stored_text_sha256_.reset();
  run_ = std::move(run);
}

std::string SharedWorkflow::run_digest() const {
  if (!run_digest_) {
    run_digest_ = workflow::run_digest(*run_);
    if (stored_text_sha256_) facts_.remember_text(*stored_text_sha256_, *run_digest_);
  }
  return *run_digest_;
}

MemoRunChecks SharedWorkflow::checks() const {
  // Only a digest known already is passed on: the checks may be handed to an operation that
  // changes the run after checking it, and what they work out must not outlive that.
  return MemoRunChecks(*executor_, facts_, run_ ? &*run_ : nullptr, run_digest_);
}

void SharedWorkflow::saved_run_text(std::string_view text) {
  std::string digest = base::sha256_hex(text);
  facts_.remember_text(digest, digest);
  stored_text_sha256_ = digest;
  stored_text_size_ = text.size();
  run_digest_ = std::move(digest);
}

WorkflowFacts SharedWorkflow::hand_over() {
  if (run_ && stored_text_sha256_) {
    facts_.keep_run(*stored_text_sha256_, stored_text_size_, std::move(*run_));
  }
  run_.reset();
  run_digest_.reset();
  stored_text_sha256_.reset();
  return std::move(facts_);
}

ApiResult<SharedWorkflow> load_shared_workflow(base::SqliteConnection& db, std::string_view id,
                                               base::Executor& executor, WorkflowMemo* memo) {
  auto query =
      db.prepare("SELECT revision,config_json,run_json,actors_json FROM workflows WHERE id=?1");
  if (!query || !query->bind(1, id)) return ApiError::internal();
  auto row = query->step();
  if (!row) return ApiError::internal();
  if (!*row) return ApiError::not_found();
  if (query->column_type(0) != base::SqliteType::integer ||
      query->column_type(1) != base::SqliteType::text ||
      (query->column_type(2) != base::SqliteType::text && !query->column_is_null(2)) ||
      query->column_type(3) != base::SqliteType::text) {
    return ApiError::internal();
  }
  const std::int64_t revision = query->column_int64(0);
  auto config = parsed_or_internal(workflow::parse_workflow_config(query->column_text(1)));
  if (!config) return std::move(config).error();
  auto actors = parse_actors(query->column_text_view(3));
  if (!actors) return ApiError::internal();
  SharedWorkflow loaded(executor, std::move(*config), std::nullopt, revision, std::move(*actors));
  if (memo != nullptr) loaded.facts_ = memo->take(id);
  if (!query->column_is_null(2)) {
    // Read where SQLite holds it: the text is most of the row.
    const std::string_view text = query->column_text_view(2);
    if (memo != nullptr) {
      std::string sha256 = base::sha256_hex(text);
      loaded.run_ = loaded.facts_.take_run(sha256);
      loaded.run_digest_ = loaded.facts_.digest_of_text(sha256);
      loaded.stored_text_sha256_ = std::move(sha256);
      loaded.stored_text_size_ = text.size();
    }
    if (!loaded.run_) {
      auto parsed = parsed_or_internal(workflow::parse_workflow_run(text));
      if (!parsed) return std::move(parsed).error();
      loaded.run_ = std::move(*parsed);
    }
  }
  return loaded;
}

ApiResult<std::optional<workflow::Release>> latest_release(base::SqliteConnection& db,
                                                           std::string_view workflow_id) {
  auto query = db.prepare(
      "SELECT release_json FROM releases WHERE workflow_id=?1 ORDER BY revision DESC LIMIT 1");
  if (!query || !query->bind(1, workflow_id)) return ApiError::internal();
  auto row = query->step();
  if (!row) return ApiError::internal();
  if (!*row) return std::optional<workflow::Release>();
  if (query->column_type(0) != base::SqliteType::text) return ApiError::internal();
  auto release = parsed_or_internal(workflow::parse_release(query->column_text(0)));
  if (!release) return std::move(release).error();
  return std::optional<workflow::Release>(std::move(*release));
}

ApiResult<SharedText> latest_release_value_text(base::SqliteConnection& db,
                                                std::string_view workflow_id,
                                                WorkflowFacts& facts) {
  // The id comes first: a release never changes, so a text known for its id is its text.
  auto query =
      db.prepare("SELECT id FROM releases WHERE workflow_id=?1 ORDER BY revision DESC LIMIT 1");
  if (!query || !query->bind(1, workflow_id)) return ApiError::internal();
  auto row = query->step();
  if (!row) return ApiError::internal();
  if (!*row) return SharedText();
  const std::string release_id = query->column_text(0);
  if (SharedText known = facts.release_text(release_id)) return known;
  auto release = latest_release(db, workflow_id);
  if (!release) return std::move(release).error();
  if (!*release || (*release)->id != release_id) return ApiError::internal();
  auto text = std::make_shared<const std::string>(model::to_value_compact(**release));
  facts.remember_release_text(release_id, text);
  return SharedText(std::move(text));
}

base::Result<bool> release_exists(base::SqliteConnection& db, std::string_view release_id) {
  TP_TRY_ASSIGN(base::SqliteStatement query,
                db.prepare("SELECT EXISTS(SELECT 1 FROM releases WHERE id=?1)"));
  TP_TRY_STATUS(query.bind(1, release_id));
  TP_TRY_ASSIGN(const bool row, query.step());
  if (!row) return base::Error("EXISTS gave no row", base::ErrorKind::internal);
  return query.column_int64(0) != 0;
}

base::Result<bool> workflow_exists(base::SqliteConnection& db, std::string_view workflow_id) {
  TP_TRY_ASSIGN(base::SqliteStatement query,
                db.prepare("SELECT EXISTS(SELECT 1 FROM workflows WHERE id=?1)"));
  TP_TRY_STATUS(query.bind(1, workflow_id));
  TP_TRY_ASSIGN(const bool row, query.step());
  if (!row) return base::Error("EXISTS gave no row", base::ErrorKind::internal);
  return query.column_int64(0) != 0;
}

}  // namespace tallyport::server
