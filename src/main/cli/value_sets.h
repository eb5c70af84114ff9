#pragma once

// The closed value sets of the command line. Each member's text is its only name; matching
// is exact and case-sensitive. Command-line words join with a hyphen ("needs-review").

#include <array>
#include <cstdint>
#include <string_view>

#include "main/cli/parser.h"
#include "model/enums.h"

namespace tallyport::main::cli {

enum class DecisionChoice : std::uint8_t { keep, exclude, needs_review };
enum class ExportFormat : std::uint8_t { csv, json, txt, html };
enum class DeploymentTarget : std::uint8_t { splunk, wazuh, elastic, sentinel };

template <typename E>
struct ValueSetTexts;

template <>
struct ValueSetTexts<DecisionChoice> {
  static constexpr std::array<std::string_view, 3> texts = {"keep", "exclude", "needs-review"};
};
template <>
struct ValueSetTexts<ExportFormat> {
  static constexpr std::array<std::string_view, 4> texts = {"csv", "json", "txt", "html"};
};
template <>
struct ValueSetTexts<DeploymentTarget> {
  static constexpr std::array<std::string_view, 4> texts = {"splunk", "wazuh", "elastic",
                                                            "sentinel"};
};

// The command-line word of a member: "needs-review", "csv", "splunk".
template <typename E>
constexpr std::string_view as_text(E member) {
  return ValueSetTexts<E>::texts[static_cast<std::size_t>(member)];
}

// Value parsers for the options that take these sets (`--decision`, `--format`, `--target`).
ValueParser decision_value_parser();
ValueParser export_format_value_parser();
ValueParser deployment_target_value_parser();

// The decision state a `--decision` word stands for.
model::DecisionState decision_state(DecisionChoice choice);

}  // namespace tallyport::main::cli
