// The whole fluid prepare pass over a calm world: 1000 fluid chunks in 125 chunk columns, 100 of
// them settled ponds whose tiles sleep, every chunk loaded and every face linked. Beside it the
// floor any pass over the chunk set pays: one walk over the fluid chunk map.
#include <memory>

#include <benchmark/benchmark.h>

#include "server/fluids/step.hpp"
#include "server/world/columns.hpp"

namespace {

namespace sf = server::fluids;
namespace vf = voxel_core::fluid;
using voxel_core::worldgen::WorldgenKind;

struct CalmWorld {
    server::world::World world{1, WorldgenKind::Flat, std::make_shared<server::world::WorldgenColumns>()};
    sf::FluidSim fluid;
    std::vector<std::uint32_t> labels{0};
    sf::RegionView regions{false, 0, labels};
    sf::SimLevelOf level_of = [](voxel_core::ChunkPos) { return sf::SimLevel{}; };

    CalmWorld() {
        voxel_core::worldgen::WaterTable river;
        river.kind.fill(static_cast<std::uint8_t>(voxel_core::worldgen::WaterKind::River));
        river.level.fill(1);
        vf::RowWords floor{};
        for (std::uint32_t r = 0; r < 32; ++r) floor[r] = ~0u;  // y = 0
        const auto air = std::make_shared<voxel_core::Chunk>(voxel_core::blocks::AIR);
        for (std::int32_t i = 0; i < 125; ++i) {
            const std::int32_t x = i % 25;
            const std::int32_t z = i / 25;
            for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
                world.chunks[{x, y, z}].chunk = air;
                fluid.cells.insert_chunk({x, y, z}, y == 0 ? vf::SolidMask::bits(floor) : vf::SolidMask::empty());
            }
            if (i >= 100) continue;
            world.column_data(x, z, voxel_core::worldgen::ColumnHeights{}, river);
            fluid.generated_chunks.insert({x, 1, z});  // the ponds stand for generated water
            for (std::int32_t c = 0; c < 1024; ++c) {
                fluid.cells.set_mass_at({x * 32 + (c & 31), 1, z * 32 + (c >> 5)}, 2000);
            }
        }
        // Claim the ponds, then let everything sleep: no active cell, no awake tile.
        const sf::ServerFluidChunks view(world);
        for (int t = 0; t < 40 * 25 + 64; ++t) {
            prepare(view);
            for (auto& s : fluid.tiles.steps) s.awake = 0;
            for (auto& j : fluid.tiles.jobs) j.active = 0;
            for (auto& [k, c] : fluid.cells.chunks) c.activity.reset();
            fluid.cells.changed_keys.clear();
        }
    }
    std::size_t prepare(const sf::ServerFluidChunks& view) {
        const std::size_t n = sf::fluid_prepare(fluid, view, regions, level_of, &world);
        fluid.step.stepped = false;
        return n;
    }
};

void BM_FluidsPrepareCalm(benchmark::State& state) {
    CalmWorld scene;
    const sf::ServerFluidChunks view(scene.world);
    std::size_t owning = 0;
    for (const auto& t : scene.fluid.tiles.tiles) {
        for (const std::uint32_t w : t.live) owning += w != 0 ? 1 : 0;
    }
    state.counters["tiles"] = static_cast<double>(scene.fluid.tiles.tiles.size());
    state.counters["live_words"] = static_cast<double>(owning);
    if (scene.fluid.surface.ownership.size() != 125) state.SkipWithError("the chunk columns were not all listed");
    if (scene.fluid.cells.chunks.size() != 1000) state.SkipWithError("the chunk set changed");
    for (auto _ : state) benchmark::DoNotOptimize(scene.prepare(view));
}
BENCHMARK(BM_FluidsPrepareCalm)->Unit(benchmark::kMicrosecond);

void BM_FluidsPrepareFloor(benchmark::State& state) {
    CalmWorld scene;
    for (auto _ : state) {
        std::uint64_t idle = 0;
        for (const auto& [k, c] : scene.fluid.cells.chunks) idle += c.idle_ticks;
        benchmark::DoNotOptimize(idle);
    }
}
BENCHMARK(BM_FluidsPrepareFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
