#pragma once

// Stand-ins shared by the case, profile, comparison and publication tests: a tiny analysis
// engine, fake export writers, a data directory in a temporary folder and review builders.

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/time.h"
#include "model/review.h"
#include "model/validation.h"
#include "service/data_directory.h"
#include "service/publication_bundle.h"
#include "service/store_context.h"
#include "support/scratch_dir.h"
#include "support/test_executor.h"
#include "support/test_support.h"

namespace tallyport::service::testing {

inline constexpr const char* kReviewTime = "2025-03-01T09:30:00+00:00";

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Analyses each white-space separated token of a source as a domain; a token starting with
// "warn" gets a warning finding and one starting with "info" an info finding; one starting
// with the byte 0x01 is skipped. The analysis is
// deterministic, so reviews it made pass the deep validation.
class FakeEngine final : public model::ReviewValidationServices {
 public:
  std::string profile_error, columns_error;

  base::Executor& executor() const override { return tallyport::testing::test_executor(); }

  base::Status validate_profile(const model::Profile&) const override {
    if (!profile_error.empty()) return base::Error(profile_error);
    return {};
  }
  base::Status validate_export_columns(const std::vector<model::ExportColumn>&) const override {
    if (!columns_error.empty()) return base::Error(columns_error);
    return {};
  }
  base::Result<model::Review> analyse_sources(std::vector<model::SourceInput> sources,
                                              const model::Profile& profile,
                                              const std::string& title) const override {
    ++analyses;
    model::Review review;
    review.engine_version = std::string(model::kEngineVersion);
    review.id = "review-" + std::to_string(analyses);
    review.title = title;
    review.created_at = kReviewTime;
    review.profile = profile;
    review.profile_hash = profile.digest();
    std::map<std::string, std::size_t> position;
    for (const auto& source : sources) {
      std::size_t token_number = 0;
      std::size_t start = 0;
      const std::string text = source.content.str();
      while (start < text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
        // Tokens of control bytes are filler that yields nothing.
        if (end > start && text[start] != '\x01') {
          const std::string token = text.substr(start, end - start);
          ++token_number;
          auto [it, fresh] = position.emplace(token, review.indicators.size());
          if (fresh) {
            model::Indicator indicator;
            indicator.kind = model::IndicatorKind::domain;
            indicator.value = token;
            indicator.id = model::indicator_identity(indicator.kind, token);
            if (token.starts_with("warn")) {
              indicator.findings.push_back({"w", model::Severity::warning, "warned", {}});
            } else if (token.starts_with("info")) {
              indicator.findings.push_back({"i", model::Severity::info, "noted", {}});
            }
            indicator.decision.updated_at = kReviewTime;
            review.indicators.push_back(std::move(indicator));
          }
          review.indicators[it->second].observations.push_back(
              {source.id, source.name, source.sha256, "token " + std::to_string(token_number),
               token, text.substr(start, end - start), ""});
        }
        start = end + 1;
      }
    }
    for (auto& indicator : review.indicators) {
      indicator.decision.context_fingerprint =
          model::indicator_evidence_digest(indicator, review.profile_hash);
    }
    review.sources = std::move(sources);
    return review;
  }
  mutable int analyses = 0;
};

inline model::SourceInput source(std::string id, std::string name, std::string content) {
  model::SourceInput s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.sha256 = base::sha256_hex(content);
  s.content = std::move(content);
  return s;
}

inline model::Review analysed(const FakeEngine& engine, const std::string& id,
                              std::vector<model::SourceInput> sources,
                              const model::Profile& profile = model::Profile::default_profile()) {
  auto review = engine.analyse_sources(std::move(sources), profile, "Title");
  review->id = id;
  return std::move(review).value();
}

// A review of one source "s1" named "report.txt" holding `content`.
inline model::Review analysed(const FakeEngine& engine, const std::string& id,
                              const std::string& content,
                              const model::Profile& profile = model::Profile::default_profile()) {
  return analysed(engine, id, {source("s1", "report.txt", content)}, profile);
}

inline model::Indicator& indicator(model::Review& review, std::string_view value) {
  for (auto& i : review.indicators) {
    if (i.value == value) return i;
  }
  throw std::logic_error("no such indicator");
}

// Decides an indicator as an analyst would: the fingerprint stays.
inline void decide(model::Review& review, std::string_view value, model::DecisionState state,
                   std::string reason = "") {
  auto& d = indicator(review, value).decision;
  d.state = state;
  d.reason = std::move(reason);
  d.updated_at = "2025-03-02T10:00:00+00:00";
  d.inherited_from.reset();
}

// An open data directory in a fresh temporary folder, and a context with a fixed clock and
// numbered identifiers.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store(dir_.path() / "data");
    ASSERT_OK(opened);
    store_.emplace(std::move(opened).value());
  }
  const DataDirectory& store() const { return *store_; }
  std::filesystem::path cases_dir() const { return dir_.path() / "data" / "cases"; }
  std::filesystem::path profiles_dir() const { return dir_.path() / "data" / "profiles"; }
  std::filesystem::path scratch(const char* name) const { return dir_.path() / name; }

  FakeEngine engine_;
  base::FixedClock clock_{base::Timestamp{1'740'000'000, 0}};
  int next_id_ = 0;
  StoreContext context_{engine_, clock_, [this] { return "id-" + std::to_string(++next_id_); }};
  tallyport::testing::ScratchDir dir_{"tallyport-store-test-"};
  std::optional<DataDirectory> store_;
};

}  // namespace tallyport::service::testing
