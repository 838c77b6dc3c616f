/*
 * Carries the sea base, the lakes and the lake net between the running fluid state and the level
 * values of a save. On saving, the source set up by add_level_water looks up the fluid simulation
 * and has fill_level_water copy its accounts out. On opening, restore_level_water turns the saved
 * pairs into records, and world::restore_saved_lakes works through them with FluidLakeModel, which
 * rebuilds a lake's shape and volume tables from the generator and registers it. Level changes
 * queued by that registration are applied last, so the restore has to finish before
 * apply_lake_level_changes runs.
 */
#include "server/fluids/bodies/lake_persist.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <limits>

#include "engine/app.hpp"
#include "engine/tasks.hpp"
#include "server/fluids/bodies/lake_water.hpp"
#include "server/fluids/reaches/reach_persist.hpp"
#include "server/persistence/level_persistence.hpp"
#include "server/persistence/world_open.hpp"
#include "server/world/columns.hpp"
#include "server/world/saved_lakes.hpp"
#include "voxel_core/fluid/lakes.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;

// The box spans the radius on both horizontal axes, and reaches from one block below the deepest
// point up to the rim. With rim 70 and depth 5 it runs from y 64 to y 70; with centre_x 100 and
// radius 8, from x 92 to x 108.
world::LakeBasin basin_of(const vf::LakeShape& s) {
    const std::int32_t lo_y = static_cast<std::int32_t>(s.rim) - s.depth - 1;
    return {{{s.centre_x - s.radius, lo_y, s.centre_z - s.radius}, {s.centre_x + s.radius, s.rim, s.centre_z + s.radius}}};
}

// The saved record's first value is the lake's signed mass, its second the level index.
std::int64_t saved_level_index(std::uint64_t b) {
    // Without the clamp, an index above the signed maximum would turn negative in the cast.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(b, std::numeric_limits<std::int64_t>::max()));
}

// The lakes of the fluid world as the world-open restore installs them.
class FluidLakeModel final : public world::LakeModel {
public:
    FluidLakeModel(WaterBodies& bodies, const voxel_core::fluid::FluidWorld& cells, const world::World& world)
        : bodies_(bodies), cells_(cells), world_(world) {}

    // An empty result means the generator places no lake for this key, so there is no basin to
    // restore into.
    std::optional<world::LakeBasin> reservoir_pond_shape(std::uint64_t seed, wg::WorldgenKind kind,
                                                         world::LakeKey key) override {
        const auto shape = vf::reservoir_pond_shape(seed, kind, key.x, key.z);
        if (!shape) return std::nullopt;
        return basin_of(*shape);
    }

    // Recomputes the shape from the world's own seed and generator kind instead of using the basin
    // passed in, which lacks the centre, radius and depth. The key must already be in
    // state.restored, since at() throws otherwise.
    void install(world::LakeState& state, world::LakeKey key, const world::LakeBasin&,
                 const std::vector<voxel_core::ChunkPos>& chunks) override {
        const auto shape = vf::reservoir_pond_shape(world_.seed, world_.generator_kind, key.x, key.z);
        vf::fluid_check(shape.has_value(), "a generated lake");
        const world::SavedLake& saved = state.restored.at(key);
        vf::LakeState& lakes = bodies_.lakes;
        // The mass travels as raw bits, so a lake in debt keeps its sign: -5 is held as 2^64 - 5
        // and comes back as -5. An earlier entry for the same lake is replaced.
        lakes.stored.insert_or_assign(wg::LakeId{key.x, key.z},
                                      vf::StoredLake{std::bit_cast<std::int64_t>(saved.a), saved_level_index(saved.b)});
        const auto started = std::chrono::steady_clock::now();
        const vf::GroundOf ground = [this](std::int32_t x, std::int32_t z) { return world_.cached_column_info(x, z); };
        std::vector<std::pair<ChunkPos, std::vector<std::int64_t>>> tables;
        for (const ChunkPos c : chunks) {
            std::vector<std::int64_t> t = vf::chunk_lake_volumes(*shape, c, ground);
            // Chunks in which the lake has no volume at any level are left out of the
            // registration.
            if (std::any_of(t.begin(), t.end(), [](std::int64_t v) { return v != 0; })) tables.emplace_back(c, std::move(t));
        }
        const float us = std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - started).count();
        vf::reservoir_register(lakes, *shape, std::move(tables), us,
                               [this](ChunkPos k) { return cells_.chunks.contains(k); });
    }

private:
    WaterBodies& bodies_;
    const voxel_core::fluid::FluidWorld& cells_;
    const world::World& world_;
};

}  // namespace

void fill_level_water(const WaterBodies& bodies, const voxel_core::fluid::FluidWorld& cells,
                      persistence::LevelValues& values) {
    // A held chunk whose cells hold no water leaves none in the save and comes back as generated
    // water, as one that leaves the world dry does: the lake pays for it then, so it counts
    // nothing for it now. Counted, the reopened lake would stand as if the chunk were full.
    const auto saved_dry = [&cells](ChunkPos k) {
        const vf::FluidChunk* c = cells.find_chunk(k);
        if (c == nullptr || c->store.is_compact()) return false;  // only wet chunks are compacted
        return std::all_of(c->store.dense.begin(), c->store.dense.end(), [](std::uint16_t m) { return m == 0; });
    };
    const WaterBodies& b = bodies;
    values.sea_base = b.sea_base;
    values.lakes.clear();
    // Saved lakes go in first, so that a registered lake with the same id overwrites its older
    // record in the next loop. A negative index is raised to 0, as -1 would otherwise be written
    // as 2^64 - 1.
    for (const auto& [id, stored] : b.lakes.stored) {
        values.lakes[id] = {stored.mass, static_cast<std::uint64_t>(std::max<std::int64_t>(stored.level_index, 0))};
    }
    for (const auto& [id, lake] : b.lakes.lakes) {
        const vf::StoredLake s = vf::lake_saved_state(lake, saved_dry);
        values.lakes[id] = {s.mass, static_cast<std::uint64_t>(s.level_index)};
    }
    values.lake_net = lake_net(b);
}

void restore_level_water(WaterBodies& bodies, const voxel_core::fluid::FluidWorld& cells, world::World& world,
                         const persistence::LevelValues& stored) {
    // No chunk is loaded yet: the account is compared once their saved cells are in.
    bodies.saved_sea_base = stored.sea_base;
    std::map<world::LakeKey, world::SavedLake> saved;
    for (const auto& [key, value] : stored.lakes) {
        // The inverse of the cast in install: the signed mass is put into an unsigned field bit
        // for bit.
        saved[world::LakeKey{key.first, key.second}] = {std::bit_cast<std::uint64_t>(value.first), value.second};
    }
    bodies.lake_net_account = stored.lake_net;
    world::LakeState state;
    // The model only borrows the bodies, cells and world, and is needed no longer than the restore
    // call below.
    FluidLakeModel model(bodies, cells, world);
    (void)world::restore_saved_lakes(state, model, world, std::move(saved));
    apply_lake_level_changes(bodies, world);
}

// Restoring needs both an opened world and the chunk world, while the save source is installed in
// either case, so a world that was not opened from a folder can be saved too.
void add_level_water(engine::App& app) {
    engine::World& w = app.world();
    const auto* opened = w.get_resource<persistence::OpenedWorld>();
    auto* chunks = w.get_resource_mut<world::World>();
    if (opened != nullptr && chunks != nullptr) {
        FluidSim& fluid = w.resource_mut<FluidSim>();
        restore_level_water(fluid.bodies, fluid.cells, *chunks, opened->water);
    }
    if (opened != nullptr && chunks != nullptr) {
        auto* pools = w.get_resource_mut<engine::TaskPools>();
        restore_level_reaches(w.resource_mut<FluidSim>(), *chunks, opened->water, pools == nullptr ? nullptr : &pools->compute);
    }
    // The source captures nothing and finds the simulation anew at each save; when there is none,
    // the level values stay as they were.
    app.insert_resource(persistence::LevelWaterSource{[](const engine::World& world, persistence::LevelValues& values) {
        if (const auto* fluid = world.get_resource<FluidSim>()) fill_level_water(fluid->bodies, fluid->cells, values);
        if (const auto* fluid = world.get_resource<FluidSim>()) {
            fill_level_reaches(fluid->reaches, fluid->table_jobs, fluid->tick, values);
        }
    }});
}

}  // namespace server::fluids
