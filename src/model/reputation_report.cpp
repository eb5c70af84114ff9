/*
 * Gives the three reputation records their JSON members by forwarding to the generic functions of
 * the model namespace, and parses a whole report from bytes. The string writers share one helper
 * that fixes the compact style, while the pretty writers use the style of the writer they are
 * handed.
 */
#include "model/reputation_report.h"

namespace tallyport::model {

namespace {

template <typename T>
void write_compact_into(const T& rec, std::string& out) {
  JsonWriter w(out, JsonWriter::Style::compact);
  model::write_json(w, rec);
}

}  // namespace

void EvidenceSignal::write_json(std::string& out) const { write_compact_into(*this, out); }
void EvidenceSignal::write_json_pretty(JsonWriter& writer) const {
  // The `model::` prefix is required: inside the class the plain name finds the member functions,
  // which hide the free function of the same name. The other forwarding members need it too.
  model::write_json(writer, *this);
}
json::Value EvidenceSignal::to_json_value() const { return model::to_json_value(*this); }
JsonResult<EvidenceSignal> EvidenceSignal::read_json(JsonReader& reader) {
  return model::read_json<EvidenceSignal>(reader);
}

void IndicatorReputation::write_json(std::string& out) const { write_compact_into(*this, out); }
void IndicatorReputation::write_json_pretty(JsonWriter& writer) const {
  model::write_json(writer, *this);
}
json::Value IndicatorReputation::to_json_value() const { return model::to_json_value(*this); }
JsonResult<IndicatorReputation> IndicatorReputation::read_json(JsonReader& reader) {
  return model::read_json<IndicatorReputation>(reader);
}

void ReputationReport::write_json(std::string& out) const { write_compact_into(*this, out); }
void ReputationReport::write_json_pretty(JsonWriter& writer) const {
  model::write_json(writer, *this);
}
json::Value ReputationReport::to_json_value() const { return model::to_json_value(*this); }
JsonResult<ReputationReport> ReputationReport::read_json(JsonReader& reader) {
  return model::read_json<ReputationReport>(reader);
}

base::Result<ReputationReport> parse_reputation_report(std::string_view bytes) {
  // A failure leaves as a base::Error converted from the JSON error; on success the report is
  // moved out, which spares a copy of its indicators.
  auto report = from_json_bytes<ReputationReport>(bytes);
  if (!report) return report.error().to_error();
  return std::move(*report);
}

}  // namespace tallyport::model
