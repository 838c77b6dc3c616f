/*
 * Writes the river network into the level's water sections and rebuilds it from them when a world
 * opens. For a save, a snapshot of the network state and the due ticks of queued table jobs become
 * the sections. For a restore, the parsed sections go to the network build, which calls back
 * through a host object for the seed, the held chunks, the tables and the job queue. Closures and
 * ghost registrations come after the build, because they work on the network it leaves.
 */
#include "server/fluids/reaches/reach_persist.hpp"

#include <algorithm>
#include <chrono>

#include "engine/log.hpp"
#include "server/fluids/reaches/ghost_registrations.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/persistence/reach_sections.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/hydro.hpp"
#include "voxel_core/worldgen/reach.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;

constexpr const char* TARGET = "server::fluids";

// Answers the network build from the fluid simulation and the world. It keeps references and a
// bare pool pointer, so it must not outlive them; restore_level_reaches holds it on the stack for
// one build.
class FluidReachRestore final : public vf::ReachRestoreHost {
public:
    FluidReachRestore(FluidSim& fluid, const world::World& world, engine::TaskPool* pool)
        : fluid_(fluid), world_(world), pool_(pool) {}

    std::uint64_t seed() const override { return world_.seed; }
    wg::WorldgenKind kind() const override { return world_.generator_kind; }
    std::uint64_t current_tick() const override { return fluid_.tick; }

    // Generates the reach table of each chunk column the cells hold and links its pieces to that
    // column. A column without a table adds no link.
    std::set<vf::ReachLink> held_links() const override {
        // Chunks stacked at one x and z share a single entry, so their column's table is generated
        // once.
        std::set<std::pair<std::int32_t, std::int32_t>> columns;
        for (const auto& [key, chunk] : fluid_.cells.chunks) columns.insert({key.x, key.z});
        std::set<vf::ReachLink> links;
        for (const auto& [cx, cz] : columns) {
            const auto table = wg::reach_table(world_.seed, world_.generator_kind, cx, cz);
            if (!table) continue;
            for (const wg::ReachId& id : table->pieces) links.insert({id, cx, cz});
        }
        return links;
    }

    // A held chunk's water is already in its cells: they came with the chunk.
    void materialise(const wg::ReachId&) override {}

    std::map<wg::ReachId, vf::ReachTable> build_tables(const std::vector<wg::ReachId>& keys) override {
        const std::uint64_t seed = world_.seed;
        const wg::WorldgenKind kind = world_.generator_kind;
        return world_open_tables(fluid_.rivers.table_stats, pool_, keys, [seed, kind](std::span<const wg::ReachId> batch) {
            return reach_tables_load_task(seed, kind, batch);
        });
    }

    // A restored stage is registered like a moved one, so that the world's map, the chunks of
    // the reach and its clients show it before it moves again.
    void stage_set(const wg::ReachId& key, std::uint8_t stage) override {
        fluid_.reaches.registrations.push_back({key, stage});
    }

    // The first tick becomes the jobs' enqueued tick, from which waits are measured; the second is
    // the tick they fall due.
    void queue_table_jobs(const std::vector<wg::ReachId>& keys, std::uint64_t not_before, std::uint64_t due) override {
        reach_tables_request(fluid_.table_jobs, world_.seed, world_.generator_kind, keys, not_before, due);
    }

    std::uint64_t pieces_built() const override { return fluid_.rivers.table_stats.tables; }
    double piece_us_sum() const override { return fluid_.rivers.table_stats.table_us_total; }
    float table_us_max() const override { return fluid_.rivers.table_stats.table_us_max; }
    float batch_us_max() const override { return fluid_.rivers.table_stats.batch_us_max; }

private:
    FluidSim& fluid_;
    const world::World& world_;
    engine::TaskPool* pool_;
};

}  // namespace

std::map<ReachKey, vf::ReachTable> world_open_tables(ReachTableStats& stats, engine::TaskPool* pool,
                                                    std::span<const ReachKey> keys, const PieceTableBuilder& build) {
    auto built = build_reach_tables(stats, pool, keys, build);
    if (built) return std::move(*built);
    engine::log::error(TARGET, "level.json: reach tables of {} records failed ({}); asked for again", keys.size(),
                       built.error().message);
    std::map<ReachKey, vf::ReachTable> out;
    // The retry goes batch by batch without the pool, so a failure costs only its own batch: with
    // 40 keys split 16, 16 and 8, a failed second batch leaves the other 24 keys unaffected.
    for (std::size_t at = 0; at < keys.size(); at += REACH_TABLE_BATCH) {
        const auto batch = keys.subspan(at, std::min(REACH_TABLE_BATCH, keys.size() - at));
        auto again = build_reach_tables(stats, nullptr, batch, build);
        if (!again) {
            engine::log::error(TARGET, "level.json: reach tables of {} records failed again ({})", batch.size(),
                               again.error().message);
            continue;
        }
        for (auto& [key, table] : *again) out.insert_or_assign(key, std::move(table));
    }
    return out;
}

void fill_level_reaches(const ReachWorld& reaches, const TableJobs& jobs, std::uint64_t tick,
                        persistence::LevelValues& values) {
    // The due ticks are read from the queue as it stands now; a key with no queued job has no
    // entry.
    const vf::LevelReachState state = vf::reach_save_snapshot(reaches.state, tick, reach_jobs_due(jobs));
    values.water = persistence::write_reach_sections(state);
}

void restore_level_reaches(FluidSim& fluid, world::World& world, const persistence::LevelValues& stored,
                           engine::TaskPool* pool) {
    auto sections = persistence::read_reach_sections(stored.water);
    if (!sections) {
        // The same read refused level.json when the world opened; reaching here is a fault.
        engine::log::error(TARGET, "reach sections: {}", sections.error().message);
        // The fluid state has not been touched at this point, so the network stays as it was
        // before the call.
        return;
    }
    FluidReachRestore host(fluid, world, pool);
    // The build logs its own lines.
    ReachWorld& reaches = fluid.reaches;
    (void)vf::reach_network_build(reaches.state, host, std::move(*sections));
    // This loop needs the finished build: it walks the keys left in the network and updates each
    // closure from the state's reach links.
    for (const ReachKey& key : reaches.state.net.keys) {
        const ClosureResult c =
            reach_closure_update(reaches.closure, reaches.state.reach_links, world.seed, world.generator_kind, key, false, {});
        // Counts the updates that reported a change, not the keys visited.
        reaches.closures += c.changed ? 1 : 0;
    }
    // Chunks loaded from now on take the restored stages from the world's map.
    ghost_chunk_registrations(
        RegistrationView{fluid.reaches, fluid.rivers, fluid.bodies, fluid.surface, fluid.cells, fluid.tiles}, world);
}

}  // namespace server::fluids
