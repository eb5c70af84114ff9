#include "gui/team/agents/agent_state.h"

#include <string.h>

namespace tallyport::gui {
namespace {

// The most a provider key field holds: 8,192 characters of up to four bytes each.
constexpr std::size_t kKeyFieldBytes = 8192 * 4;

}  // namespace

// Moves copy into a buffer as large as the source's, so typing on does not move the text again,
// and wipe the source.
SecretText::SecretText(SecretText&& other) noexcept {
  value_.reserve(other.value_.capacity());
  value_.assign(other.value_);
  other.wipe();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    value_.reserve(other.value_.capacity());
    value_.assign(other.value_);
    other.wipe();
  }
  return *this;
}

void SecretText::wipe() {
  // The whole capacity, not only the length: a shortened text leaves its old bytes behind.
  explicit_bzero(value_.data(), value_.capacity());
  value_.clear();
}

AgentForm::AgentForm() { api_key.reserve(kKeyFieldBytes); }

namespace {

constexpr std::pair<std::string_view, AgentFormKind> kAgentFormKinds[] = {
    {"managed", AgentFormKind::managed},
    {"external", AgentFormKind::external},
};

}  // namespace

AgentFormKind agent_form_kind(std::string_view text) {
  for (const auto& [name, kind] : kAgentFormKinds) {
    if (name == text) return kind;
  }
  return AgentFormKind::other;
}

std::string_view agent_form_kind_text(AgentFormKind kind) {
  for (const auto& [name, known] : kAgentFormKinds) {
    if (known == kind) return name;
  }
  return {};
}

}  // namespace tallyport::gui
