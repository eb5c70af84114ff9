// Times what the desktop does with the presence, activity and agent jobs of a busy sync answer
// (300 presence rows, 300 activity events with their details, 150 agent jobs) every two
// seconds: the answer is parsed as the live worker does, applied to the live feed, and the
// texts the presence bar, the typing line and the agent requests title derive from it are
// built, as one frame draws them. Prints the median and worst time of one sync, parse
// included and apart.
//
//   live_presence_bench [SYNCS]   (2000 by default)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "gui/team/agents/agent_jobs_view.h"
#include "gui/team/collaboration/live_feed.h"
#include "gui/team/collaboration/presence_bar.h"

namespace {

using namespace tallyport;
using base::json::Value;
using Clock = std::chrono::steady_clock;

constexpr const char* kViews[] = {"chat", "graph", "review", "overview"};
// Indexed with id % 4, as kViews is with i % 4, so the length of each array and its modulus must
// change together.
constexpr const char* kActions[] = {"review.decide", "chat.message", "workflow.prepare",
                                    "agent.reply"};
// Picked with id % 5. Index 3, "failed", is the remainder that agent_job tests before it fills in
// an error, so reordering this list would attach errors to jobs of another status.
constexpr const char* kStatuses[] = {"queued", "running", "succeeded", "failed", "cancelled"};

// Names and user ids repeat every 120 rows while session ids do not, so one user can hold several
// sessions: rows 5, 125 and 245 are all user-5. Rows 0 to 299 contain 18 typing ones, the
// multiples of 17.
Value presence_row(int i) {
  Value row = Value::Object{};
  row.set("kind", "human");
  row.set("last_seen_at", "2026-03-01T10:00:00Z");
  row.set("name", fmt::format("Member {}", i % 120));
  row.set("role", i % 3 == 0 ? "reviewer" : "publisher");
  row.set("selected_ioc", i % 2 == 0 ? Value(fmt::format("ioc-{}", i % 40)) : Value());
  row.set("session_id", fmt::format("00000000-0000-4000-8000-{:012}", i));
  row.set("typing", i % 17 == 0);
  row.set("user_id", fmt::format("user-{}", i % 120));
  row.set("view", kViews[i % 4]);
  row.set("workflow_id", "wf-1");
  return row;
}

// The id drives everything that varies: the action cycles every four events, and integer division
// gives three neighbouring events the same revision, so ids 3, 4 and 5 all carry revision 1.
Value activity_event(std::int64_t id) {
  Value details = Value::Object{};
  details.set("reason", fmt::format("Confirmed against the sinkhole list, batch {}", id));
  details.set("state", "approved");
  details.set("indicator_ids", Value::Array{Value("ioc-1"), Value("ioc-2"), Value("ioc-3")});
  Value event = Value::Object{};
  event.set("action", kActions[id % 4]);
  event.set("actor_id", "user-3");
  event.set("actor_name", "Member 3");
  event.set("content_hash", std::string(64, 'a'));
  event.set("created_at", "2026-03-01T10:00:00Z");
  event.set("details", std::move(details));
  event.set("details_bytes", Value::integer(120));
  event.set("details_truncated", false);
  event.set("id", Value::integer(id));
  event.set("revision", Value::integer(id / 3));
  event.set("workflow_id", "wf-1");
  return event;
}

// Fields vary with the id at different periods, which mixes their combinations. Job 8, for
// example, has attempt 3 (1 + 8 % 3), status "failed" (8 % 5 is 3), an error object and an update
// time of 10:08.
Value agent_job(std::int64_t id) {
  Value asker = Value::Object{};
  asker.set("id", "user-3");
  asker.set("name", "Member 3");
  Value job = Value::Object{};
  job.set("agent_id", "agent-1");
  job.set("agent_name", "Triage helper");
  job.set("attempt", Value::integer(1 + id % 3));
  job.set("context_revision", Value::integer(4));
  job.set("context_truncated", id % 5 == 0);
  job.set("created_at", "2026-03-01T10:00:00Z");
  if (id % 5 == 3) {
    Value error = Value::Object{};
    error.set("code", "provider_error");
    error.set("message", "The provider did not answer in time.");
    job.set("error", std::move(error));
  } else {
    // The key is set in both branches, so each job has the same set of fields whether or not it
    // failed.
    job.set("error", Value());
  }
  job.set("finished_at", Value());
  job.set("id", Value::integer(id));
  job.set("kind", "managed");
  job.set("reply_message_id", Value());
  job.set("requested_by", std::move(asker));
  job.set("started_at", Value());
  job.set("status", kStatuses[id % 5]);
  job.set("trigger_message_id", Value::integer(id * 2));
  job.set("updated_at", fmt::format("2026-03-01T10:{:02}:00Z", id % 60));
  job.set("workflow_id", "wf-1");
  return job;
}

// The answer of the sync after `round` earlier ones: fresh activity ids each time.
std::string sync_answer(int round) {
  // The window of sessions slides by one per round: round 0 holds sessions 0 to 299 and round 1
  // holds 1 to 300, so one session leaves and one joins.
  Value::Array presence;
  for (int i = 0; i < 300; ++i) presence.push_back(presence_row(i + round));
  Value::Array activity;
  // Ids start at 1 and continue without gaps between rounds: 1 to 300 in round 0, 301 to 600 in
  // round 1.
  for (std::int64_t i = 0; i < 300; ++i) activity.push_back(activity_event(round * 300 + i + 1));
  Value::Array jobs;
  // Most jobs recur from one round to the next, as the range moves by one: 1 to 150, then 2 to
  // 151. It wraps after seven rounds, so round 7 has the same jobs as round 0.
  for (std::int64_t i = 0; i < 150; ++i) jobs.push_back(agent_job(i + 1 + round % 7));
  Value answer = Value::Object{};
  answer.set("activity", std::move(activity));
  answer.set("agent_catalog_revision", Value::integer(2));
  answer.set("agent_jobs", std::move(jobs));
  // Equals the highest activity id in this answer, 300 for round 0 and 600 for round 1, so it must
  // follow the id formula above.
  answer.set("next_activity", Value::integer((round + 1) * 300));
  answer.set("presence", std::move(presence));
  answer.set("server_time", "2026-03-01T10:00:00Z");
  answer.set("workflow_id", "wf-1");
  answer.set("workflow_revision", Value::integer(7));
  return base::json::to_compact(answer);
}

// Takes its argument by value, so sorting leaves the caller's samples in order. For an even count
// it returns the upper of the two middle values: index 1000 of 2000.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, and the lower bound of 1 then ensures at least
  // one sample, which the max_element dereferences at the end rely on.
  const int syncs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  std::vector<std::string> answers;
  // Serialised before timing starts, so generating the answers costs the measured syncs nothing.
  for (int round = 0; round < 8; ++round) answers.push_back(sync_answer(round));
  // One feed lives through all syncs, so each answer is applied on top of the state the earlier
  // ones left.
  gui::LiveFeed feed;
  std::vector<double> whole;
  std::vector<double> applied;
  // Adding up the sizes of the derived results and printing the sum keeps them in use, so the
  // optimiser cannot discard the work being timed.
  std::size_t shown = 0;
  for (int i = 0; i < syncs; ++i) {
    const auto start = Clock::now();
    // The eight answers are replayed in turn: sync 8 parses round 0 again, and its activity ids go
    // back to 1 to 300.
    auto parsed = base::json::parse_json_value(answers[static_cast<std::size_t>(i) % 8]);
    if (!parsed) return 1;
    // Splits the sample in two: the whole time runs from start, the apply-and-derive time from
    // here, and both finish at the same end reading.
    const auto read = Clock::now();
    (void)gui::apply_sync_answer(feed, std::move(*parsed), std::nullopt, Clock::time_point{});
    shown += gui::presence_teammates(feed.presence, "user-3").size();
    shown += gui::collect_typing_names(feed.presence, "user-3").size();
    shown += gui::agent_requests_title(feed.agent_jobs).size();
    const auto end = Clock::now();
    whole.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    applied.push_back(std::chrono::duration<double, std::micro>(end - read).count());
  }
  std::printf("syncs %d, rows shown %zu\n", syncs, shown);
  // Each median is taken over its own list, so subtracting the one below from this one only
  // approximates the median parse time.
  std::printf("one sync (parse, apply, derive): median %.1f us, worst %.1f us\n", median(whole),
              *std::max_element(whole.begin(), whole.end()));
  std::printf("apply and derive alone: median %.1f us, worst %.1f us\n", median(applied),
              *std::max_element(applied.begin(), applied.end()));
  return 0;
}
