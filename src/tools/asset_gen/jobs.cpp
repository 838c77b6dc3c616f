/*
 * Worker threads draw job numbers from one atomic counter until it passes the count, and the
 * calling thread works along with them. Each job writes only its own error slot, so the slots need
 * no lock and are read after the joins. A failure does not stop the remaining jobs.
 */
#include "tools/asset_gen/jobs.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace tools::asset_gen {

base::Status run_jobs(std::size_t count, std::size_t workers,
                      const std::function<base::Status(std::size_t)>& job) {
    std::vector<std::optional<base::Error>> errors(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            base::Status s = job(i);
            if (!s) errors[i] = s.error();
        }
    };
    // No more threads than jobs, and at least one: 8 workers for 3 jobs give 3, counting the
    // caller.
    const std::size_t n = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(count, 1));
    std::vector<std::thread> threads;
    threads.reserve(n - 1);
    for (std::size_t t = 1; t < n; ++t) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    for (auto& e : errors) {
        if (e) return std::unexpected(*e);
    }
    return {};
}

}  // namespace tools::asset_gen
