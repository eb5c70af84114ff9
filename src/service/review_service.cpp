/*
 * Carries a review through its life: analysing sources into one, reading and checking its
 * document, selecting and deciding its indicators, and writing it back. Slow steps overlap on the
 * executor: patterns are prepared while files are read, the deep check starts during the parse,
 * and validation runs while the document is written. Writing is staged beside the target, which is
 * replaced only by a commit. Decisions are checked in full before the first one is applied.
 */
#include "service/review_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "base/fs.h"
#include "base/parallel.h"
#include "base/text.h"
#include "engine/canonical.h"
#include "engine/extraction.h"
#include "engine/source_file.h"
#include "engine/warning_list.h"
#include "evidence/evidence_import.h"
#include "model/document_kind.h"
#include "service/document_files.h"
#include "service/record_document.h"

namespace tallyport::service {

using base::Error;
using base::Status;
using model::DecisionState;
using model::Review;

namespace {

// Shared by both ways into the analysis, so that a bad profile or export column is refused before
// the engine does any work.
base::Status check_profile_to_analyse(const model::Profile& profile,
                                      const model::ReviewValidationServices& engine) {
  TP_TRY_STATUS(engine.validate_profile(profile));
  return engine.validate_export_columns(profile.export_settings.columns);
}

}  // namespace

base::Result<Review> analyse_review(std::vector<model::SourceInput> sources,
                                    const model::Profile& profile, const std::string& title,
                                    const model::ReviewValidationServices& engine) {
  if (auto s = check_profile_to_analyse(profile, engine); !s) return std::move(s).error();
  return engine.analyse_sources(std::move(sources), profile, title);
}

base::Result<Review> scan_inputs(const ScanRequest& request,
                                 const model::ReviewValidationServices& engine) {
  // The patterns are made ready while the evidence is read.
  base::TaskGroup prepared(engine.executor());
  prepared.run([] { engine::prepare_patterns(); });
  // A scan takes no saved profile: it starts from the built-in default and changes only the defang
  // setting and the warning lists.
  model::Profile profile = model::Profile::default_profile();
  profile.export_settings.defang = request.defang;
  for (const auto& path : request.warning_lists) {
    TP_TRY_ASSIGN(
        model::SourceInput file,
        engine::read_source_file(
            path, engine::JsonTextDocument{model::DocumentKind::warning_list, "Warning list"}));
    TP_TRY_ASSIGN(model::WarningList list,
                  engine::parse_warninglist_json(file.content, base::path_text(path)));
    profile.warning_lists.push_back(std::move(list));
  }
  TP_TRY_ASSIGN(std::vector<model::SourceInput> sources,
                evidence::import_evidence(request.inputs, 0, 0));
  // Checked only now because the warning lists had to be loaded first. As the evidence is imported
  // before this, an unreadable input is reported ahead of a bad profile.
  if (auto s = check_profile_to_analyse(profile, engine); !s) return std::move(s).error();
  // The import has just taken each source's digest of its text.
  return engine.analyse_imported_sources(std::move(sources), profile, request.title);
}

// Every requested id and value has to exist in the review, even when `all` is set; the first
// unknown one fails the selection. The result follows the review's order and names each indicator
// once: for a review of a and b, asking for id b, id a and the value of a gives a, b. An empty
// selection gives an empty list, not an error.
base::Result<std::vector<std::string>> select_indicators(const IndicatorSelection& selection,
                                                         const Review& review) {
  std::unordered_set<std::string_view> review_ids, review_values;
  for (const auto& indicator : review.indicators) {
    review_ids.insert(indicator.id);
    review_values.insert(indicator.value);
  }
  for (const auto& id : selection.ids) {
    if (!review_ids.contains(id))
      return Error(fmt::format("Unknown indicator ID: {}", base::echoed_text(id)));
  }
  for (const auto& value : selection.values) {
    if (!review_values.contains(value)) {
      Error error(fmt::format("Unknown normalized indicator: {}", base::echoed_text(value)));
      // The value is refused all the same; the cause only tells the caller which spelling would
      // have matched.
      if (auto held = held_canonical_value(value, review.indicators)) {
        error.caused_by(fmt::format("the review holds it as {}; --value takes that canonical form",
                                    base::echoed_text(*held)));
      }
      return error;
    }
  }
  const std::unordered_set<std::string_view> ids(selection.ids.begin(), selection.ids.end());
  const std::unordered_set<std::string_view> values(selection.values.begin(),
                                                    selection.values.end());
  std::vector<std::string> chosen;
  for (const auto& indicator : review.indicators) {
    if (selection.all || ids.contains(indicator.id) || values.contains(indicator.value)) {
      chosen.push_back(indicator.id);
    }
  }
  return chosen;
}

// Tries the text as each kind in turn and returns the first canonical form that an indicator of
// that same kind holds. The cast relies on the kinds being numbered from 0 without gaps, one for
// each entry of the text table.
std::optional<std::string> held_canonical_value(std::string_view text,
                                                const std::vector<model::Indicator>& indicators) {
  constexpr std::size_t kinds = model::EnumTexts<model::IndicatorKind>::texts.size();
  for (std::size_t k = 0; k < kinds; ++k) {
    const auto kind = static_cast<model::IndicatorKind>(k);
    auto canonical = engine::canonicalise_candidate(text, kind);
    // A kind that rejects the text or leaves it as it is has no other spelling to offer.
    if (!canonical || *canonical == text) continue;
    for (const auto& indicator : indicators) {
      if (indicator.kind == kind && indicator.value == *canonical) return indicator.value;
    }
  }
  return std::nullopt;
}

namespace {

// Reads a review document. `early`, where given, is told of the review's members as they are
// read; a file that changed while it was parsed as it arrived is read again whole, with
// `early` made anew.
base::Result<Review> read_review(const std::filesystem::path& path,
                                 std::optional<model::EarlyDeepCheck>* early,
                                 base::Executor& executor) {
  return read_record_document<Review>(path, model::DocumentKind::review, executor,
                                      [early](bool again) -> model::MemberWatch<Review>* {
                                        if (early == nullptr) return nullptr;
                                        // What the check was told during the first parse came from
                                        // text that has been thrown away, so it must not reach the
                                        // second.
                                        if (again) early->emplace((*early)->services());
                                        return &**early;
                                      });
}

}  // namespace

// Parses without validating; load_review_file is the variant that also checks.
base::Result<Review> read_review_document(const std::filesystem::path& path,
                                          base::Executor& executor) {
  return read_review(path, nullptr, executor);
}

// Reads the review with the early check listening, then hands what that check gathered to the full
// validation. A document that cannot be read returns before validation, so `meanwhile` is not
// called for it.
base::Result<Review> load_review_file(const std::filesystem::path& path,
                                      const model::ReviewValidationServices& engine,
                                      const std::function<void(Review&)>& meanwhile,
                                      Review* keep_fresh) {
  // The deep check's analysis of the sources runs while the indicators are read, its patterns
  // made ready while the sources are.
  base::TaskGroup prepared(engine.executor());
  prepared.run([] { engine::prepare_patterns(); });
  std::optional<model::EarlyDeepCheck> early(std::in_place, engine);
  auto review = read_review(path, &early, engine.executor());
  if (!review) return review;
  model::DeepCheckParts parts{early->take(), {}, keep_fresh};
  // The callback gets the review held in this function, the same object that is returned once
  // validation passes.
  if (meanwhile) parts.once_checked = [&] { meanwhile(*review); };
  if (auto s = model::validate_review(*review, true, engine, std::move(parts)); !s) {
    return std::move(s).error();
  }
  return review;
}

namespace {

// Fewer bytes than the review's pretty document can have: the texts of its sources and
// observations, each with its key, unescaped and without indentation. Walking the review for
// this is cheap next to writing it, and a review that surely cannot fit is refused at once.
// The observations' texts lie wherever their evidence was scanned, so the walk mostly waits on
// memory: blocks of indicators are summed on the executor's threads.
std::uint64_t review_document_floor(const Review& review, base::Executor& executor) {
  // The fixed text of one observation: seven keys with their quotes, colons, spaces and commas,
  // 123 bytes once the terminating null is taken off. It must not exceed what the writer puts out,
  // or a review that fits would be refused.
  constexpr std::uint64_t kKeys = sizeof(R"("source_id": "","source_name": "","source_sha256": "",)"
                                         R"("location": "","raw": "","context": "",)"
                                         R"("decision_evidence_sha256": "")") -
                                  1;
  constexpr std::size_t kBlock = 256;
  const std::vector<model::Indicator>& indicators = review.indicators;
  // Rounds up, so a last short block gets its own slot: 600 indicators give (600 + 255) / 256 = 3
  // blocks, the third covering 512 to 599. No indicators give no blocks.
  std::vector<std::uint64_t> block_bytes((indicators.size() + kBlock - 1) / kBlock);
  base::for_each_index(executor, block_bytes.size(), 1, [&](std::size_t b) {
    std::uint64_t sum = 0;
    const std::size_t end = std::min(indicators.size(), (b + 1) * kBlock);
    for (std::size_t i = b * kBlock; i < end; ++i) {
      for (const auto& o : indicators[i].observations) {
        sum += kKeys + o.source_id.size() + o.source_name.size() + o.source_sha256.size() +
               o.location.size() + o.raw.size() + o.context.size() +
               o.decision_evidence_sha256.size();
      }
    }
    // Each task writes only its own slot, so the sums need no lock.
    block_bytes[b] = sum;
  });
  std::uint64_t bytes = 0;
  for (const auto& source : review.sources) bytes += source.content.size() + source.name.size();
  for (const std::uint64_t sum : block_bytes) bytes += sum;
  return bytes;
}

// Writes the review's document beside `path`, up to the replacing; `before_replace` is asked,
// once the whole text is written, whether the file may take the place of `path`.
base::Result<StagedDocument> stage_review_document(const Review& review,
                                                   const std::filesystem::path& path,
                                                   const std::function<Status()>& before_replace,
                                                   base::Executor& executor) {
  // The document is the text and its final line feed.
  if (review_document_floor(review, executor) + 1 > MAX_DOCUMENT_BYTES) {
    // Refused before a staged file is begun. Getting past this point does not prove that the
    // document fits, since the floor leaves out escapes, indentation and many members.
    return document_too_large_error();
  }
  return stage_document_text(path, [&](base::json::Sink& sink) -> Status {
    model::JsonWriter w(sink, model::JsonWriter::Style::pretty);
    w.write_long_arrays_in_parallel(executor);
    model::review_write_pretty(review, w);
    // Flushed before the question is asked, so that a write error comes first and the answer
    // concerns a complete text. A failed answer becomes the result of the staging, and nothing is
    // committed.
    TP_TRY_STATUS(w.flush());
    return before_replace();
  });
}

Status write_review_document(const Review& review, const std::filesystem::path& path,
                             const std::function<Status()>& before_replace,
                             base::Executor& executor) {
  TP_TRY_ASSIGN(StagedDocument staged,
                stage_review_document(review, path, before_replace, executor));
  return std::move(staged).commit();
}

// For callers whose review is already validated: the staged file waits for no verdict.
Status no_check() { return base::Ok{}; }

}  // namespace

namespace {

Status check_and_store(const Review& review, const std::filesystem::path& path,
                       const model::ReviewValidationServices& engine, bool fingerprints_taken) {
  // The review is checked while its document is written. The file replaces `path` only once
  // the check has passed, and a failed check is the error, whatever else failed, as if the
  // check had come first.
  base::Future<Status> check = base::submit(engine.executor(), [&] {
    model::DeepCheckParts parts;
    parts.fingerprints_taken = fingerprints_taken;
    return model::validate_review(review, false, engine, std::move(parts));
  });
  Status checked = base::Ok{};
  auto take_check = [&]() -> Status {
    // The future gives its result once; `checked` keeps it, so that the second call below returns
    // the same verdict instead of asking a spent future.
    if (check.valid()) checked = check.get();
    return checked;
  };
  Status stored = write_review_document(review, path, take_check, engine.executor());
  // Needed even after the write has failed. A review refused as too large never reaches the
  // callback, and the check still uses `review` and `engine` by reference, so it has to be
  // collected before returning. If it failed, its error is returned; otherwise the size error is.
  TP_TRY_STATUS(take_check());
  return stored;
}

}  // namespace

Status store_review_file(const Review& review, const std::filesystem::path& path,
                         const model::ReviewValidationServices& engine) {
  return check_and_store(review, path, engine, false);
}

// Differs from store_review_file only in telling the validation that the fingerprints are already
// taken, so it suits only a review whose evidence has not changed since they were.
Status store_analysed_review_file(const Review& review, const std::filesystem::path& path,
                                  const model::ReviewValidationServices& engine) {
  return check_and_store(review, path, engine, true);
}

// Runs no validation, which is the caller's part, and leaves `path` as it is until the caller
// commits the returned document.
base::Result<StagedDocument> stage_validated_review_file(const Review& review,
                                                         const std::filesystem::path& path,
                                                         base::Executor& executor) {
  return stage_review_document(review, path, no_check, executor);
}

// Expects a reason that is already trimmed: spaces alone would pass as a reason here. States other
// than keep need none, nor does an indicator whose findings are all info.
Status check_keep_reason(const Review& review, const model::Indicator& indicator,
                         DecisionState state, std::string_view trimmed_reason) {
  if (state != DecisionState::keep || !review.profile.require_reason_for_warnings) return {};
  if (!trimmed_reason.empty()) return {};
  for (const auto& f : indicator.findings) {
    if (f.severity != model::Severity::info) {
      return Error(indicator.value + " has review warnings. Add a reason before keeping it.");
    }
  }
  return {};
}

namespace {

// With `evidence_checked`, the caller has validated the review since its evidence last changed,
// so every stored fingerprint is known to match and is not taken again.
Status decide_positions(Review& review, const std::vector<std::size_t>& positions,
                        DecisionState state, std::string_view reason, const base::Clock& clock,
                        bool evidence_checked) {
  // Works in two passes, first checking every selected indicator and then writing, so a refusal at
  // any of them leaves the review unchanged.
  if (positions.empty()) return Error("Select at least one indicator");
  // Measured before trimming, so surrounding spaces count towards the limit.
  if (reason.size() > kMaxDecisionReasonBytes) {
    return Error("Decision reasons are limited to 8,000 bytes");
  }
  // The set drops repeats: positions 2, 2 and 5 make two decisions.
  const std::set<std::size_t> selected(positions.begin(), positions.end());
  const std::string_view trimmed = base::trim(reason);
  for (std::size_t p : selected) {
    if (p >= review.indicators.size()) return Error("Selected indicator no longer exists");
    const auto& indicator = review.indicators[p];
    if (!evidence_checked && model::indicator_evidence_digest(indicator, review.profile_hash) !=
                                 indicator.decision.context_fingerprint) {
      return Error("Selected evidence changed; rescan the source", base::ErrorKind::conflict);
    }
    if (auto s = check_keep_reason(review, indicator, state, trimmed); !s) return s;
  }
  for (std::size_t p : selected) {
    // The stored fingerprint is left alone, since it matches the present evidence by now. The
    // origin is cleared because the decision is no longer an inherited one.
    auto& decision = review.indicators[p].decision;
    decision.state = state;
    decision.reason = std::string(trimmed);
    decision.updated_at = base::now_rfc3339(clock);
    decision.inherited_from.reset();
  }
  return {};
}

Status decide_ids(Review& review, const std::vector<std::string>& ids, DecisionState state,
                  std::string_view reason, const base::Clock& clock, bool evidence_checked) {
  // Tested here as well as in decide_positions, so that an empty selection or an overlong reason
  // is reported ahead of a missing id.
  if (ids.empty()) return Error("Select at least one indicator");
  if (reason.size() > kMaxDecisionReasonBytes) {
    return Error("Decision reasons are limited to 8,000 bytes");
  }
  const std::set<std::string_view> wanted(ids.begin(), ids.end());
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < review.indicators.size(); ++i) {
    if (wanted.count(review.indicators[i].id)) positions.push_back(i);
  }
  // Compared with the distinct ids, so repeats do no harm: a, a and b want two positions, and a
  // review that holds only a yields one and is refused.
  if (positions.size() != wanted.size()) {
    return Error("The selected indicator is no longer in this review");
  }
  return decide_positions(review, positions, state, reason, clock, evidence_checked);
}

}  // namespace

Status decide_indicators(Review& review, const std::vector<std::size_t>& positions,
                         DecisionState state, std::string_view reason, const base::Clock& clock) {
  // No validation has gone before, so the fingerprints of the selected indicators are compared
  // here.
  return decide_positions(review, positions, state, reason, clock, false);
}

Status decide_selection(Review& review, const std::vector<std::string>& ids, DecisionState state,
                        std::string_view reason, const model::ReviewValidationServices& engine,
                        const base::Clock& clock) {
  // The whole review must be valid, not only the selected part; an error here comes before any
  // complaint about the selection.
  if (auto s = model::validate_review(review, false, engine); !s) return s;
  return decide_ids(review, ids, state, reason, clock, false);
}

// The caller must have validated the review since its evidence last changed, because changed
// evidence goes unnoticed here.
Status decide_validated_selection(Review& review, const std::vector<std::string>& ids,
                                  DecisionState state, std::string_view reason,
                                  const base::Clock& clock) {
  return decide_ids(review, ids, state, reason, clock, true);
}

}  // namespace tallyport::service
