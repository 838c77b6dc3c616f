#include "server/world/chunk_tasks.hpp"

#include <algorithm>
#include <optional>

#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"

namespace server::world {

namespace {

// Whether a load that makes the column's plan is still running, so a layer started now would
// only wait for it.
bool plan_in_progress(const World& world, std::uint64_t column) {
    const auto users = world.column_users.find(column);
    if (users == world.column_users.end() || !users->second.planning || users->second.context == nullptr) {
        return false;
    }
    return !users->second.context->settled.load(std::memory_order_acquire);
}

}  // namespace

void spawn_chunk_tasks(World& world, engine::TaskPool& pool) {
    world.pending_peak = std::max(world.pending_peak, world.pending_requests.size());
    const bool plans = voxel_core::worldgen::is_plan_kind(world.generator_kind);
    // Layers whose column plan is made go first, in the order they were popped, then the queue.
    std::vector<QueuedRequest> released;
    // A column's held layers sit side by side, so its plan is looked up once for the run.
    std::optional<std::uint64_t> last_column;
    bool last_in_progress = false;
    std::erase_if(world.held_for_plan, [&](const QueuedRequest& q) {
        const std::uint64_t column = voxel_core::world::column_key(ColumnPos{q.pos.x, q.pos.z});
        if (column != last_column) {
            last_column = column;
            last_in_progress = plan_in_progress(world, column);
        }
        if (last_in_progress) return false;
        released.push_back(q);
        return true;
    });
    std::size_t next_released = 0;
    while (world.load_tasks.size() < MAX_LOAD_TASKS) {
        const std::optional<QueuedRequest> next =
            next_released < released.size() ? std::optional(released[next_released++]) : world.pop_request();
        if (!next) {
            break;
        }
        auto pending = world.pending_requests.find(next->pos);
        // Withdrawn, or queued again after its load had started.
        if (pending == world.pending_requests.end() || pending->second.started) {
            continue;
        }
        const ChunkPos p = next->pos;
        const std::uint64_t column = voxel_core::world::column_key(ColumnPos{p.x, p.z});
        // The first load of a column makes its plan (about a quarter of the column's work); the
        // other layers wait here rather than on a worker.
        if (plans && plan_in_progress(world, column)) {
            world.held_for_plan.push_back(*next);
            continue;
        }
        pending->second.started = true;
        LoadInput input{world.seed, world.generator_kind, p, false, nullptr};
        input.want_column = !world.heights.contains(column) && !world.columns_awaiting_data.contains(column);
        if (input.want_column) {
            world.columns_awaiting_data.insert(column);
        }
        voxel_core::worldgen::SharedPlanCell plans_cell;
        if (auto users = world.column_users.find(column); users != world.column_users.end()) {
            input.context = users->second.context;
            if (plans && input.context && !input.context->settled.load(std::memory_order_acquire)) {
                users->second.planning = true;
                plans_cell = input.context;
            }
        }
        world.load_tasks.push_back(
            {p, pool.spawn([loader = world.loader, input = std::move(input)] { return loader->load(input); }),
             std::move(plans_cell)});
    }
    // What was released but not started keeps its place ahead of the layers still held.
    world.held_for_plan.insert(world.held_for_plan.begin(), released.begin() + static_cast<std::ptrdiff_t>(next_released),
                               released.end());
}

void poll_chunk_tasks(World& world, bool samples) {
    std::vector<RunningLoad> running = std::move(world.load_tasks);
    world.load_tasks.clear();
    for (RunningLoad& load : running) {
        if (world.apply_chunk_load(load.pos, load.task, samples)) {
            world.load_tasks.push_back(std::move(load));
            continue;
        }
        // Done: a load read from disk makes no plan, so the column's next load may.
        if (load.plans) {
            const auto users = world.column_users.find(voxel_core::world::column_key(ColumnPos{load.pos.x, load.pos.z}));
            if (users != world.column_users.end() && users->second.context == load.plans) users->second.planning = false;
        }
    }
}

void chunk_tasks_spawn(engine::World& world) {
    spawn_chunk_tasks(world.resource_mut<World>(), world.resource_mut<engine::TaskPools>().async_compute);
}

void chunk_tasks_poll(engine::World& world) {
    // Timing samples are kept only for runs that report them.
    const auto* bounded = world.get_resource<runtime::BoundedTimings>();
    const std::int64_t started = platform::monotonic_ns();
    poll_chunk_tasks(world.resource_mut<World>(), bounded != nullptr && !bounded->value);
    runtime::record_span_since(world, runtime::Span::ChunkPoll, started);
}

}  // namespace server::world
