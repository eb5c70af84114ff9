#pragma once

// The whole state of the desktop's team client, held by the App and touched only on the GUI
// thread: the connection and saved sign-ins, the one request channel with its generation, the
// Team tab's status line, the current workflow and section, the last answer of every list and
// detail request as the server sent it, and the drafts of the team views. Worker threads get
// copies of what they need and answer over the channel.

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
#include "gui/team/agents/agent_state.h"
#include "gui/team/collaboration/collaboration_state.h"
#include "gui/team/secret_store.h"
#include "gui/team/team_request.h"
#include "model/review.h"
#include "model/validation.h"
#include "server/api/client_records.h"
#include "service/review_file_save.h"

namespace tallyport::gui {

using Account = server::api::Account;

// The link of the open local review to its shared investigation: from the review file's sidecar,
// or from the shared review it was loaded from.
using ReviewBinding = service::ReviewBinding;
using TeamBinding = service::ReviewBinding;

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

// One staged complete snapshot of a workflow source.
struct StagedSnapshot {
  std::string content;
  std::string name;
};

// A member action awaiting confirmation in the member details.
struct MemberAction {
  enum class Kind : std::uint8_t { change_role, revoke, reset_token };
  Kind kind = Kind::change_role;
  std::string user_id;
  std::string role;
};

// The create-workflow form while it is open.
struct WorkflowSetupForm {
  std::string id;  // fixed for the life of the form, so a retry posts the same workflow
  std::string name;
  std::string format = "text";
  std::string value_field = "indicator";
  std::string type_field = "type";
  std::string fixed_kind;  // empty: the type comes from a column
  // A configuration read from a file; while present it replaces the choices above.
  std::optional<base::json::Value> imported_config;
  std::uint32_t ttl_days = 30;
  std::uint8_t max_removal_percent = 25;
};

using IdSet = std::set<std::string>;

// The checked rows of the shared review. Every change raises its serial, so that what is worked
// out from a selection of up to 50,000 ids is worked out once per change, not once per frame.
// The set also remembers how it has changed since it was last marked (the review marks it once a
// frame): the ids ticked and unticked one at a time, or the whole former set when it was replaced
// or cleared. From that the reason typed for the selection as it was finds its ids, and the
// selection's facts follow a tick, without copying or walking 50,000 ids on every change.
class SelectionSet {
 public:
  using value_type = std::string;
  using const_iterator = IdSet::const_iterator;
  using iterator = const_iterator;

  // One id ticked (`inserted`) or unticked since the mark; only edits that changed the set.
  struct Edit {
    std::string id;
    bool inserted = false;
  };

  SelectionSet() = default;
  SelectionSet(std::initializer_list<std::string> ids) : ids_(ids) {}
  SelectionSet(const SelectionSet&) = default;
  SelectionSet(SelectionSet&&) = default;
  SelectionSet& operator=(const SelectionSet& other) {
    const std::uint64_t next = std::max(serial_, other.serial_) + 1;
    replace(IdSet(other.ids_));
    serial_ = next;
    return *this;
  }
  SelectionSet& operator=(SelectionSet&& other) noexcept {
    const std::uint64_t next = std::max(serial_, other.serial_) + 1;
    replace(std::move(other.ids_));
    serial_ = next;
    return *this;
  }
  SelectionSet& operator=(IdSet ids) {
    replace(std::move(ids));
    ++serial_;
    return *this;
  }
  SelectionSet& operator=(std::initializer_list<std::string> ids) { return *this = IdSet(ids); }

  const IdSet& ids() const { return ids_; }
  operator const IdSet&() const { return ids_; }  // NOLINT: read wherever an IdSet is read
  bool empty() const { return ids_.empty(); }
  std::size_t size() const { return ids_.size(); }
  std::size_t count(const std::string& id) const { return ids_.count(id); }
  const_iterator begin() const { return ids_.begin(); }
  const_iterator end() const { return ids_.end(); }
  std::uint64_t serial() const { return serial_; }

  bool insert(std::string id) {
    auto [at, inserted] = ids_.insert(std::move(id));
    if (!inserted) return false;
    ++serial_;
    if (!former_) edits_.push_back({*at, true});
    return true;
  }
  std::size_t erase(const std::string& id) {
    auto at = ids_.find(id);
    if (at == ids_.end()) return 0;
    erase(at);
    return 1;
  }
  const_iterator erase(const_iterator at) {
    const_iterator next = std::next(at);
    record_removal(ids_.extract(at));
    return next;
  }
  void clear() {
    replace(IdSet{});
    ++serial_;
  }
  template <typename Predicate>
  void erase_if(Predicate drop) {
    for (auto at = ids_.begin(); at != ids_.end();) {
      at = drop(*at) ? erase(at) : std::next(at);
    }
  }

  // Forgets how the set came to be as it is: what it is now is what the next mark compares with.
  void mark() {
    former_.reset();
    edits_.clear();
    marked_serial_ = serial_;
  }
  std::uint64_t marked_serial() const { return marked_serial_; }
  bool changed_since_mark() const { return former_.has_value() || !edits_.empty(); }
  // Whether the set was replaced since the mark; then `edits` is empty and tells nothing.
  bool replaced_since_mark() const { return former_.has_value(); }
  const std::vector<Edit>& edits_since_mark() const { return edits_; }
  // Whether the set holds the same ids as at the mark, e.g. after an id unticked and ticked again.
  bool same_as_marked() const;
  std::size_t marked_size() const;
  bool marked_has(const std::string& id) const;
  // The set as it was at the mark, which is then the current set: the former set itself when it
  // was replaced, else a copy with the edits since undone.
  IdSet take_marked();

  friend bool operator==(const SelectionSet& a, const IdSet& b) { return a.ids_ == b; }
  friend bool operator==(const SelectionSet& a, const SelectionSet& b) { return a.ids_ == b.ids_; }

 private:
  // The set as at the mark moves aside whole; later replacements only drop the set they replace.
  void replace(IdSet ids) {
    if (!former_) {
      undo_edits(ids_);
      former_ = std::move(ids_);
    }
    edits_.clear();
    ids_ = std::move(ids);
  }
  void record_removal(IdSet::node_type node) {
    ++serial_;
    if (!former_) edits_.push_back({std::move(node.value()), false});
  }
  void undo_edits(IdSet& ids) {
    for (auto edit = edits_.rbegin(); edit != edits_.rend(); ++edit) {
      if (edit->inserted) {
        ids.erase(edit->id);
      } else {
        ids.insert(std::move(edit->id));
      }
    }
    edits_.clear();
  }

  IdSet ids_;
  std::uint64_t serial_ = 0;
  std::uint64_t marked_serial_ = 0;
  std::optional<IdSet> former_;
  std::vector<Edit> edits_;
};

// The selection the reason being typed belongs to, held without a copy of its ids: the checked
// rows as they were when `checked_ids` was last marked, or, when none were checked then, the
// focused row alone (no selection when that is empty too).
struct DraftOwner {
  bool checked = false;
  std::string focused_id;
  // The checked rows' ids when a kept draft handed them back, so that they move into the drafts
  // again instead of being copied when the selection moves on.
  std::optional<IdSet> ids;
};

// One line of the publication blocker list: the first message of a code, and how many blockers
// had it.
struct BlockerGroup {
  std::string code;
  std::string message;
  std::size_t count = 0;
};

// What the review needs of the current detail's indicators, built once per applied detail: the
// position of every id, the change kind of every position, the lower-cased value and reason of
// every position, and the facts of every position that the selection checks read, so that a
// check of 50,000 ids is one lookup per id and never a walk through their records.
struct DetailRowIndex {
  std::uint64_t serial = 0;  // raised by every build
  std::unordered_map<std::string, std::size_t> rows;
  std::vector<std::string> change_kinds;  // by position; empty: no change entry
  std::vector<std::string> lowered_values;
  std::vector<std::string> lowered_reasons;
  std::vector<std::uint8_t> pending;  // by position: the decision's state is "needs_review"
  std::vector<std::uint8_t> decided;  // by position: a decision state other than that
  std::vector<std::uint8_t> warned;   // by position: a finding above "info"
  std::vector<std::string> authors;   // by position: the decision's author, or empty
  bool any_warned = false;
  // The detail's publication blockers, grouped by code.
  std::vector<BlockerGroup> blocker_groups;

  bool has(const std::string& id) const { return rows.count(id) != 0; }
};

// What `visible_rows` was computed for.
struct VisibleRowsKey {
  std::string workflow_id;
  std::string search;
  std::int64_t revision = 0;
  bool pending_only = false;
  std::uint64_t index_serial = 0;
  bool operator==(const VisibleRowsKey&) const = default;
};

// The facts of the current selection that need a walk over its ids, kept until the selection or
// the detail changes.
struct SelectionFacts {
  std::uint64_t index_serial = 0;
  std::uint64_t checked_serial = 0;
  std::string focused_id;
  // Counts of the selected ids, so that a tick adds or takes away its own id's part.
  std::size_t missing = 0;  // not in the detail
  std::size_t warned = 0;   // rows with a warning finding
  // Ids this member may not verify (not decided, no author, or the member's own); none until
  // first asked.
  std::optional<std::size_t> unverifiable;
  bool all_present = false;
  bool keep_needs_reason = false;
};

struct TeamState {
  // Sub-states of the live side.
  CollaborationState collaboration = new_collaboration_state();
  AgentsState agents;
  // The agent catalog revision the last sync reported; kept across live sessions, cleared with
  // the sign-in.
  std::optional<std::int64_t> agent_catalog_revision;

  TeamServices services;

  // Connection and sign-ins.
  std::string server_url;      // normalised, no trailing "/"
  std::string session_server;  // server of the last connect
  std::string access_token;
  bool remember_signin = false;
  base::json::Value identity_json;  // GET /api/me; null while signed out
  std::vector<Account> saved_signins;
  std::filesystem::path signins_path;
  bool signins_unreadable = false;
  // Keys (origin, user id) of the records the sign-ins file held when read or last written: the
  // secret-store entries that belong to it.
  std::set<std::pair<std::string, std::string>> signins_file_keys;
  // Saved sign-ins whose token the secret store could not give (unavailable or locked): kept,
  // shown as needing their token, and never deleted while the store is out of reach.
  std::set<std::pair<std::string, std::string>> signins_needing_token;
  // The last failure to save the sign-ins, kept for the sign-in views after the status line has
  // moved on (a failed "remember" at connect is followed at once by the workflow list).
  std::optional<std::string> signins_notice;

  // Requests and status.
  std::optional<TeamChannel::Receiver> request_receiver;
  std::uint64_t request_generation = 0;
  std::string status_text;
  std::optional<std::string> last_action_error;

  // Navigation and polling.
  TeamSection current_section = TeamSection::investigations;
  std::string current_workflow_id;
  bool refresh_workflows = false;
  bool audit_all_team = false;
  std::int64_t audit_next_after = 0;
  std::optional<Clock::time_point> intel_next_poll;
  std::uint64_t intel_lookup_count = 25;
  std::string history_indicator;

  // Last answers.
  base::json::Value workflows_json;
  base::json::Value detail_json;
  base::json::Value intel_json;
  base::json::Value members_json;
  base::json::Value releases_json;
  base::json::Value audit_json;
  base::json::Value shared_list_json;
  base::json::Value shared_history_json;

  // Shared review drafts.
  SelectionSet checked_ids;
  std::string focused_id;
  std::string decision_reason;
  DraftOwner draft_owner;
  std::map<IdSet, std::string> selection_drafts;
  std::string review_search;
  bool pending_only = true;
  // The current detail's indicators by id, built once per applied detail.
  DetailRowIndex review_index;
  // The review view's visible-row cache; dropped whenever a detail is applied.
  std::optional<VisibleRowsKey> visible_cache_key;
  std::vector<std::size_t> visible_rows;
  mutable std::optional<SelectionFacts> selection_facts;
  std::map<std::string, StagedSnapshot> staged_snapshot;
  bool intel_consent_selected = false;
  bool intel_consent_indicator = false;
  bool verification_confirmed = false;
  std::string publication_note;
  bool publication_confirmed = false;
  std::string rejection_request_id;
  std::string rejection_reason;
  bool revision_conflict = false;

  // Shared investigations.
  std::optional<model::Review> loaded_investigation;
  std::int64_t loaded_investigation_revision = 0;
  std::optional<std::string> pending_share_id;
  std::optional<TeamBinding> team_binding;

  // Members and workflow creation.
  std::string new_member_name;
  std::string new_member_role = "reviewer";
  std::string selected_member_id;
  std::string selected_member_role;
  std::optional<MemberAction> pending_member_action;
  // A one-time credential on screen; it outlives an involuntary session reset until the user
  // saves or dismisses it.
  std::optional<Account> issued_credential;
  std::optional<WorkflowSetupForm> workflow_setup;

  bool signed_in() const { return !identity_json.is_null(); }
  bool idle() const { return !request_receiver.has_value(); }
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

// Makes a workflow current and requests its detail.
void select_workflow(TeamState& state, const std::string& workflow_id);

// Switches the Team tab's section and requests what it shows.
void open_team_section(TeamState& state, TeamSection section);

// True when leaving the current workflow would lose no unsaved team work.
bool team_drafts_clean(const TeamState& state);

// The display label of a team role; any other text unchanged.
std::string role_label(std::string_view role);

// Whether an account's `kind` is one of the agents' (managed or external).
bool is_agent_account(std::string_view account_kind);

// The user record of the signed-in identity (`identity_json.user`), or null.
const base::json::Value* identity_user(const TeamState& state);

}  // namespace tallyport::gui
