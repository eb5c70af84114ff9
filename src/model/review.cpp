#include "model/review.h"

#include <algorithm>

#include "base/digest.h"
#include "base/parallel.h"
#include "base/uuid.h"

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

std::string indicator_evidence_digest(const Indicator& indicator, std::string_view profile_hash) {
  std::vector<const Observation*> sorted;
  sorted.reserve(indicator.observations.size());
  for (const auto& o : indicator.observations) sorted.push_back(&o);
  std::sort(sorted.begin(), sorted.end(), [](const Observation* a, const Observation* b) {
    if (int c = a->source_sha256.compare(b->source_sha256); c != 0) return c < 0;
    if (int c = a->location.compare(b->location); c != 0) return c < 0;
    if (int c = a->raw.compare(b->raw); c != 0) return c < 0;
    return a->context.compare(b->context) < 0;
  });
  // The text goes through the digest in pieces, so a large indicator never holds its
  // whole evidence text at once.
  constexpr std::size_t kFlushAt = 32 * 1024;
  base::Sha256 digest;
  std::string text;
  text.reserve(std::min(256 + sorted.size() * 160, kFlushAt + 4096));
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
    if (i) text += ',';
    text += '[';
    json::append_quoted(text, sorted[i]->source_sha256);
    text += ',';
    json::append_quoted(text, sorted[i]->location);
    text += ',';
    json::append_quoted(text, sorted[i]->raw);
    text += ',';
    json::append_quoted(text, sorted[i]->context);
    text += ']';
    if (text.size() >= kFlushAt) {
      digest.update(text);
      text.clear();
    }
  }
  text += "],";
  json::append_quoted(text, profile_hash);
  text += ']';
  digest.update(text);
  return digest.finish_hex();
}

std::vector<std::string> indicator_evidence_digests(const std::vector<Indicator>& indicators,
                                                    std::string_view profile_hash,
                                                    base::Executor& executor) {
  std::vector<std::string> digests(indicators.size());
  base::for_each_index(executor, indicators.size(), 64, [&](std::size_t i) {
    digests[i] = indicator_evidence_digest(indicators[i], profile_hash);
  });
  return digests;
}

bool observations_equal(const std::vector<Observation>& a, const std::vector<Observation>& b) {
  return a == b;
}

bool findings_equal(const std::vector<Finding>& a, const std::vector<Finding>& b) { return a == b; }

}  // namespace tallyport::model
