/*
 * Checks an agent configuration and rewrites it in place into the form that is stored. Rules
 * common to both kinds come first: name, texts, kind, token settings and key. After that the path
 * splits: an external agent must carry no provider settings and is done, while a managed one must
 * have a usable endpoint and model. The first broken rule ends the work, possibly after some
 * fields were already trimmed, so a refused configuration should not be stored.
 */
#include "server/agents/agent_config.h"

#include <string>
#include <variant>

#include "agent_provider/provider_endpoint.h"
#include "base/range_text.h"
#include "base/text.h"
#include "server/accounts/members.h"
#include "server/collaboration/request_checks.h"

namespace tallyport::server {
namespace {

using agent_provider::find_control_character;
using agent_provider::kMaxEndpointBytes;
using agent_provider::normalize_provider_endpoint;
using agent_provider::ProviderFailure;
using api::ApiError;

bool is_printable_ascii_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxProviderKeyBytes) return false;
  for (const char c : key) {
    // Space (0x20) is below the range and refused. Bytes from 0x80 up fail whether char is signed
    // or not: they are either negative or above 0x7E.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

api::ApiResult<void> check_text_field(std::string_view text, std::size_t limit,
                                      std::string_view label) {
  // The limit is inclusive and counts bytes, not characters. Both causes of refusal share one
  // message.
  if (text.size() <= limit && !has_unsupported_control_char(text)) return {};
  return ApiError::invalid_request(
      std::string(label) + " exceeds its text limit or contains unsupported control characters.");
}

ApiError missing_endpoint_error() {
  return ApiError::invalid_request("Enter an OpenAI-compatible provider base URL.");
}

ApiError endpoint_error(std::string_view message) {
  return ApiError::invalid_request(std::string(message));
}

ApiError missing_model_error() {
  return ApiError::invalid_request("Enter the provider's model ID.");
}

api::ApiResult<void> validate_agent_config(api::AgentConfig& config) {
  TP_TRY_STATUS(validate_member_name(config.name));
  config.name = std::string(base::trim(config.name));
  TP_TRY_STATUS(check_text_field(config.description, kMaxAgentDescriptionBytes, "Description"));
  TP_TRY_STATUS(check_text_field(config.instructions, kMaxAgentInstructionsBytes, "Instructions"));
  const bool known_kind = config.kind == "managed" || config.kind == "external";
  // Both ends are allowed: 128 and 4096 pass, 127 and 4097 do not. The message further down
  // repeats these numbers, so change them together.
  const bool tokens_in_range = config.max_output_tokens >= 128 && config.max_output_tokens <= 4096;
  const bool known_field = config.token_limit_field == "auto" ||
                           config.token_limit_field == "max_tokens" ||
                           config.token_limit_field == "max_completion_tokens";
  if (!known_kind || !known_field) {
    return ApiError::invalid_request(
        "Choose managed or external, and a supported token limit field.");
  }
  if (!tokens_in_range) {
    return ApiError::invalid_request(base::out_of_range_text("Maximum output tokens", 128, 4096));
  }
  if (config.api_key && config.clear_api_key) {
    return ApiError::invalid_request("Supply a replacement key or clear the key, not both.");
  }
  // Trimmed before the check, so a line break pasted after the key does no harm while a space
  // inside it is refused. A key of only spaces becomes empty and is refused, not treated as
  // absent.
  if (config.api_key) {
    config.api_key = std::string(base::trim(*config.api_key));
    if (!is_printable_ascii_key(*config.api_key)) {
      return ApiError::invalid_request(base::out_of_range_text(
          "The provider key", 1, 8192, "printable ASCII bytes without spaces"));
    }
  }
  if (config.kind == "external") {
    // Tests whether the fields are present, not what they hold, so even an empty endpoint string
    // is refused.
    if (config.endpoint || config.model || config.api_key) {
      return ApiError::invalid_request(
          "External agents use their own runner; omit provider endpoint, model, and provider "
          "key.");
    }
    return {};
  }
  if (!config.endpoint || config.endpoint->size() > kMaxEndpointBytes) {
    return missing_endpoint_error();
  }
  auto normalized = normalize_provider_endpoint(*config.endpoint);
  // The failure must be ruled out first: std::get below throws if the variant does not hold the
  // string.
  if (const auto* failure = std::get_if<ProviderFailure>(&normalized)) {
    return endpoint_error(failure->message);
  }
  config.endpoint = std::move(std::get<std::string>(normalized));
  if (!config.model) return missing_model_error();
  config.model = std::string(base::trim(*config.model));
  // Measured after trimming, unlike the name: a 200-byte model ID with spaces around it passes. An
  // ID of only spaces gets this range message, not the one for a missing model.
  if (config.model->empty() || config.model->size() > kMaxModelBytes ||
      find_control_character(*config.model)) {
    return ApiError::invalid_request(base::out_of_range_text("Model IDs", 1, kMaxModelBytes,
                                                             "bytes without control characters"));
  }
  return {};
}

}  // namespace tallyport::server
