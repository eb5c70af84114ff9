#pragma once

// The state of the desktop's team client, held by the App and touched only on the GUI thread.
// The team client grows here: the connection and saved sign-ins, the workflows and the shared
// review's drafts, and the live collaboration state with a sync worker of its own. Today it
// holds the current review's team binding, the Team view's message and the one request channel.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json/value.h"
#include "gui/channel.h"
#include "service/review_file_save.h"

namespace tallyport::gui {

// The team server binding of the current review: from its sidecar, or from the shared review it
// was loaded from.
using ReviewBinding = service::ReviewBinding;

// The one message of a team request's worker: the kind the request was started with, the
// session generation it belongs to, and the server's answer or the failure's text.
struct TeamReply {
  std::string kind;
  std::uint64_t generation = 0;
  std::variant<base::json::Value, std::string> result;
};
using TeamChannel = Channel<TeamReply>;

struct TeamState {
  std::optional<ReviewBinding> binding;
  // The Team view's message line.
  std::string status_text;
  // Present while a request is in flight; there is at most one.
  std::optional<TeamChannel::Receiver> request_receiver;
  // Stamped on every request; raised when a session ends, so that the answers of its requests
  // are recognised and dropped.
  std::uint64_t request_generation = 0;

  bool idle() const { return !request_receiver.has_value(); }
};

}  // namespace tallyport::gui
