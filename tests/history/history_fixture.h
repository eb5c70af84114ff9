#pragma once

// Shared by the history tests and the history bench: valid reviews built in memory, an opened
// history database in a scratch data directory, and the index filled by direct SQL.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/sqlite.h"
#include "history/history_database.h"
#include "model/review.h"
#include "model/validation.h"
#include "support/accepting_services.h"
#include "support/scratch_dir.h"

namespace tallyport::history::testing {

using tallyport::testing::AcceptingServices;

struct IndicatorSpec {
  model::IndicatorKind kind = model::IndicatorKind::domain;
  std::string value = {};
  model::DecisionState state = model::DecisionState::needs_review;
  std::string reason = {};
  std::string updated_at = "2024-05-01T12:00:00+00:00";
  // Observations per source; each source holds a distinct content.
  std::vector<int> observations_per_source = {1};
};

// A review that passes validation: sources matching their digests, observations matching
// their sources, identities and fingerprints computed.
inline model::Review make_review(std::string id, std::string created_at,
                                 const std::vector<IndicatorSpec>& specs) {
  model::Review review;
  review.id = std::move(id);
  review.title = "Review " + review.id;
  review.created_at = std::move(created_at);
  review.profile_hash = review.profile.digest();
  std::size_t sources = 0;
  for (const auto& spec : specs) sources = std::max(sources, spec.observations_per_source.size());
  for (std::size_t i = 0; i < sources; ++i) {
    std::string content = fmt::format("evidence {}", i);
    review.sources.push_back(model::SourceInput{fmt::format("s{}", i), fmt::format("e{}.txt", i),
                                                base::sha256_hex(content), model::InputFormat::text,
                                                content});
  }
  review.indicators.reserve(specs.size());
  for (const auto& spec : specs) {
    model::Indicator indicator;
    indicator.kind = spec.kind;
    indicator.value = spec.value;
    indicator.id = model::indicator_identity(spec.kind, spec.value);
    for (std::size_t s = 0; s < spec.observations_per_source.size(); ++s) {
      const auto& source = review.sources[s];
      for (int n = 0; n < spec.observations_per_source[s]; ++n) {
        indicator.observations.push_back({source.id, source.name, source.sha256,
                                          fmt::format("line {}", n + 1), spec.value, "", ""});
      }
    }
    indicator.decision.state = spec.state;
    indicator.decision.reason = spec.reason;
    indicator.decision.updated_at = spec.updated_at;
    indicator.decision.context_fingerprint =
        model::indicator_evidence_digest(indicator, review.profile_hash);
    review.indicators.push_back(std::move(indicator));
  }
  return review;
}

// Grows a history file sparsely to `pages` pages of 4,096 bytes: the header's page count is
// patched and the file extended with holes, which SQLite accepts without reading them.
inline void grow_to_pages(const std::filesystem::path& path, std::uint32_t pages) {
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    const char size[4] = {static_cast<char>(pages >> 24), static_cast<char>(pages >> 16),
                          static_cast<char>(pages >> 8), static_cast<char>(pages)};
    file.seekp(28);
    file.write(size, 4);
  }
  if (::truncate(path.c_str(), static_cast<off_t>(pages) * 4096) != 0) {
    throw std::runtime_error("truncate failed");
  }
}

// A scratch data directory with an open history database and a saved review file.
class HistoryFixture {
 public:
  HistoryFixture() {
    auto db = open_history(dir_.path());
    if (!db) throw std::runtime_error(db.error().to_string());
    db_.emplace(std::move(db).value());
    std::ofstream(review_file()) << "{}\n";
  }

  base::SqliteConnection& db() { return *db_; }
  const std::filesystem::path& data() const { return dir_.path(); }
  std::filesystem::path review_file() const { return dir_.path() / "review.json"; }

  std::int64_t count(const char* table) {
    auto n = db_->query_int64(std::string("SELECT COUNT(*) FROM ") + table);
    if (!n) throw std::runtime_error(n.error().to_string());
    return *n;
  }

  // `reviews` other reviews holding `sightings_each` sightings each, written in one transaction.
  void fill(int reviews, int sightings_each) {
    auto transaction = base::SqliteTransaction::begin(*db_, base::TransactionMode::immediate);
    auto review = db_->prepare("INSERT INTO reviews VALUES (?1,?2,?3,?4,?5,?6,?7,?8)");
    // Generated inside SQLite: one statement per review instead of one per sighting.
    auto sighting = db_->prepare(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i+1<?1) "
        "INSERT INTO sightings SELECT printf('%064x',i),?2,1,1,'keep','',?3 FROM n");
    if (!transaction || !review || !sighting) throw std::runtime_error("fill");
    const std::string at = "2020-01-01T00:00:00.000000000Z";
    for (int r = 0; r < reviews; ++r) {
      const std::string id = fmt::format("filler-{}", r);
      check(review->bind_all(id, id, "filler", at, at, "/filler.json", std::string(64, '0'),
                             sightings_each));
      check(review->run());
      if (sightings_each > 0) {
        check(sighting->bind_all(sightings_each, id, at));
        check(sighting->run());
      }
    }
    check(transaction->commit());
  }

 private:
  static void check(const base::Status& status) {
    if (!status) throw std::runtime_error(status.error().to_string());
  }

  tallyport::testing::ScratchDir dir_{"tallyport-history-"};
  std::optional<base::SqliteConnection> db_;
};

}  // namespace tallyport::history::testing
