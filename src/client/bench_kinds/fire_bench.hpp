#pragma once
// The fire benchmark's staged load: the fuel world and its fire cells grouped by chunk, which
// cells burn, the sun of the run, the far fires, and the churn that every 2 s relights as many
// dark cells as it puts out, so the number of burning cells never changes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/bench_kinds/fire_world.hpp"
#include "client/fire/fire_state.hpp"
#include "client/visuals/sun.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/far_fires.hpp"

namespace client::bench_kinds {

inline constexpr std::uint32_t FIRE_BENCH_CELLS = 300;

struct FireBenchChunk {
    voxel_core::ChunkPos pos;
    std::vector<BlockWrite> writes;   // the fixture blocks in this chunk, in fixture order
    std::vector<std::uint32_t> cells;  // indices of the fire cells in this chunk
    bool stamped = false;
};

// Resource.
struct FireBench {
    std::vector<FireBenchChunk> chunks;
    std::vector<BlockPos> cells;  // nearest the centre first; its order is fixed for the run
    std::vector<std::uint8_t> lit;  // 1 = burning
    std::vector<std::pair<std::uint64_t, std::uint64_t>> candidates;  // (score, cell index)
    std::vector<std::uint32_t> toggles;
    std::uint32_t period = 0;
};

struct FireBenchStage {
    FireBench bench;
    std::uint32_t asked = 0;
    visuals::SunAngles sun;
    std::optional<game::mirror::FarFireList> far_fires;  // with --fire-beyond
    std::optional<std::string> shortfall;               // the standard-error line, without its break
};

// The cells asked for a burning count: the count and a spare tenth, rounded up.
std::uint32_t fire_bench_asked(std::uint32_t count);
// Everything the benchmark stages at start-up, from the fire switches (none: the defaults).
FireBenchStage fire_bench_stage(const fire::FireDebug* debug);
// The sun of the run: noon, else night.
visuals::SunAngles fire_bench_sun(fire::FireAt at);
// The n far fires on a golden-angle spiral from 500 blocks out, shown for the whole run.
game::mirror::FarFireList fire_bench_far_fires(std::uint8_t n);

// The 2-second period of an elapsed real time, saturated into 32 bits.
std::uint32_t fire_churn_period(float elapsed_s);
// One churn for period p: nothing unless p is past the bench's period; otherwise `toggles`
// holds the cells flipped (the dark ones, then as many burning ones, picked by a hash of the
// period and the cell) and their `lit` bytes are flipped. True when cells were flipped.
bool fire_bench_churn(FireBench& bench, std::uint32_t p);

// Writes the fixture blocks and the burning cells into every mirrored chunk not stamped yet,
// with one Changed event a chunk (the faces its writes touch); a chunk that left the mirror
// loses its stamp and is written again, with the cells' present state, when it returns.
void fire_bench_stamp(FireBench& bench, game::mirror::ClientWorld& world, std::vector<game::mirror::ChunkEvent>& events);
// After a churn: fire or air at each flipped cell of a mirrored chunk, and one SoftChanged
// event a chunk that changed (fire and air are not meshed). `changed` is the caller's scratch.
void fire_bench_write_toggles(const FireBench& bench, game::mirror::ClientWorld& world,
                              std::vector<voxel_core::ChunkPos>& changed, std::vector<game::mirror::ChunkEvent>& events);

}  // namespace client::bench_kinds
