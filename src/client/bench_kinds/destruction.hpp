#pragma once
// The destruction benchmark's blasts: one every interval over a list of sites, walking through
// them in 70 s. Synthetic blasts only send the break messages; digging blasts really remove
// the blocks, one layer deeper at each blast of a site. The hold puts a fixture's cells back
// into a chunk that came back from the generator without them.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "client/bench_kinds/fire_world.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/session.hpp"

namespace client::bench_kinds {

inline constexpr float BLAST_WALK_S = 70.0f;
inline constexpr std::int32_t BLAST_REACH = 3;  // a 7 x 7 square of cells
inline constexpr std::uint32_t BLAST_ACTOR = static_cast<std::uint32_t>(-255);
inline constexpr std::uint8_t FX_BLAST = 4;

// Resource.
struct BenchFixture {
    std::vector<BlockPos> sites;
    std::vector<std::uint32_t> site_counters;
    std::map<voxel_core::ChunkPos, std::vector<BlockWrite>> cells;  // every list holds a cell
    float interval = 0.5f;
    std::uint32_t last_blast = 0;
    bool digging = false;
};

BenchFixture make_bench_fixture(std::vector<BlockPos> sites, std::span<const BlockWrite> cells, float interval,
                                bool digging);

struct BlastMessages {
    std::uint32_t number = 0;
    std::size_t site = 0;
    std::vector<game::mirror::ChunkEvent> chunk_events;  // digging only
    std::vector<game::mirror::BlockBroken> broken;       // always 49
    game::mirror::FxEvent fx;
};

// The blast due at elapsed real time t, or none when the last one is still current or the
// fixture has no sites. Digging blasts write air into `world` (which may be absent: nothing is
// mirrored); synthetic ones leave it untouched.
std::optional<BlastMessages> destruction_blast(BenchFixture& fixture, float t, game::mirror::ClientWorld* world);
// Same, into caller-owned messages (cleared first), for a frame loop that keeps its buffers.
bool destruction_blast_into(BenchFixture& fixture, float t, game::mirror::ClientWorld* world, BlastMessages& out);

// Rewrites every mirrored chunk whose first fixture cell is not in place; one Changed event
// (no faces) a rewritten chunk.
void destruction_hold(const BenchFixture& fixture, game::mirror::ClientWorld& world,
                      std::vector<game::mirror::ChunkEvent>& events);

}  // namespace client::bench_kinds
