/*
 * Carries the reach network's state between a fluid world and the stored level values. Saving
 * takes a snapshot of the network together with the due times of its outstanding table jobs and
 * writes it as sections. Restoring reads those sections and hands them to the network build, which
 * asks a host object for the seed, tick, held links and volume tables, and queues later table work
 * through it. Once the network is built, the closure of each of its keys is updated, so the build
 * has to come first.
 */
#include "server/fluids/reach_persist.hpp"

#include <algorithm>
#include <chrono>

#include "engine/log.hpp"
#include "server/persistence/reach_sections.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/hydro.hpp"
#include "voxel_core/worldgen/reach.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;

constexpr const char* TARGET = "server::fluids";

// The minimum is taken on the unsigned value, before the cast, so an amount over the limit comes
// out as the limit.
std::int64_t bounded(std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, vf::STORED_AMOUNT_LIMIT)); }

// Holds references to both worlds and must not outlive them. Its counters start at zero with each
// restore.
class FluidReachRestore final : public vf::ReachRestoreHost {
public:
    FluidReachRestore(FluidWorld& fluid, const world::World& world) : fluid_(fluid), world_(world) {}

    std::uint64_t seed() const override { return world_.seed; }
    wg::WorldgenKind kind() const override { return world_.generator_kind; }
    std::uint64_t current_tick() const override { return fluid_.tick; }

    std::set<vf::ReachLink> held_links() const override {
        // Chunks stacked in one column share x and z, so the set has each column's reach table
        // looked up once.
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
        std::map<wg::ReachId, vf::ReachTable> out;
        // Keys are worked off in slices, the last one cut at the end of the list: 10 keys in
        // batches of 4 would give 0 to 4, 4 to 8 and 8 to 10. The batch size must not be zero, or
        // the loop would not advance.
        for (std::size_t at = 0; at < keys.size(); at += REACH_TABLE_BATCH) {
            const auto started = std::chrono::steady_clock::now();
            const std::vector<wg::ReachId> batch(keys.begin() + static_cast<std::ptrdiff_t>(at),
                                                 keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), at + REACH_TABLE_BATCH)));
            for (wg::ReachVolume& v : wg::reach_volume_tables(world_.seed, world_.generator_kind, batch)) {
                vf::ReachTable t;
                std::vector<std::int64_t> stages;
                for (const std::uint64_t s : v.totals) stages.push_back(bounded(s));
                t.stage_table = std::move(stages);
                for (const wg::ReachVolumeColumn& c : v.columns) {
                    vf::ReachColumn col{c.cx, c.cz, {}};
                    for (const std::uint64_t s : c.curve) col.profile.push_back(bounded(s));
                    t.columns.push_back(std::move(col));
                }
                ++pieces_;
                piece_us_ += v.micros;
                table_us_max_ = std::max(table_us_max_, v.micros);
                out.insert_or_assign(v.reach, std::move(t));
            }
            // This time covers building the volumes and converting them, whereas the per-table
            // maximum uses the time reported with each volume.
            batch_us_max_ = std::max(batch_us_max_, std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - started).count());
        }
        return out;
    }

    // Stages are carried by the records themselves; nothing outside the network shows them yet.
    void stage_set(const wg::ReachId&, std::uint8_t) override {}

    // The jobs go to the same ReachWorld whose state the restore is building.
    void queue_table_jobs(const std::vector<wg::ReachId>& keys, std::uint64_t not_before, std::uint64_t due) override {
        reach_tables_request(fluid_.reaches, keys, not_before, due);
    }

    std::uint64_t pieces_built() const override { return pieces_; }
    double piece_us_sum() const override { return piece_us_; }
    float table_us_max() const override { return table_us_max_; }
    float batch_us_max() const override { return batch_us_max_; }

private:
    FluidWorld& fluid_;
    const world::World& world_;
    std::uint64_t pieces_ = 0;
    double piece_us_ = 0;
    float table_us_max_ = 0;
    float batch_us_max_ = 0;
};

}  // namespace

std::map<ReachKey, std::uint64_t> reach_jobs_due(const ReachWorld& reaches) {
    std::map<ReachKey, std::uint64_t> due;
    for (const ReachTableJob& j : reaches.table_jobs) {
        // A key listed in several jobs keeps the value of the first in list order: dues of 40 and
        // then 25 give 40.
        for (const ReachKey& k : j.keys) due.try_emplace(k, j.due);
    }
    return due;
}

void fill_level_reaches(const FluidWorld& fluid, persistence::LevelValues& values) {
    const vf::LevelReachState state =
        vf::reach_save_snapshot(fluid.reaches.state, fluid.tick, reach_jobs_due(fluid.reaches));
    values.water = persistence::write_reach_sections(state);
}

void restore_level_reaches(FluidWorld& fluid, const world::World& world, const persistence::LevelValues& stored) {
    auto sections = persistence::read_reach_sections(stored.water);
    // Returning here leaves the fluid world's reaches as they were.
    if (!sections) {
        // The same read refused level.json when the world opened; reaching here is a fault.
        engine::log::error(TARGET, "reach sections: {}", sections.error().message);
        return;
    }
    FluidReachRestore host(fluid, world);
    // The build logs its own lines.
    ReachWorld& reaches = fluid.reaches;
    (void)vf::reach_network_build(reaches.state, host, std::move(*sections));
    for (const ReachKey& key : reaches.state.net.keys) {
        const ClosureResult c =
            reach_closure_update(reaches.closure, reaches.state.reach_links, world.seed, world.generator_kind, key, false, {});
        // Counts just the updates that changed a closure, not every key visited.
        reaches.closures += c.changed ? 1 : 0;
    }
}

}  // namespace server::fluids
