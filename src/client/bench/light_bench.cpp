// The client's light work: one block-light page job on generated terrain
// (beside it the bare flood on the same chunks), the page build's main-thread
// pass over 100 dirty chunks, and a sky-light job at the surface and in a
// cave (beside it the bare sky pass), and the camera's view rays of one frame in
// a dark hall (beside them the bare sky queries at the same end cells).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "client/light/light_pages.hpp"
#include "client/light/pool.hpp"
#include "client/light/sky.hpp"
#include "client/visuals/sky_view.hpp"
#include "engine/tasks.hpp"
#include "voxel_core/blocks.hpp"
#include "client/bench/generated_terrain.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

using namespace client::light;
using voxel_core::ChunkPos;
using client::bench::generated_terrain;

// The layer of a column's surface: the highest layer with a solid block.
std::int32_t surface_layer(const game::mirror::ClientWorld& w, std::int32_t x, std::int32_t z) {
    for (std::int32_t y = 5; y >= -2; --y)
        if (w.chunks.at({x, y, z})->solid_kind() != voxel_core::SolidMaskKind::AllEmpty) return y;
    return -2;
}

// Torches on open cells of a chunk, spread over it; the count placed.
int place_torches(game::mirror::ClientWorld& w, ChunkPos p, int wanted) {
    voxel_core::Chunk c = *w.chunks.at(p);
    int placed = 0;
    for (std::uint32_t i = 0; i < 32768 && placed < wanted; i += 127) {
        const voxel_core::LocalPos at{std::uint8_t(i & 31), std::uint8_t((i >> 10) & 31), std::uint8_t((i >> 5) & 31)};
        if (c.block_at(at) != voxel_core::blocks::AIR) continue;
        voxel_core::chunk_set_block(c, at, voxel_core::blocks::TORCH);
        ++placed;
    }
    w.insert_chunk(p, std::make_shared<const voxel_core::Chunk>(std::move(c)));
    return placed;
}

LightJob job_of(const game::mirror::ClientWorld& w, ChunkPos p) {
    return {w.chunks.at(p), shared_neighbours(w, p), 0};
}

// Argument: torches placed in the surface chunk (1, or 64 emitters).
void BM_RunLightPageJob(benchmark::State& state) {
    auto w = generated_terrain(1);
    const ChunkPos p{0, surface_layer(w, 0, 0), 0};
    const int emitters = place_torches(w, p, static_cast<int>(state.range(0)));
    const LightJob job = job_of(w, p);
    auto context = std::make_unique<LightJobContext>();
    for (auto _ : state) {
        LightJobResult r = run_light_page_job(p, job, *context);
        if (!r.page) state.SkipWithError("the torch lit nothing");
        benchmark::DoNotOptimize(r.page);
        recycle_page(std::move(r.page));
    }
    state.counters["emitters"] = emitters;
}
BENCHMARK(BM_RunLightPageJob)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

// The floor: the bare flood of the same chunk into a buffer of its own.
void BM_BareBlockLightFlood(benchmark::State& state) {
    auto w = generated_terrain(1);
    const ChunkPos p{0, surface_layer(w, 0, 0), 0};
    const int emitters = place_torches(w, p, static_cast<int>(state.range(0)));
    const LightJob job = job_of(w, p);
    voxel_core::light::ChunkNeighbours26 nb{};
    for (std::size_t i = 0; i < 26; ++i) nb[i] = job.neighbours[i].get();
    auto scratch = std::make_unique<voxel_core::light::LightFloodScratch>();
    std::vector<std::uint16_t> out(PAGE_CELLS);
    for (auto _ : state) {
        benchmark::DoNotOptimize(voxel_core::light::flood_chunk_block_light(*job.chunk, nb, *scratch,
                                                                           std::span<std::uint16_t, 32768>(out)));
    }
    state.counters["emitters"] = emitters;
}
BENCHMARK(BM_BareBlockLightFlood)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

// The main thread's pass when 100 lit chunks changed: rescans, marking, queueing and dispatch
// (the floods run on workers of their own and are collected as they finish).
void BM_BuildLightPages100Dirty(benchmark::State& state) {
    auto w = generated_terrain(2);
    std::vector<ChunkPos> lit;
    for (int x = -2; x <= 2; ++x)
        for (int z = -2; z <= 2; ++z)
            for (int y = 0; y < 4 && lit.size() < 100; ++y) {
                place_torches(w, {x, y, z}, 1);
                lit.push_back({x, y, z});
            }
    engine::TaskPool pool("light-bench", static_cast<std::size_t>(state.range(0)));
    BlockLight light(&pool);
    LightWrites writes;
    LightFrameInput input;
    input.camera = glm::vec3(0.0f, 40.0f, 0.0f);
    std::vector<game::mirror::ChunkEvent> loaded;
    for (const auto& [p, _] : w.chunks) loaded.push_back({game::mirror::ChunkEventKind::Loaded, 0, p, 0});
    run_light_pages(light, writes, w, loaded, input);
    std::vector<game::mirror::ChunkEvent> changed;
    for (const ChunkPos& p : lit) changed.push_back({game::mirror::ChunkEventKind::Changed, 0, p, 0});
    for (auto _ : state) run_light_pages(light, writes, w, changed, input);
    state.counters["dirty"] = static_cast<double>(lit.size());
}
// The argument is the flood worker count.
BENCHMARK(BM_BuildLightPages100Dirty)->Arg(1)->Unit(benchmark::kMicrosecond);

// One pool rebuild (N = 4) over the 27 chunks around the camera, each with torches in 8 cells.
void BM_PoolRebuild27LitChunks(benchmark::State& state) {
    game::mirror::ClientWorld w;
    std::vector<game::mirror::ChunkEvent> loaded;
    for (int x = -1; x <= 1; ++x)
        for (int y = -1; y <= 1; ++y)
            for (int z = -1; z <= 1; ++z) {
                voxel_core::Chunk c;
                for (std::uint8_t k = 0; k < 8; ++k)
                    voxel_core::chunk_set_block(c, {std::uint8_t(4 * k + 1), std::uint8_t(4 * (k % 4) + 2), std::uint8_t(4 * (k / 2) + 1)},
                                                voxel_core::blocks::TORCH);
                w.insert_chunk({x, y, z}, std::make_shared<const voxel_core::Chunk>(std::move(c)));
                loaded.push_back({game::mirror::ChunkEventKind::Loaded, 0, {x, y, z}, 0});
            }
    BlockLight light;
    LightWrites writes;
    run_light_pages(light, writes, w, loaded, {});
    PoolState pool;
    pool.slots.resize(4);
    PoolFrame f;
    f.dt = 0.1f;
    float x = 0.5f;
    for (auto _ : state) {
        x = x > 8.0f ? 0.5f : x + 2.0f;  // moved over a block: every run rebuilds
        f.camera = glm::vec3(x, 16.5f, 16.5f);
        benchmark::DoNotOptimize(run_pool(pool, light, f));
    }
    state.counters["candidates"] = static_cast<double>(pool.candidates.size());
}
BENCHMARK(BM_PoolRebuild27LitChunks)->Unit(benchmark::kMicrosecond);

SkyJob sky_job_of(const game::mirror::ClientWorld& w, ChunkPos p) {
    SkyLight sky;
    std::vector<game::mirror::ChunkEvent> loaded;
    for (const auto& [q, _] : w.chunks) loaded.push_back({game::mirror::ChunkEventKind::Loaded, 0, q, 0});
    SkyWrites writes;
    run_sky_jobs(sky, writes, w, loaded);
    return {w.chunks.at(p), *sky.gather_column_heights(w, {p.x, p.z}), shared_neighbours(w, p)};
}

// Argument 0: the surface chunk; 1: the chunk below it (caves and ground).
void BM_SkyJob(benchmark::State& state) {
    const auto w = generated_terrain(1);
    const ChunkPos p{0, surface_layer(w, 0, 0) - static_cast<std::int32_t>(state.range(0)), 0};
    const SkyJob job = sky_job_of(w, p);
    auto scratch = std::make_unique<SkyScratch>();
    for (auto _ : state) benchmark::DoNotOptimize(sky_job(p, job, *scratch));
}
BENCHMARK(BM_SkyJob)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The floor: the bare sky pass into a byte array.
void BM_BareSkyPass(benchmark::State& state) {
    const auto w = generated_terrain(1);
    const ChunkPos p{0, surface_layer(w, 0, 0) - static_cast<std::int32_t>(state.range(0)), 0};
    const SkyJob job = sky_job_of(w, p);
    voxel_core::light::TopTables9 tops{};
    for (std::size_t i = 0; i < 9; ++i) tops[i] = job.heights[i].get();
    voxel_core::light::ChunkNeighbours26 nb{};
    for (std::size_t i = 0; i < 26; ++i) nb[i] = job.neighbours[i].get();
    auto scratch = std::make_unique<voxel_core::light::SkyFloodScratch>();
    std::array<std::uint8_t, SKY_SLOT_BYTES> out{};
    for (auto _ : state) {
        voxel_core::light::sky_light_columns(p.y, *job.chunk, nb, tops, *scratch, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BareSkyPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Stone up to y 63 with a sealed hall of air x -20..20, z -20..20 in it, open air above, over
// chunk columns -2..2: deep (y 10..30), far from any open sky; shallow (y 42..58), under a roof
// thin enough that every sky query from the hall searches all its steps.
struct DarkHall {
    game::mirror::ClientWorld world;
    SkyLight sky;
    glm::vec3 eye;
    glm::quat look{1.0f, 0.0f, 0.0f, 0.0f};
    explicit DarkHall(bool shallow) : eye(0.5f, shallow ? 50.5f : 20.5f, 0.5f) {
        const int low = shallow ? 42 : 10, high = shallow ? 58 : 30;
        for (std::int32_t cx = -2; cx <= 2; ++cx)
            for (std::int32_t cz = -2; cz <= 2; ++cz)
                for (std::int32_t cy = voxel_core::MIN_CHUNK_Y; cy <= voxel_core::MAX_CHUNK_Y; ++cy) {
                    voxel_core::Chunk c = cy <= 1 ? voxel_core::Chunk(voxel_core::blocks::STONE) : voxel_core::Chunk();
                    if (cy == 0 || cy == 1)
                        for (int y = 0; y < 32; ++y)
                            for (int z = 0; z < 32; ++z)
                                for (int x = 0; x < 32; ++x) {
                                    const int wx = cx * 32 + x, wy = cy * 32 + y, wz = cz * 32 + z;
                                    if (wx >= -20 && wx <= 20 && wz >= -20 && wz <= 20 && wy >= low && wy <= high)
                                        voxel_core::chunk_set_block(c, {std::uint8_t(x), std::uint8_t(y), std::uint8_t(z)},
                                                                    voxel_core::blocks::AIR);
                                }
                    world.insert_chunk({cx, cy, cz}, std::make_shared<const voxel_core::Chunk>(std::move(c)));
                }
        std::vector<game::mirror::ChunkEvent> loaded;
        for (const auto& [q, _] : world.chunks) loaded.push_back({game::mirror::ChunkEventKind::Loaded, 0, q, 0});
        SkyWrites writes;
        run_sky_jobs(sky, writes, world, loaded);
    }
    bool solid(const glm::ivec3& c) const { return game::mirror::world_solid_at(world, {c.x, c.y, c.z}); }
    std::uint8_t level(const glm::ivec3& c) { return viewer_sky_level(sky, world, {c.x, c.y, c.z}); }
};

// Arguments: rays cast (5 a frame in play, 25 under the instant sky); the hall shallow (1) or deep.
void BM_ViewSkyRays(benchmark::State& state) {
    DarkHall hall(state.range(1) != 0);
    client::visuals::ViewSky view;
    const auto solid = [&](const glm::ivec3& c) { return hall.solid(c); };
    const auto level = [&](const glm::ivec3& c) { return hall.level(c); };
    for (auto _ : state) {
        client::visuals::cast_view_rays(view, hall.eye, hall.look, static_cast<std::size_t>(state.range(0)), solid, level);
        benchmark::DoNotOptimize(view.levels.data());
    }
    if (view.levels[12] != 0) state.SkipWithError("the hall is not dark");
}
BENCHMARK(BM_ViewSkyRays)->ArgsProduct({{5, 25}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The floor: the sky queries alone, at the cells the rays end in.
void BM_BareViewSkyQueries(benchmark::State& state) {
    DarkHall hall(state.range(1) != 0);
    const auto solid = [&](const glm::ivec3& c) { return hall.solid(c); };
    std::vector<glm::ivec3> ends;
    for (std::size_t i = 0; i < static_cast<std::size_t>(state.range(0)); ++i)
        ends.push_back(client::visuals::view_ray_end(hall.eye, client::visuals::view_ray_direction(hall.look, i % 25), solid));
    for (auto _ : state)
        for (const glm::ivec3& c : ends) benchmark::DoNotOptimize(hall.level(c));
}
BENCHMARK(BM_BareViewSkyQueries)->ArgsProduct({{5, 25}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
