// The tile clamps over 1,000 ghost columns: eight surface tiles of solver columns, two tiles
// apart, whose border columns face the columns of one lake in tiles no chunk of which is loaded
// (so their generated water comes from the clamps' cache, as it does away from the players).
// Seven tiles are solver columns throughout (128 edges each), the eighth lacks 24 of its +z
// border, which leaves 1,000 edges and as many ghosts. Once the whole rebuild (edges, candidates,
// sort, ghost set) with the step after it, once the step alone (digest, budget, shares and
// payloads), which is what a fluid step costs while nothing the clamps depend on changes.
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/bodies/tile_clamps.hpp"
#include "server/world/columns.hpp"

namespace {

namespace sf = server::fluids;
namespace wg = voxel_core::worldgen;

constexpr wg::LakeId LAKE{0, 0};
constexpr std::int16_t GROUND = 60;
constexpr std::int16_t LEVEL = 64;

// Ground at 60 and a lake standing at 64 everywhere.
class LakeEverywhere final : public server::world::ColumnGenerator {
public:
    wg::ColumnHeights heights(std::uint64_t, wg::WorldgenKind, std::int32_t, std::int32_t) override {
        wg::ColumnHeights h;
        h.fill(GROUND);
        return h;
    }
    std::optional<wg::WaterTable> water_table(std::uint64_t, wg::WorldgenKind, std::int32_t, std::int32_t,
                                              const wg::ColumnHeights&) override {
        wg::WaterTable t;
        t.lakes.push_back(LAKE);
        t.level.fill(LEVEL);
        t.kind.fill(wg::lake_kind_byte(0));
        return t;
    }
    std::int32_t column_height(std::uint64_t, wg::WorldgenKind, std::int32_t, std::int32_t) override { return GROUND; }
    server::world::InitialFluid water_cells(const wg::WaterTable*, const wg::ColumnHeights&, std::int32_t) override {
        return std::nullopt;
    }
};

struct Scene {
    server::world::World world{7, wg::WorldgenKind::FlatRiver, std::make_shared<LakeEverywhere>()};
    sf::FluidSim fluid;

    Scene() {
        voxel_core::fluid::LakeEntry lake;
        lake.shape.rim = LEVEL;
        lake.shape.depth = LEVEL - GROUND;
        lake.volumes = {1 << 24, 1 << 22, 1 << 20, 1 << 18, 1 << 16, 0};
        lake.mass = lake.volumes[0];
        fluid.bodies.lakes.lakes.emplace(LAKE, std::move(lake));
        auto& tiles = fluid.tiles;
        for (std::int32_t i = 0; i < 8; ++i) {
            const std::uint32_t slot = tiles.tile_or_insert(2 * i, 0);
            for (std::uint32_t c = 0; c < voxel_core::fluid::surface::TILE_COLUMNS; ++c) {
                const bool gap = i == 7 && (c >> 5) == 31 && (c & 31u) >= 1 && (c & 31u) <= 24;
                if (!gap) tiles.set_live(slot, c, GROUND, 32767, 4096);
            }
        }
    }
};

void counters(benchmark::State& state, const Scene& s) {
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
    state.counters["ghosts"] = static_cast<double>(s.fluid.clamps.clamps.size());
    if (s.fluid.clamps.clamps.size() != 1000) state.SkipWithError("the scene does not give 1,000 ghost columns");
}

void BM_TileClampRebuild1000Ghosts(benchmark::State& state) {
    Scene s;
    for (auto _ : state) {
        s.fluid.bodies.lakes.clamp_rebuild = true;
        sf::reservoir_tile_clamps(s.fluid, s.world);
        benchmark::DoNotOptimize(s.fluid.clamps.admitted);
    }
    counters(state, s);
}
BENCHMARK(BM_TileClampRebuild1000Ghosts)->Unit(benchmark::kMicrosecond);

void BM_TileClampStep1000Ghosts(benchmark::State& state) {
    Scene s;
    sf::reservoir_tile_clamps(s.fluid, s.world);
    const std::uint64_t rebuilds = s.fluid.clamps.rebuilds;
    for (auto _ : state) {
        sf::reservoir_tile_clamps(s.fluid, s.world);
        benchmark::DoNotOptimize(s.fluid.clamps.admitted);
    }
    if (s.fluid.clamps.rebuilds != rebuilds) state.SkipWithError("the step rebuilt");
    counters(state, s);
}
BENCHMARK(BM_TileClampStep1000Ghosts)->Unit(benchmark::kMicrosecond);

}  // namespace
