#pragma once
// Per-chunk light jobs off the main thread: a first-in first-out queue of
// chunk positions without repeats, batches of jobs run as tasks, a bound on
// the batch tasks in flight, a budget of chunks taken a frame, and scratch
// memory reused from task to task. The owner decides what each chunk taken
// from the queue needs; the pool holds no policy of its own.
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "voxel_core/chunk.hpp"

namespace client::light {

using voxel_core::ChunkPos;
using ChunkSet = std::unordered_set<ChunkPos, voxel_core::ChunkPosHash>;

inline constexpr std::size_t JOB_BATCH_SIZE = 32;
inline constexpr std::size_t JOB_MAX_TASKS = 2;
inline constexpr std::size_t JOB_PASS_BUDGET = 256;

// The app's async compute pool, or none (the jobs then run inline).
inline engine::TaskPool* async_compute_pool(engine::World& w) {
    auto* pools = w.get_resource_mut<engine::TaskPools>();
    return pools ? &pools->async_compute : nullptr;
}

enum class JobChoice : std::uint8_t { Drop, Defer, Settle, Submit };

template <class Payload>
struct JobDecision {
    JobChoice choice = JobChoice::Drop;
    std::optional<Payload> payload;  // Submit only

    static JobDecision drop() { return {JobChoice::Drop, std::nullopt}; }
    static JobDecision defer() { return {JobChoice::Defer, std::nullopt}; }
    static JobDecision settle() { return {JobChoice::Settle, std::nullopt}; }
    static JobDecision submit(Payload p) { return {JobChoice::Submit, std::move(p)}; }
};

template <class Payload, class Result, class Scratch>
class JobPool {
public:
    // A plain function: the job shares nothing with the main thread but its payload and scratch.
    using JobFn = Result (*)(ChunkPos, Payload, Scratch&);
    using Batch = std::vector<std::pair<ChunkPos, Payload>>;
    struct Output {
        std::vector<std::pair<ChunkPos, Result>> results;
        std::unique_ptr<Scratch> scratch;
    };

    // Without a task pool the batches run inline when spawned (tests) and are collected as finished.
    JobPool(JobFn fn, engine::TaskPool* pool) : job_fn_(fn), pool_(pool) {}

    bool enqueue(ChunkPos p) {
        if (!queued_.insert(p).second) return false;
        queue_.push_back(p);
        return true;
    }

    // Hands every finished batch's results to handler(pos, result), in item order; never waits.
    template <class Handler>
    void collect(Handler&& handler) {
        std::size_t i = 0;
        while (i < tasks_.size()) {
            std::optional<Output> out = take_if_finished(tasks_[i]);
            if (!out) {
                ++i;
                continue;
            }
            if (i + 1 != tasks_.size()) tasks_[i] = std::move(tasks_.back());
            tasks_.pop_back();
            spare_.push_back(std::move(out->scratch));
            for (auto& [pos, result] : out->results) {
                in_flight_.erase(pos);
                handler(pos, std::move(result));
            }
        }
    }

    // One pass over the front of the queue: decide(pos, in_flight) → JobDecision<Payload>.
    template <class Decide>
    void dispatch(Decide&& decide) {
        const std::size_t budget = std::min(queue_.size(), JOB_PASS_BUDGET);
        Batch batch;
        for (std::size_t taken = 0; taken < budget && tasks_.size() < JOB_MAX_TASKS; ++taken) {
            const ChunkPos p = queue_.front();
            queue_.pop_front();
            JobDecision<Payload> d = decide(p, in_flight_.contains(p));
            switch (d.choice) {
                case JobChoice::Drop:
                case JobChoice::Settle: queued_.erase(p); break;
                case JobChoice::Defer: queue_.push_back(p); break;
                case JobChoice::Submit:
                    queued_.erase(p);
                    in_flight_.insert(p);
                    batch.emplace_back(p, std::move(*d.payload));
                    if (batch.size() == JOB_BATCH_SIZE) spawn_batch(std::exchange(batch, {}));
                    break;
            }
        }
        if (!batch.empty()) spawn_batch(std::move(batch));
    }

    std::deque<ChunkPos>& queue() { return queue_; }
    const std::deque<ChunkPos>& queue() const { return queue_; }
    const ChunkSet& queued() const { return queued_; }
    const ChunkSet& in_flight() const { return in_flight_; }
    std::size_t tasks() const { return tasks_.size(); }
    std::size_t spare() const { return spare_.size(); }

    // A new empty pool with the same job and executor. Assigned over this one, it abandons the
    // running tasks: a task not yet started is cancelled, a started one finishes unread.
    JobPool fresh() const { return JobPool(job_fn_, pool_); }

private:
    struct Running {
        engine::Task<Output> task;
        std::optional<Output> done;  // inline batches
    };

    static std::optional<Output> take_if_finished(Running& r) {
        if (r.done) return std::exchange(r.done, std::nullopt);
        return r.task.poll();
    }

    void spawn_batch(Batch batch) {
        std::unique_ptr<Scratch> scratch;
        if (!spare_.empty()) {
            scratch = std::move(spare_.back());
            spare_.pop_back();
        } else {
            scratch = std::make_unique<Scratch>();
        }
        auto run = [fn = job_fn_, batch = std::move(batch), scratch = std::move(scratch)]() mutable {
            Output out;
            out.results.reserve(batch.size());
            for (auto& [pos, payload] : batch) out.results.emplace_back(pos, fn(pos, std::move(payload), *scratch));
            out.scratch = std::move(scratch);
            return out;
        };
        Running r;
        if (pool_ == nullptr) {
            r.done = run();
        } else {
            r.task = pool_->spawn(std::move(run));
        }
        tasks_.push_back(std::move(r));
    }

    JobFn job_fn_;
    engine::TaskPool* pool_;
    std::deque<ChunkPos> queue_;
    std::vector<Running> tasks_;
    std::vector<std::unique_ptr<Scratch>> spare_;
    ChunkSet queued_;
    ChunkSet in_flight_;
};

}  // namespace client::light
