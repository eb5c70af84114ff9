/*
 * Builds the choice parsers from the text tables of the enumerations, and maps the parsed decision
 * word to the model's own state.
 */
#include "main/cli/value_sets.h"

#include <string>
#include <typeindex>
#include <vector>

namespace tallyport::main::cli {
namespace {

// A word's position later becomes the enumerator by a cast, so each table must keep its
// enumeration's order: "json" is index 1, hence ExportFormat::json.
template <typename E>
ValueParser value_set_parser() {
  std::vector<std::string> accepted;
  for (auto text : ValueSetTexts<E>::texts) accepted.emplace_back(text);
  return ValueParser::choice(std::type_index(typeid(E)), std::move(accepted));
}

}  // namespace

ValueParser decision_value_parser() { return value_set_parser<DecisionChoice>(); }
ValueParser export_format_value_parser() { return value_set_parser<ExportFormat>(); }
ValueParser deployment_target_value_parser() { return value_set_parser<DeploymentTarget>(); }

model::DecisionState decision_state(DecisionChoice choice) {
  switch (choice) {
    case DecisionChoice::keep:
      return model::DecisionState::keep;
    case DecisionChoice::exclude:
      return model::DecisionState::exclude;
    // Shares the final return, which also covers values outside the enumerators.
    case DecisionChoice::needs_review:
      break;
  }
  return model::DecisionState::needs_review;
}

}  // namespace tallyport::main::cli
