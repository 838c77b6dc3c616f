#pragma once
// The light benchmark's fixture on terrain-v3: the world tour over the coast, a forest, a
// structure and mountains, 16 blast sites on land along it and up to four light emitters
// around each (lantern, glow crystal, magma, torch, and a burning plank), dug into by a blast
// every 2 s.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/bench_kinds/destruction.hpp"
#include "client/shell/fly_path.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace client::bench_kinds {

inline constexpr std::uint8_t FIXTURE_TERRAIN_V3 = 2;
inline constexpr std::int32_t LIGHT_SITE_REACH = 32;
inline constexpr std::uint32_t LIGHT_SITES = 16;

// The spawn, four fixed waypoints and back, in legs of at most 32 blocks; one lap a minute.
shell::FlyPath world_path(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind);

using ColumnTop = std::function<std::int32_t(std::int32_t x, std::int32_t z)>;

struct LightSite {
    BlockPos pos;
    bool land = false;  // false: nothing of height 62 or more within 32 blocks, the point kept
};
// The nearest land by rings round a ground point, rows of rising z, each of rising x.
LightSite light_site_search(BlockPos point, const ColumnTop& top);
// The emitter cells round the sites; `skipped` counts the emitters that found no dry ground.
std::vector<BlockWrite> light_emitters(const std::vector<BlockPos>& sites, const ColumnTop& top, std::size_t& skipped);

struct LightStage {
    BenchFixture fixture;
    std::vector<std::string> lines;  // the shortfall lines for standard error, without breaks
};
LightStage light_bench_stage(std::uint64_t seed);

}  // namespace client::bench_kinds
