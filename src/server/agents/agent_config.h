#pragma once

// The rules every agent configuration passes before it is created or changed, and the stored
// form they bring it to: the name, key and model trimmed and the provider URL normalised.

#include <cstddef>
#include <string_view>

#include "server/api/api_error.h"
#include "server/api/collaboration_bodies.h"

namespace tallyport::server {

inline constexpr std::size_t kMaxAgentDescriptionBytes = 2000;
inline constexpr std::size_t kMaxAgentInstructionsBytes = 8000;
inline constexpr std::size_t kMaxProviderKeyBytes = 8192;
inline constexpr std::size_t kMaxModelBytes = 200;

// At most `limit` bytes and no control character but tab, line feed and carriage return.
api::ApiResult<void> check_text_field(std::string_view text, std::size_t limit,
                                      std::string_view label);

api::ApiError missing_endpoint_error();
api::ApiError endpoint_error(std::string_view message);
api::ApiError missing_model_error();

// The first rule the configuration breaks answers 422; on success the configuration holds its
// stored form.
api::ApiResult<void> validate_agent_config(api::AgentConfig& config);

}  // namespace tallyport::server
