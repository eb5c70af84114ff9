#pragma once

// The two halves every team request has: what it puts on the wire (`TeamCall`, made by the
// request's `call`) and what its answer brings back to it (`TeamAnswer`, handed to the request's
// `apply`). The requests themselves are records declared by the areas that send them, in the
// `*_requests.h` beside their views; `TeamRequest` (team_request.h) is the variant of them all.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "gui/frame.h"
#include "model/json_record.h"

namespace tallyport::gui {

struct TeamState;

struct TeamCall {
  std::string method;
  // Below the server URL, with any query; starts with "/".
  std::string path;
  std::optional<base::json::Value> body;
  // A download is saved to this new file instead of being read as JSON.
  std::optional<std::filesystem::path> download_to;
};

// A successful answer, on the GUI thread, with the frame time it arrived at.
struct TeamAnswer {
  base::json::Value value;
  Clock::time_point arrived{};
};

// The body of a request record of the team API (src/server/api), as the server reads it.
template <typename Body>
base::json::Value api_body(const Body& body) {
  return model::JsonCodec<Body>::to_value(body);
}

// "/api/workflows/" and the workflow id as a path segment (`encode_path_id`).
std::string workflow_api_path(std::string_view workflow_id);

}  // namespace tallyport::gui
