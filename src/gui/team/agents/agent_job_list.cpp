/*
 * Keeps one room's agent jobs in a single ordered list while copies of them arrive by two routes.
 * upsert_agent_job takes one job and merge_agent_jobs a whole sync answer; both settle conflicts
 * through is_newer_job, sort by id and cut to kAgentJobLimit. find_agent_job returns a pointer
 * into the vector, so it must not be kept across a change of the list.
 */
#include "gui/team/agents/agent_job_list.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/time.h"

namespace tallyport::gui {

using server::api::AgentJob;

namespace {

std::optional<base::Timestamp> job_time(std::string_view text) {
  auto parsed = base::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

void sort_jobs_by_id(std::vector<AgentJob>& jobs) {
  std::stable_sort(jobs.begin(), jobs.end(), [](const AgentJob& a, const AgentJob& b) {
    return a.id.value_or(0) < b.id.value_or(0);
  });
}

}  // namespace

bool is_newer_job(const AgentJob& held, const AgentJob& incoming) {
  const std::int64_t held_attempt = held.attempt.value_or(0);
  const std::int64_t incoming_attempt = incoming.attempt.value_or(0);
  // The attempt outranks the time: a held attempt 2 stays against attempt 1 even if attempt 1
  // carries the later updated_at.
  if (held_attempt != incoming_attempt) return held_attempt > incoming_attempt;
  const auto held_time = job_time(held.updated_at);
  if (!held_time) return false;
  const auto incoming_time = job_time(incoming.updated_at);
  if (!incoming_time) return true;
  return *held_time > *incoming_time;
}

void upsert_agent_job(std::vector<AgentJob>& jobs, AgentJob record) {
  if (!record.id) return;
  auto held = std::find_if(jobs.begin(), jobs.end(),
                           [&record](const AgentJob& job) { return job.id == record.id; });
  if (held == jobs.end()) {
    jobs.push_back(std::move(record));
  } else if (!is_newer_job(*held, record)) {
    *held = std::move(record);
  }
  if (jobs.size() >= 2) sort_jobs_by_id(jobs);
  // One call adds at most one job, so one erase is enough. It relies on the sort above to put the
  // lowest id in front; a new job with the lowest id of 151 is itself the one dropped.
  if (jobs.size() > kAgentJobLimit) jobs.erase(jobs.begin());
}

void merge_agent_jobs(std::vector<AgentJob>& jobs, std::vector<AgentJob>&& incoming,
                      std::string_view server_time) {
  if (incoming.size() > kAgentJobLimit) incoming.resize(kAgentJobLimit);
  // The held jobs by id, the first of an id; a job without one matches none.
  std::unordered_map<std::int64_t, std::size_t> held_at;
  held_at.reserve(jobs.size());
  for (std::size_t h = 0; h < jobs.size(); ++h) {
    if (jobs[h].id) held_at.emplace(*jobs[h].id, h);
  }
  std::vector<bool> taken(jobs.size(), false);
  std::vector<AgentJob> merged;
  merged.reserve(incoming.size());
  for (AgentJob& job : incoming) {
    const auto found = job.id ? held_at.find(*job.id) : held_at.end();
    if (found == held_at.end()) {
      merged.push_back(std::move(job));
      continue;
    }
    const std::size_t h = found->second;
    // Marked even when the incoming version wins, or the held copy would be added a second time
    // below.
    taken[h] = true;
    // Copied, not moved: the answer may carry the job twice.
    merged.push_back(is_newer_job(jobs[h], job) ? jobs[h] : std::move(job));
  }
  // With an unreadable server_time no held job can be shown to be later, so only the answer's jobs
  // remain.
  if (const auto now = job_time(server_time)) {
    for (std::size_t h = 0; h < jobs.size(); ++h) {
      if (taken[h]) continue;
      const auto updated = job_time(jobs[h].updated_at);
      // For an answer stamped 10:00:05, a left-out job updated at 10:00:07 is kept and one updated
      // at 10:00:03 is dropped.
      if (updated && *updated > *now) merged.push_back(std::move(jobs[h]));
    }
  }
  sort_jobs_by_id(merged);
  if (merged.size() > kAgentJobLimit) {
    merged.erase(merged.begin(),
                 merged.begin() + static_cast<std::ptrdiff_t>(merged.size() - kAgentJobLimit));
  }
  jobs = std::move(merged);
}

std::pair<std::size_t, std::size_t> agent_job_counts(const std::vector<AgentJob>& jobs) {
  std::size_t active = 0;
  std::size_t failed = 0;
  for (const AgentJob& job : jobs) {
    const auto status = job.job_status();
    if (server::api::agent_job_active(status)) ++active;
    if (status == server::api::AgentJobStatus::failed) ++failed;
  }
  return {active, failed};
}

const AgentJob* find_agent_job(const std::vector<AgentJob>& jobs, std::int64_t id) {
  for (const AgentJob& job : jobs) {
    // A job without an id matches nothing here, not even 0, although sorting treats it as 0.
    if (job.id == id) return &job;
  }
  return nullptr;
}

}  // namespace tallyport::gui
