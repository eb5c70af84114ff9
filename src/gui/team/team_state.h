#pragma once

// The desktop's team client as the App holds it: the services it is made with, the session and
// the requests, and the state of each section, declared beside the section's view (the
// `*_state.h` headers); with the steps that change several sections at once (a session's reset,
// selecting a workflow, opening a section).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/http.h"
#include "base/json/value.h"
#include "gui/background_threads.h"
#include "gui/channel.h"
#include "gui/frame.h"
#include "gui/serial_worker.h"
#include "gui/team/accounts/member_state.h"
#include "gui/team/accounts/secret_store.h"
#include "gui/team/accounts/session_state.h"
#include "gui/team/agents/agent_state.h"
#include "gui/team/collaboration/collaboration_state.h"
#include "gui/team/intel/intel_state.h"
#include "gui/team/investigations/investigation_state.h"
#include "gui/team/publication/feed_state.h"
#include "gui/team/publication/publication_state.h"
#include "gui/team/review/review_state.h"
#include "gui/team/team_request.h"
#include "gui/team/workflows/workflow_state.h"
#include "model/validation.h"

namespace tallyport::gui {

// The sections of the Team tab, in navigation order.
enum class TeamSection : std::uint8_t {
  investigations,
  relationships,
  intelligence,
  messages,
  live_activity,
  people_and_access,
  ai_agents,
  feeds_and_releases,
  audit_history,
};

// The navigation label of a section.
std::string_view team_section_label(TeamSection section);

struct TeamHttpRequest;
struct TeamClientSettings;
// One HTTP exchange of the team client (`send_team_http`'s form), a seam for the live sync.
using TeamHttpExchange = std::function<base::Result<base::http::Response, base::http::Failure>(
    const TeamHttpRequest&, const TeamClientSettings&, const TeamHttpSettings&)>;

// What the team client is given by the App: where its work runs, how a finished worker wakes
// the window, where remembered tokens live, and how shared reviews are checked.
struct TeamServices {
  // Runs one team request's exchange on the request worker; throws std::system_error when it
  // cannot be run.
  std::function<void(std::function<void()>)> run_request;
  // Starts one thread of the live sync (or the leave of a session); throws std::system_error
  // when none can be started.
  std::function<void(std::function<void()>)> start_thread;
  std::shared_ptr<Waker> waker;
  // Performs one exchange on the worker; none means the real HTTP exchange.
  TeamRequestExchange exchange;
  // The exchange of the live sync and leave threads; none means the real HTTP exchange.
  TeamHttpExchange live_exchange;
  std::shared_ptr<SecretStore> secrets;
  const model::ReviewValidationServices* validation = nullptr;
  // Turns the pictures the views paint themselves into textures; none in some tests.
  TextureLoader* textures = nullptr;
  TeamHttpSettings http;
};
// Threads started through `threads`, which the program waits for before it exits.
std::function<void(std::function<void()>)> thread_starter(
    std::shared_ptr<BackgroundThreads> threads);
// Jobs posted to `worker`, which must outlive the team state.
std::function<void(std::function<void()>)> worker_poster(SerialWorker& worker);

// The requests of the team client: the one in flight (its reply channel) with the generation
// that answers must carry, and the error of the last request that failed. A request the client
// starts by itself, while it applies an answer or when a refresh is due, is a follow-up: it
// leaves a notice on the status line standing, so that a write's confirmation stays until the
// member's next action.
struct TeamRequests {
  std::optional<TeamChannel::Receiver> receiver;
  // The reply that has come back but waits for the font atlas: some of its texts' glyphs are
  // in the atlas of `glyphs` only (see `want_glyphs`), and the state it replaces stays on
  // screen until that atlas is drawn. Its request counts as in flight meanwhile.
  struct Held {
    TeamReply reply;
    std::uint64_t glyphs = 0;
  };
  std::optional<Held> held;
  std::uint64_t generation = 0;
  std::optional<std::string> last_error;
  bool in_flight_follow_up = false;
  // Set while requests that start are follow-ups.
  bool starting_follow_ups = false;
};

// The whole team client, held by the App and touched only on the GUI thread: the services it
// was made with, the session, the requests, the one status line of the Team tab and the section
// shown, and the state of each section, owned by the section's view and handed to it. Worker
// threads get copies of what they need and answer over channels.
struct TeamState {
  TeamServices services;
  TeamSession session;
  TeamRequests requests;
  std::string status_text;
  TeamSection current_section = TeamSection::investigations;

  WorkflowState workflow;
  ReviewState review;
  PublicationState publication;
  MembersState members;
  FeedsState feeds;
  InvestigationsState investigations;
  IntelState intel;
  // The live session with the chat and the relationship graph, replaced whole when it ends.
  CollaborationState collaboration = new_collaboration_state();
  AgentsState agents;

  bool signed_in() const { return session.signed_in(); }
  bool idle() const { return !requests.receiver.has_value() && !requests.held.has_value(); }
};

// The initial state: the saved sign-ins are read from "team-signins.json" in `data_dir`.
TeamState new_team_state(const std::filesystem::path& data_dir, TeamServices services);

// Why a session ends: the user's own act (sign-out, a new connect, switching sign-ins), or a
// refusal the user did not ask for (a 401 answer, a refused credential of the live sync).
enum class SessionEnd : std::uint8_t { by_user, refused };

// Ends the session locally. A request in flight keeps the client busy until its answer arrives,
// which is then dropped.
void reset_team_session(TeamState& state, SessionEnd end = SessionEnd::by_user);

// Leaves the reason being typed without a selection to belong to (an empty `draft_owner`), and
// marks `checked_ids`.
void forget_draft_owner(TeamState& state);

// Empties the review's selection and focus, the reason being typed and every kept draft.
void clear_review_selection(TeamState& state);

// Makes a workflow current and requests its detail.
void select_workflow(TeamState& state, const std::string& workflow_id);

// Switches the Team tab's section and requests what it shows.
void open_team_section(TeamState& state, TeamSection section);

// True when leaving the current workflow would lose no unsaved team work.
bool team_drafts_clean(const TeamState& state);

// The display label of a team role; any other text unchanged.
std::string role_label(std::string_view role);

// The user record of the signed-in identity; an empty one while signed out.
const server::api::TeamMember& identity_user(const TeamState& state);

}  // namespace tallyport::gui
