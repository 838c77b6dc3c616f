// The surface tile upkeep of the fluid prepare pass over a calm world: 1000 fluid chunks in 125
// chunk columns, 100 of them settled ponds whose tiles sleep.
#include <memory>

#include <benchmark/benchmark.h>

#include "server/fluids/surface/upkeep.hpp"

namespace {

namespace sf = server::fluids;
namespace vf = voxel_core::fluid;
namespace vs = voxel_core::fluid::surface;
using voxel_core::worldgen::WorldgenKind;

void BM_FluidsTileUpkeepCalm(benchmark::State& state) {
    server::world::World world(1, WorldgenKind::Flat, std::make_shared<server::world::WorldgenColumns>());
    sf::FluidSim fluid;
    voxel_core::worldgen::WaterTable river;
    river.kind.fill(static_cast<std::uint8_t>(voxel_core::worldgen::WaterKind::River));
    river.level.fill(1);
    vf::RowWords floor{};
    // All 32 bits of 32 row words are set, making the whole 32 x 32 bottom layer solid.
    for (std::uint32_t r = 0; r < 32; ++r) floor[r] = ~0u;  // y = 0
    for (std::int32_t i = 0; i < 125; ++i) {
        // Columns lie in a 25 by 5 grid, so i = 26 is column (1, 1).
        const std::int32_t x = i % 25;
        const std::int32_t z = i / 25;
        for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
            fluid.cells.insert_chunk({x, y, z}, y == 0 ? vf::SolidMask::bits(floor) : vf::SolidMask::empty());
        }
        // The last 25 columns stay dry: they have fluid chunks but no pond to claim.
        if (i >= 100) continue;
        world.column_data(x, z, voxel_core::worldgen::ColumnHeights{}, river);
        // Covers the layer just above the floor; c = 33 gives offset (1, 1), since the low five
        // bits are x and the rest z.
        for (std::int32_t c = 0; c < 1024; ++c) fluid.cells.set_mass_at({x * 32 + (c & 31), 1, z * 32 + (c >> 5)}, 2000);
    }
    const std::vector<std::uint32_t> labels{0};
    const sf::RegionView regions{false, 0, labels};
    const sf::SimLevelOf level_of = [](voxel_core::ChunkPos) { return sf::SimLevel{}; };
    // Claim everything, then let the tiles sleep and settle.
    const sf::UpkeepView upkeep{fluid.upkeep, fluid.cells, fluid.tiles, fluid.surface, fluid.generated_chunks,
                                fluid.openings.own_column_requests};
    // These 1,064 untimed rounds bring the tiles to rest. Clearing the awake and active flags and
    // the changed keys by hand takes the place of a solver that finds nothing moving.
    for (int t = 0; t < 40 * 25 + 64; ++t) {
        sf::tile_upkeep(upkeep, world, regions, level_of);
        for (auto& s : fluid.tiles.steps) s.awake = 0;
        for (auto& j : fluid.tiles.jobs) j.active = 0;
        fluid.cells.changed_keys.clear();
    }
    // Without a tile for each of the 100 ponds the timing would not describe the calm world.
    // Skipping here also keeps the timed loop from running.
    if (fluid.tiles.tiles.size() != 100) state.SkipWithError("the ponds were not all claimed");
    for (auto _ : state) sf::tile_upkeep(upkeep, world, regions, level_of);
}
BENCHMARK(BM_FluidsTileUpkeepCalm)->Unit(benchmark::kMicrosecond);

}  // namespace
