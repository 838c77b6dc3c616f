#include "client/materials/slot_jobs.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/cpu.hpp"

namespace client::materials::prepare {

std::size_t material_workers() { return std::clamp<std::size_t>(platform::available_processors(), 1, 4); }

JobResult run_slot_jobs(std::size_t job_count, std::size_t workers,
                        const std::function<JobResult(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    // One cell per job, written only by the worker that ran it.
    std::vector<std::optional<JobResult>> results(job_count);
    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= job_count) return;
            results[i] = job(i);
        }
    };
    std::vector<std::thread> threads;
    const std::size_t n = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(job_count, 1));
    for (std::size_t t = 0; t < n; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error& e) {
            // A thread or memory limit refused it: the step stops, the workers started take no
            // further job and are joined before the error goes back.
            next.store(job_count);
            for (auto& started : threads) started.join();
            return std::unexpected(fmt::format("material worker {} of {} cannot start: {}", t + 1, n, e.what()));
        }
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        if (!r) {
            std::fprintf(stderr, "every index ran\n");
            std::abort();
        }
        if (!*r) return *r;
    }
    return {};
}

}  // namespace client::materials::prepare
