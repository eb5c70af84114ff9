#include "model/review.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/digest.h"
#include "base/parallel.h"
#include "base/text.h"
#include "base/uuid.h"
#include "model/json_codec.h"

namespace tallyport::model {

SourceInput SourceInput::make(std::string name, std::string content, InputFormat format) {
  SourceInput s;
  s.id = base::new_uuid();
  s.name = std::move(name);
  s.sha256 = base::sha256_hex(content);
  s.format = format;
  s.content = std::move(content);
  return s;
}

Review::DecisionCounts Review::decision_counts() const {
  DecisionCounts c;
  for (const auto& i : indicators) {
    switch (i.decision.state) {
      case DecisionState::keep:
        ++c.keep;
        break;
      case DecisionState::exclude:
        ++c.exclude;
        break;
      case DecisionState::needs_review:
        ++c.needs_review;
        break;
    }
  }
  return c;
}

void review_write_compact(const Review& review, std::string& out) {
  JsonWriter w(out, JsonWriter::Style::compact);
  write_json(w, review);
}

void review_write_pretty(const Review& review, JsonWriter& writer) { write_json(writer, review); }

// A review's text is large enough that its arrays are worth writing on several threads, the
// digest's own thread left to hash them.
std::string review_write_io(const Review& review, base::Executor* executor) {
  return compact_sha256(review, executor);
}

void finding_write_compact(const Finding& finding, std::string& out) {
  JsonWriter w(out, JsonWriter::Style::compact);
  write_json(w, finding);
}

void review_decision_write_compact(const ReviewDecision& decision, std::string& out) {
  JsonWriter w(out, JsonWriter::Style::compact);
  write_json(w, decision);
}

bool is_document_id(std::string_view text) {
  if (text.empty() || text.size() > 100) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string indicator_identity(IndicatorKind kind, std::string_view value) {
  base::Sha256 d;
  d.update(as_text(kind));
  d.update(":");
  d.update(value);
  return d.finish_hex();
}

namespace {

// Observations of one source or evidence text mostly share their texts' buffers, which are
// then equal without a look at their bytes.
int compare_shared(const SharedText& a, const SharedText& b) {
  if (a.data() == b.data() && a.size() == b.size()) return 0;
  return a.view().compare(b.view());
}

// The observations in the fingerprint's order: by source digest, location, raw text, then
// context. Most comparisons are settled by the prefixes of
// the source digests and locations, the texts that lead the order.
std::vector<const Observation*> in_evidence_order(const std::vector<Observation>& observations) {
  struct Keyed {
    std::uint64_t source;
    std::uint64_t location;
    const Observation* observation;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(observations.size());
  for (std::size_t i = 0; i < observations.size(); ++i) {
    if (i + kPrefetchAhead < observations.size()) prefetch_texts(observations[i + kPrefetchAhead]);
    const Observation& o = observations[i];
    keyed.push_back({base::order_prefix(o.source_sha256), base::order_prefix(o.location), &o});
  }
  const auto less = [](const Keyed& a, const Keyed& b) {
    if (a.source != b.source) return a.source < b.source;
    const Observation& x = *a.observation;
    const Observation& y = *b.observation;
    if (int c = compare_shared(x.source_sha256, y.source_sha256); c != 0) return c < 0;
    if (a.location != b.location) return a.location < b.location;
    if (int c = x.location.compare(y.location); c != 0) return c < 0;
    if (int c = compare_shared(x.raw, y.raw); c != 0) return c < 0;
    return compare_shared(x.context, y.context) < 0;
  };
  if (!std::is_sorted(keyed.begin(), keyed.end(), less)) {
    std::sort(keyed.begin(), keyed.end(), less);
  }
  std::vector<const Observation*> sorted;
  sorted.reserve(keyed.size());
  for (const Keyed& k : keyed) sorted.push_back(k.observation);
  return sorted;
}

}  // namespace

namespace {

// The text goes through the digest in pieces, so a large indicator never holds its whole
// evidence text at once.
constexpr std::size_t kEvidenceFlushAt = 32 * 1024;

// Writes the text an indicator's fingerprint is taken of into `text`, handing it to `flush` each
// time it has grown to kEvidenceFlushAt; what is left at the end stays in `text`.
template <typename Flush>
void evidence_text(const Indicator& indicator, std::string_view profile_hash, std::string& text,
                   Flush&& flush) {
  const std::vector<const Observation*> sorted = in_evidence_order(indicator.observations);
  text.reserve(std::min(256 + sorted.size() * 160, kEvidenceFlushAt + 4096));
  text += '[';
  json::append_quoted(text, as_text(indicator.kind));
  text += ',';
  json::append_quoted(text, indicator.value);
  text += ",[";
  for (std::size_t i = 0; i < indicator.findings.size(); ++i) {
    if (i) text += ',';
    finding_write_compact(indicator.findings[i], text);
  }
  text += "],[";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i + kPrefetchAhead < sorted.size()) prefetch_texts(*sorted[i + kPrefetchAhead]);
    if (i) text += ',';
    json::append_quoted_array(
        text, {sorted[i]->source_sha256, sorted[i]->location, sorted[i]->raw, sorted[i]->context});
    if (text.size() >= kEvidenceFlushAt) {
      flush(text);
      text.clear();
    }
  }
  text += "],";
  json::append_quoted(text, profile_hash);
  text += ']';
}

}  // namespace

std::string indicator_evidence_digest(const Indicator& indicator, std::string_view profile_hash) {
  base::Sha256 digest;
  std::string text;
  evidence_text(indicator, profile_hash, text,
                [&](const std::string& piece) { digest.update(piece); });
  digest.update(text);
  return digest.finish_hex();
}

bool same_evidence(const Indicator& a, const Indicator& b) {
  if (a.kind != b.kind || a.value != b.value || a.findings != b.findings ||
      a.observations.size() != b.observations.size()) {
    return false;
  }
  const auto same = [](const Observation& x, const Observation& y) {
    return x.source_sha256 == y.source_sha256 && x.location == y.location && x.raw == y.raw &&
           x.context == y.context;
  };
  // Two analyses of the same evidence record it in the same order.
  if (std::equal(a.observations.begin(), a.observations.end(), b.observations.begin(), same)) {
    return true;
  }
  const std::vector<const Observation*> sorted_a = in_evidence_order(a.observations);
  const std::vector<const Observation*> sorted_b = in_evidence_order(b.observations);
  return std::equal(sorted_a.begin(), sorted_a.end(), sorted_b.begin(),
                    [&](const Observation* x, const Observation* y) { return same(*x, *y); });
}

bool findings_equal(const std::vector<Finding>& a, const std::vector<Finding>& b) { return a == b; }

}  // namespace tallyport::model
