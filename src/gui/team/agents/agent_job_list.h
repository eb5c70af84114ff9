#pragma once

// The agent jobs of the open room as the live feed holds them: how two versions of one job are
// ordered, how a single job (a chat send's, a cancel's or a retry's) and a sync answer's jobs
// join the held ones, and what the views count and look up in them.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "server/api/live_answers.h"

namespace tallyport::gui {

inline constexpr std::size_t kAgentJobLimit = 150;

// Whether the held version of a job stays against an incoming version of the same job: the
// higher attempt wins; with equal attempts the strictly later `updated_at`, an unreadable held
// time losing and an unreadable incoming time losing to a readable held one.
bool is_newer_job(const server::api::AgentJob& held, const server::api::AgentJob& incoming);

// Inserts or replaces one job (ignored without an integer id) in the room's job list, keeping
// it in id order and at most 150 long.
void upsert_agent_job(std::vector<server::api::AgentJob>& jobs, server::api::AgentJob record);

// Merges the jobs of a sync answer (its first 150) into the held jobs: the incoming jobs (a
// held version kept where it is newer), then the held jobs the answer left out that changed
// after its `server_time`; sorted by id (a job without one as 0), the 150 highest kept.
void merge_agent_jobs(std::vector<server::api::AgentJob>& jobs,
                      std::vector<server::api::AgentJob>&& incoming, std::string_view server_time);

// How many jobs are queued or running, and how many failed.
std::pair<std::size_t, std::size_t> agent_job_counts(
    const std::vector<server::api::AgentJob>& jobs);

// The job with this id, or null.
const server::api::AgentJob* find_agent_job(const std::vector<server::api::AgentJob>& jobs,
                                            std::int64_t id);

}  // namespace tallyport::gui
