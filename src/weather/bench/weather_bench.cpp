// The weather's pure work: one tile step (per cell), tile statics (per tile, from the generator),
// step keys beside the bare LZ4 block on the same cells, and point sampling.
#include <benchmark/benchmark.h>

#include <lz4.h>

#include "voxel_core/worldgen/kind.hpp"
#include "weather/advance.hpp"
#include "weather/sample.hpp"

namespace {

namespace wx = ::weather;
using voxel_core::worldgen::WorldgenKind;

// Builds a cold job: with no own state and no neighbour tiles, advance_tile starts from initial
// states. The statics index runs along dx first, which puts the centre tile at 4, where the job
// looks for it. The fixed seed gives each run the same input.
wx::TileJobInput tile_job(WorldgenKind kind, std::uint32_t next) {
    wx::TileJobInput in;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx)
            in.statics[static_cast<std::size_t>(3 * (dz + 1) + dx + 1)] = std::make_shared<const wx::TileStatics>(
                wx::build_statics(7, kind, wx::TileKey{static_cast<std::int16_t>(dx), static_cast<std::int16_t>(dz)}));
    in.storms = std::make_shared<const std::vector<wx::Storm>>();
    in.day_len_s = 3600.0f;
    in.day_fraction = 0.5;
    in.seed = 7;
    in.next = next;
    in.regime = wx::make_regime(7);
    return in;
}

// The job of a tile one step behind: one step, packing, a full key and a delta key.
void BM_TileStepOneStep(benchmark::State& state) {
    // The cold run to step 200 happens before timing. Handing its result back as the own state
    // leaves J 200 as the single step in the timed job. The neighbours have no tiles, so making
    // their initial states is part of the measured time.
    wx::TileJobInput in = tile_job(WorldgenKind::TerrainV5, 200);
    const wx::TileResult warm = wx::advance_tile(in);
    in.own = wx::OwnState{warm.tile, 200, warm.packed};
    in.next = 201;
    for (auto _ : state) benchmark::DoNotOptimize(wx::advance_tile(in));
    // An inverted rate is time divided by count, here one tile's 256 cells per iteration: a job of
    // 256 microseconds shows as one microsecond per cell.
    state.counters["us_per_cell_step"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 256.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_TileStepOneStep)->Unit(benchmark::kMicrosecond);

void BM_BuildStatics(benchmark::State& state) {
    const auto kind = static_cast<WorldgenKind>(state.range(0));
    std::int16_t tx = 0;
    // The tile moves along x on each pass, so the figure averages over different terrain and does
    // not repeat one tile.
    for (auto _ : state) benchmark::DoNotOptimize(wx::build_statics(7, kind, wx::TileKey{tx++, 3}));
    state.SetLabel(std::string(voxel_core::worldgen::worldgen_kind_name(kind)));
}
BENCHMARK(BM_BuildStatics)
    ->Arg(static_cast<int>(WorldgenKind::Flat))
    ->Arg(static_cast<int>(WorldgenKind::TerrainV2))
    ->Arg(static_cast<int>(WorldgenKind::TerrainV5))
    ->Unit(benchmark::kMillisecond);

// Gives the benchmarks below cells that came out of 20 simulated steps, since how well data
// compresses depends on its content. They call it before their loops, so its cost is not timed.
wx::Cells tile_cells() {
    const wx::TileResult r = wx::advance_tile(tile_job(WorldgenKind::TerrainV5, 200));
    return *r.packed;
}

void BM_MakeStepKey(benchmark::State& state) {
    const wx::Cells cells = tile_cells();
    for (auto _ : state) benchmark::DoNotOptimize(wx::make_step_key(0, 0, 200, cells));
    // Throughput counts the unpacked cell bytes, as the bare LZ4 benchmarks do, so the figures can
    // be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cells.size()));
}
BENCHMARK(BM_MakeStepKey);

// The bare library on the same 1792 bytes, in the key's planar order.
void BM_Lz4CompressCellsBare(benchmark::State& state) {
    // The reordering is done once before the loop, leaving only the compression to be measured.
    const wx::Cells planar = wx::to_planar(tile_cells());
    // LZ4's worst case for 1792 bytes is 1792 + 7 + 16 = 1815, so 2048 is enough even for cells
    // that do not compress.
    char out[2048];
    for (auto _ : state)
        benchmark::DoNotOptimize(LZ4_compress_default(reinterpret_cast<const char*>(planar.data()), out,
                                                      static_cast<int>(planar.size()), sizeof out));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * planar.size()));
}
BENCHMARK(BM_Lz4CompressCellsBare);

void BM_DecodeStepKey(benchmark::State& state) {
    // No base is passed, so this measures decoding a full key, not a delta.
    const wx::StepKey key = wx::make_step_key(0, 0, 200, tile_cells());
    for (auto _ : state) benchmark::DoNotOptimize(wx::decode_step_key(key));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wx::CELLS_BYTES));
}
BENCHMARK(BM_DecodeStepKey);

void BM_Lz4DecompressCellsBare(benchmark::State& state) {
    const wx::Cells planar = wx::to_planar(tile_cells());
    char block[2048];
    // The compressed length is kept because LZ4_decompress_safe must be given the exact size of
    // the block.
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(planar.data()), block,
                                       static_cast<int>(planar.size()), sizeof block);
    char out[wx::CELLS_BYTES];
    for (auto _ : state) benchmark::DoNotOptimize(LZ4_decompress_safe(block, out, n, sizeof out));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wx::CELLS_BYTES));
}
BENCHMARK(BM_Lz4DecompressCellsBare);

void BM_SampleWAt(benchmark::State& state) {
    const wx::Cells cells = tile_cells();
    std::vector<wx::PackedTile> tiles;
    // Makes eight entries: a 2 by 2 square of tiles at step 200 and again at 201, all with the
    // same cells.
    for (std::uint32_t s = 200; s <= 201; ++s)
        for (std::int16_t t = 0; t < 4; ++t) tiles.push_back({cells, static_cast<std::int16_t>(t % 2), static_cast<std::int16_t>(t / 2), s});
    std::vector<wx::PackedStorm> storms(32);
    // The 32 storms stand in a row at z 9000 from x 0 to 31000, the same z that the samples use.
    for (std::size_t i = 0; i < storms.size(); ++i) {
        storms[i].id = static_cast<std::uint16_t>(i);
        storms[i].x = static_cast<std::int32_t>(1000 * i);
        storms[i].z = 9000;
        storms[i].radius = 80;
        storms[i].phase = 5;
        storms[i].strength = 200;
    }
    const wx::SampleView view{tiles, storms, storms, 200, false};
    float x = 100.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(wx::sample_w_at(view, x, 9000.0f, 200 * 1920 + 77));
        // Moving by 37 varies the sampled position from call to call. After 810 positions x has
        // reached 30033, beyond the limit, and starts again at 100.
        x = x > 30000.0f ? 100.0f : x + 37.0f;
    }
}
BENCHMARK(BM_SampleWAt);

}  // namespace
