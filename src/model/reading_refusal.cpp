/*
 * Words the errors raised when a saved document and a fresh reading of its sources disagree. The
 * ReadingRefusals methods only word a difference the caller has already found; they do not test
 * for one. Each fills its sentence from `document` and `way_out` and returns it under `kind`, so
 * the text behind those two views must outlive the call. Values and source names go through
 * base::echoed_text, and the helpers above the methods choose which source to name.
 */
#include "model/reading_refusal.h"

#include <fmt/format.h>

#include <unordered_set>

#include "base/text.h"

namespace tallyport::model {

std::string kind_in_sentence(IndicatorKind kind) {
  const std::string label(indicator_kind_info(kind).label);
  switch (kind) {
    case IndicatorKind::ipv4:
    case IndicatorKind::ipv6:
      return label + " address";
    case IndicatorKind::domain:
      return "domain";
    case IndicatorKind::url:
      return label;
    case IndicatorKind::email:
      return "e-mail address";
    case IndicatorKind::md5:
    case IndicatorKind::sha1:
    case IndicatorKind::sha256:
    case IndicatorKind::sha512:
      return label + " hash";
  }
  // The switch has no default, so a value outside its cases ends here with its bare label.
  return label;
}

namespace {

// The source an indicator was seen in first: every indicator a document's checks let through
// to the comparison has an observation.
std::string_view first_source(const Indicator& indicator) {
  // With no observations the name is empty; element 0 is never read from an empty list.
  return indicator.observations.empty() ? std::string_view()
                                        : std::string_view(indicator.observations[0].source_name);
}

// The source of the first observation that one reading has and the other lacks; where the
// observations agree, the findings differ, and the indicator's first source is named.
std::string_view source_of_changed_evidence(const Indicator& saved, const Indicator& fresh) {
  const auto key = [](const Observation& o) {
    std::string k;
    for (std::string_view part : {std::string_view(o.source_sha256), std::string_view(o.location),
                                  std::string_view(o.raw), std::string_view(o.context)}) {
      k += part;
      // The NUL after each part keeps neighbouring texts apart: "ab" then "c" and "a" then "bc"
      // would otherwise give the same key.
      k += '\0';
    }
    return k;
  };
  const auto first_unmatched = [&](const Indicator& in, const Indicator& other) {
    // A multiset makes repeats count. If `in` has an observation twice and `other` has it once,
    // the first use erases the match and the second is reported.
    std::unordered_multiset<std::string> others;
    for (const auto& o : other.observations) others.insert(key(o));
    for (const auto& o : in.observations) {
      auto it = others.find(key(o));
      if (it == others.end()) return std::string_view(o.source_name);
      others.erase(it);
    }
    return std::string_view();
  };
  // Both directions are needed: with saved {A} and fresh {A, B} the first pass matches A and
  // returns an empty name, and the second names B's source.
  if (std::string_view name = first_unmatched(saved, fresh); !name.empty()) return name;
  if (std::string_view name = first_unmatched(fresh, saved); !name.empty()) return name;
  return first_source(saved);
}

}  // namespace

base::Error ReadingRefusals::not_extracted(const Indicator& saved) const {
  return base::Error(
      fmt::format("The {}'s {} {} is no longer extracted from its source {} by this engine; {}",
                  document, kind_in_sentence(saved.kind), base::echoed_text(saved.value),
                  base::echoed_text(first_source(saved)), way_out),
      kind);
}

base::Error ReadingRefusals::not_held(const Indicator& fresh) const {
  return base::Error(
      fmt::format(
          "This engine extracts the {} {} from the source {}, which the {} does not hold; {}",
          kind_in_sentence(fresh.kind), base::echoed_text(fresh.value),
          base::echoed_text(first_source(fresh)), document, way_out),
      kind);
}

base::Error ReadingRefusals::evidence_differs(const Indicator& saved,
                                              const Indicator& fresh) const {
  return base::Error(
      fmt::format("The evidence of the {}'s {} {} in its source {} differs from what this engine "
                  "extracts; {}",
                  document, kind_in_sentence(saved.kind), base::echoed_text(saved.value),
                  base::echoed_text(source_of_changed_evidence(saved, fresh)), way_out),
      kind);
}

base::Error ReadingRefusals::issues_differ(const std::vector<ImportIssue>& saved,
                                           const std::vector<ImportIssue>& fresh) const {
  // Stops at the first unequal pair or at the end of the shorter list. With two saved issues and
  // three fresh ones that agree so far, `at` is 2 and fresh[2] names the source; where both lists
  // have an entry, the saved one is named.
  std::size_t at = 0;
  while (at < saved.size() && at < fresh.size() && saved[at] == fresh[at]) ++at;
  const std::string_view source = at < saved.size()   ? std::string_view(saved[at].source_name)
                                  : at < fresh.size() ? std::string_view(fresh[at].source_name)
                                                      : std::string_view();
  return base::Error(
      fmt::format(
          "The {}'s import issues of its source {} differ from what this engine reports; {}",
          document, base::echoed_text(source), way_out),
      kind);
}

}  // namespace tallyport::model
