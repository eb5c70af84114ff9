#include "server/workflows/run_preparation.h"

#include <gtest/gtest.h>

#include <regex>

#include "server/workflows/indicator_review.h"
#include "server/workflows/team_workflow_fixture.h"
#include "workflow/timestamps.h"

namespace tallyport::server {
namespace {

using testing::member;

constexpr std::int64_t kLockSeconds = testing::kPreparedSeconds + 7200;

// UUIDs and SHA-256 digests named by the order in which they first appear: each preparation
// draws its own ids, and the run's digests cover them.
std::string normalised(const std::string& text) {
  static const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|[0-9a-f]{64}");
  std::map<std::string, std::string> names;
  std::string out;
  std::size_t last = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), uuid); it != std::sregex_iterator();
       ++it) {
    auto [entry, added] = names.emplace(it->str(), "");
    if (added) entry->second = "<" + std::to_string(names.size()) + ">";
    out.append(text, last, static_cast<std::size_t>(it->position()) - last);
    out += entry->second;
    last = static_cast<std::size_t>(it->position() + it->length());
  }
  out.append(text, last);
  return out;
}

// Equal once normalised; otherwise where the two first differ.
::testing::AssertionResult same_normalised(const std::string& a, const std::string& b) {
  const std::string x = normalised(a);
  const std::string y = normalised(b);
  if (x == y) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
  const std::size_t from = at < 80 ? 0 : at - 80;
  return ::testing::AssertionFailure() << "differ at " << at << ":\n"
                                       << x.substr(from, 200) << "\n"
                                       << y.substr(from, 200);
}

api::PrepareRequest prepare_body(std::int64_t revision, const std::string& notes) {
  api::PrepareRequest body;
  body.expected_revision = revision;
  body.inputs = {{"notes", notes, model::InputFormat::text},
                 {"feed", workflow::testing::kFeed, model::InputFormat::csv}};
  return body;
}

// One team database with its memo, holding the fixture's workflow with a baseline release
// (whose one indicator is seeded into the run) and a run prepared and decided on through the
// routes' own operations.
struct Team {
  explicit Team(const std::string& reason) {
    auto opened = open_team_database(dir.path());
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db.emplace(std::move(opened).value());
    if (!insert_user_row(*db, rita, "token-rita")) throw std::runtime_error("user");
    const workflow::WorkflowConfig config = workflow::testing::two_source_config();
    auto workflow = db->prepare(
        "INSERT INTO workflows(id,name,revision,config_json,run_json,actors_json,updated_at) "
        "VALUES('wf',?1,1,?2,NULL,'{}','2026-01-01T00:00:00+00:00')");
    auto release = db->prepare(
        "INSERT INTO releases(id,workflow_id,revision,actor_id,note,created_at,release_json,"
        "run_json,bundle,content_hash) VALUES('release-0','wf',1,'u-rita','','t',?1,'{}',x'00',"
        "'h')");
    if (!workflow || !workflow->bind_all(config.name, model::to_compact(config)) ||
        !workflow->run() || !release ||
        !release->bind_all(model::to_compact(workflow::testing::foreign_form_baseline())) ||
        !release->run()) {
      throw std::runtime_error("fixture rows");
    }
    clock.set(base::Timestamp{testing::kPreparedSeconds, 0});
    WorkflowContext ctx = context();
    if (!prepare_workflow(ctx, rita, "wf", prepare_body(1, workflow::testing::kNotes))) {
      throw std::runtime_error("first preparation");
    }
    clock.set(base::Timestamp{testing::kPreparedSeconds + 600, 0});
    api::DecisionRequest decision;
    decision.expected_revision = 2;
    decision.ids = {
        workflow::testing::indicator_id(model::IndicatorKind::ipv4, "198.51.100.7"),
        workflow::testing::indicator_id(model::IndicatorKind::domain, "c2.badcorp.net")};
    decision.state = model::DecisionState::keep;
    decision.reason = reason;
    if (auto decided = decide_indicators(ctx, rita, "wf", decision); !decided) {
      throw std::runtime_error(decided.error().body());
    }
  }

  // What the preparation of `body` makes before the lock, from the state it finds.
  PreparationAhead made_ahead(api::PrepareRequest body) {
    PreparationBasis basis = preparation_basis(*db, &memo, "wf", body);
    if (!basis.whole) throw std::runtime_error("the basis is not whole");
    PreparationAhead made = preparation_inputs(body);
    prepare_ahead(made, std::move(basis), clock, tallyport::testing::test_executor());
    return made;
  }

  WorkflowContext context() {
    return WorkflowContext{*db, clock, tallyport::testing::test_executor(), &memo, nullptr};
  }

  // The workflow's row and its audit rows as the database holds them.
  std::string stored() {
    std::string out;
    for (const char* sql : {"SELECT revision||' '||updated_at||' '||config_json||' '||run_json||' '"
                            "||actors_json FROM workflows",
                            "SELECT group_concat(action||' '||revision||' '||details_json,'\n') "
                            "FROM (SELECT * FROM audit ORDER BY id)"}) {
      auto query = db->prepare(sql);
      if (!query) throw std::runtime_error(query.error().to_string());
      auto row = query->step();
      if (!row || !*row) throw std::runtime_error("no row");
      out += query->column_text(0);
      out += '\n';
    }
    return out;
  }

  // Whether the newest audit row's content hash is the hash of the state the row stores, read
  // afresh.
  bool hash_of_stored_state() {
    auto loaded = load_shared_workflow(*db, "wf", tallyport::testing::test_executor());
    auto hash = db->prepare("SELECT content_hash FROM audit ORDER BY id DESC LIMIT 1");
    if (!loaded || !hash) return false;
    auto row = hash->step();
    return row && *row && hash->column_text(0) == workflow_state_hash(*loaded);
  }

  tallyport::testing::ScratchDir dir{"tallyport-prepare-ahead-"};
  std::optional<base::SqliteConnection> db;
  WorkflowMemo memo;
  base::FixedClock clock{base::Timestamp{0, 0}};
  api::User rita = member("u-rita", "Rita", api::TeamRole::reviewer);
};

// A preparation whose run was made before the lock, at an earlier time, stores and answers what
// the preparation made under the lock at the lock's time stores and answers, and so does the
// next decision, which writes the texts made ahead again in place. The notes gain a line, so
// the run has unchanged decisions carried over, new indicators and new lifecycles, a lifecycle
// seeded from the baseline and one kept from the run before.
TEST(RunPreparationTest, RunMadeAheadIsTheRunMadeAtTheLocksTime) {
  const std::string notes = workflow::testing::kNotes + "Later 203.0.113.9 was seen too.\n";
  const std::string ahead_time = "2025-03-01T09:58:30.000Z";
  const struct {
    const char* name;
    std::int64_t ahead_seconds;
    std::string reason;
    bool run_ahead;
    bool texts_ahead;
  } cases[] = {
      {"an earlier time", kLockSeconds - 90, "Seen beaconing", true, true},
      // A carried decision's reason reads as the time the run was made at: the texts cannot
      // tell it from the run's own times, and are written under the lock.
      {"a reason that reads as that time", kLockSeconds - 90, ahead_time, true, false},
      // The clock went back: nothing made ahead holds.
      {"a later time", kLockSeconds + 5, "Seen beaconing", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Team ahead(c.reason);
    Team here(c.reason);
    ahead.clock.set(base::Timestamp{c.ahead_seconds, 0});
    ASSERT_EQ(workflow::now_rfc3339_millis(ahead.clock) == ahead_time,
              c.ahead_seconds == kLockSeconds - 90);
    PreparationAhead made = ahead.made_ahead(prepare_body(3, notes));
    ASSERT_TRUE(made.prepared.has_value());

    ahead.clock.set(base::Timestamp{kLockSeconds, 0});
    here.clock.set(base::Timestamp{kLockSeconds, 0});
    WorkflowContext ahead_ctx = ahead.context();
    WorkflowContext here_ctx = here.context();
    auto from_ahead = prepare_workflow(ahead_ctx, ahead.rita, "wf", prepare_body(3, notes), &made);
    auto from_here = prepare_workflow(here_ctx, here.rita, "wf", prepare_body(3, notes));
    ASSERT_TRUE(from_ahead.has_value()) << from_ahead.error().body();
    ASSERT_TRUE(from_here.has_value()) << from_here.error().body();
    EXPECT_EQ(made.prepared.has_value(), c.run_ahead);
    EXPECT_EQ(made.prepared && !made.prepared->places.first[0].empty(), c.texts_ahead);
    EXPECT_TRUE(same_normalised(from_ahead->text(), from_here->text()));
    const std::string stored = ahead.stored();
    EXPECT_TRUE(same_normalised(stored, here.stored()));
    EXPECT_NE(stored.find("\"2025-03-01T10:00:00.000Z\""), std::string::npos);
    if (c.reason != ahead_time) {
      EXPECT_EQ(stored.find(ahead_time), std::string::npos);
    }
    EXPECT_TRUE(ahead.hash_of_stored_state());

    api::DecisionRequest decision;
    decision.expected_revision = 4;
    decision.ids = {workflow::testing::indicator_id(model::IndicatorKind::ipv4, "203.0.113.9")};
    decision.state = model::DecisionState::exclude;
    decision.reason = "Internal scanner";
    ahead.clock.set(base::Timestamp{kLockSeconds + 60, 0});
    here.clock.set(base::Timestamp{kLockSeconds + 60, 0});
    auto decided_ahead = decide_indicators(ahead_ctx, ahead.rita, "wf", decision);
    auto decided_here = decide_indicators(here_ctx, here.rita, "wf", decision);
    ASSERT_TRUE(decided_ahead.has_value()) << decided_ahead.error().body();
    ASSERT_TRUE(decided_here.has_value()) << decided_here.error().body();
    EXPECT_TRUE(same_normalised(decided_ahead->text(), decided_here->text()));
    EXPECT_TRUE(same_normalised(ahead.stored(), here.stored()));
    EXPECT_TRUE(ahead.hash_of_stored_state());
  }
}

// A write between the look and the lock moves the revision: the preparation answers the
// conflict and stores nothing; a look at a workflow whose run the memo does not hold prepares
// only the analysis ahead.
TEST(RunPreparationTest, NothingMadeAheadOutlivesTheStateItWasMadeFrom) {
  Team team("Seen beaconing");
  const std::string notes = workflow::testing::kNotes + "Later 203.0.113.9 was seen too.\n";
  PreparationAhead made = team.made_ahead(prepare_body(3, notes));
  ASSERT_TRUE(made.prepared.has_value());
  WorkflowContext ctx = team.context();
  api::DecisionRequest decision;
  decision.expected_revision = 3;
  decision.ids = {workflow::testing::indicator_id(model::IndicatorKind::ipv4, "198.51.100.7")};
  decision.state = model::DecisionState::exclude;
  decision.reason = "Retired";
  ASSERT_TRUE(decide_indicators(ctx, team.rita, "wf", decision).has_value());
  const std::string before = team.stored();
  auto refused = prepare_workflow(ctx, team.rita, "wf", prepare_body(3, notes), &made);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), api::ApiError::revision_conflict_with(4));
  EXPECT_EQ(team.stored(), before);

  team.memo.drop("wf");
  api::PrepareRequest later = prepare_body(4, notes);
  PreparationBasis unknown = preparation_basis(*team.db, &team.memo, "wf", later);
  EXPECT_TRUE(unknown.config.has_value());
  EXPECT_FALSE(unknown.whole);
  EXPECT_EQ(unknown.previous.run, nullptr);
}

// A run the memo lends stays as it was while a load takes it: the load takes a copy.
TEST(RunPreparationTest, LentRunIsTakenAsACopy) {
  WorkflowFacts facts;
  const workflow::WorkflowRun run = testing::prepared_run();
  facts.keep_run("2 t", 10, run, {{"a", "u-rita"}});
  EXPECT_EQ(facts.lend_run("3 t"), nullptr);
  std::shared_ptr<const workflow::WorkflowRun> lent = facts.lend_run("2 t");
  ASSERT_NE(lent, nullptr);
  std::size_t bytes = 0;
  std::map<std::string, std::string> actors;
  std::optional<workflow::WorkflowRun> taken = facts.take_run("2 t", bytes, actors);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, run);
  EXPECT_EQ(*lent, run);
  EXPECT_EQ(bytes, 10u);
  EXPECT_FALSE(facts.holds_run());
}

}  // namespace
}  // namespace tallyport::server
