#pragma once
// Runs numbered jobs on a few threads; results land by job number, so the
// order in which jobs finish never shows in the output.
#include <cstddef>
#include <functional>

#include "base/error.hpp"

namespace tools::asset_gen {

// Runs job(0) .. job(count - 1) on `workers` threads (at least one) and joins
// them. The error of the lowest failed job number is returned.
base::Status run_jobs(std::size_t count, std::size_t workers,
                      const std::function<base::Status(std::size_t)>& job);

}  // namespace tools::asset_gen
