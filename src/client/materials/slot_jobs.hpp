#pragma once
// The worker pattern of the material preparation: numbered jobs taken from
// one atomic counter by a few short-lived threads, joined before returning.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace client::materials::prepare {

using JobResult = std::expected<void, std::string>;

// Available processors clamped to 1..4: the preparation never takes more.
std::size_t material_workers();

// Runs job(0) .. job(job_count - 1) on `workers` threads (at least one); every
// job runs exactly once, and the failure of the lowest-numbered failing job is
// returned after the join, so the outcome never depends on the worker count.
// A worker the system refuses to start is the failure, after the join of those
// that started.
JobResult run_slot_jobs(std::size_t job_count, std::size_t workers,
                        const std::function<JobResult(std::size_t)>& job);

}  // namespace client::materials::prepare
