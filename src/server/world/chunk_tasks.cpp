#include "server/world/chunk_tasks.hpp"

#include <algorithm>
#include <chrono>

#include "server/runtime/runner.hpp"

namespace server::world {

void spawn_chunk_tasks(World& world, engine::TaskPool& pool) {
    world.pending_peak = std::max(world.pending_peak, world.pending_requests.size());
    while (world.load_tasks.size() < MAX_LOAD_TASKS) {
        const std::optional<QueuedRequest> next = world.pop_request();
        if (!next) {
            return;
        }
        auto pending = world.pending_requests.find(next->pos);
        // Withdrawn, or queued again after its load had started.
        if (pending == world.pending_requests.end() || pending->second.started) {
            continue;
        }
        pending->second.started = true;
        const ChunkPos p = next->pos;
        const std::uint64_t column = voxel_core::world::column_key(ColumnPos{p.x, p.z});
        LoadInput input{world.seed, world.generator_kind, p, false, nullptr};
        input.want_column = !world.heights.contains(column) && !world.columns_awaiting_data.contains(column);
        if (input.want_column) {
            world.columns_awaiting_data.insert(column);
        }
        if (auto users = world.column_users.find(column); users != world.column_users.end()) {
            input.context = users->second.context;
        }
        world.load_tasks.push_back(
            {p, pool.spawn([loader = world.loader, input = std::move(input)] { return loader->load(input); })});
    }
}

void poll_chunk_tasks(World& world, bool samples) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<RunningLoad> running = std::move(world.load_tasks);
    world.load_tasks.clear();
    for (RunningLoad& load : running) {
        if (world.apply_chunk_load(load.pos, load.task, samples)) {
            world.load_tasks.push_back(std::move(load));
        }
    }
    if (samples) {
        world.load_stats.poll_ms.push_back(
            std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
}

void chunk_tasks_spawn(engine::World& world) {
    spawn_chunk_tasks(world.resource_mut<World>(), world.resource_mut<engine::TaskPools>().async_compute);
}

void chunk_tasks_poll(engine::World& world) {
    // Timing samples are kept only for runs that report them.
    const auto* bounded = world.get_resource<runtime::BoundedTimings>();
    poll_chunk_tasks(world.resource_mut<World>(), bounded != nullptr && !bounded->value);
}

}  // namespace server::world
