/*
 * Waits for the local world to be idle, then works out which blocks filled the crater, spawns
 * their fragments and advances them by a fixed time within a single call. The blocks come from
 * regenerating flat ground with the scene's seed, while collisions are tested against the mirrored
 * world, where the crater is already open.
 */
#include "client/scene_harness/blast_scene.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "client/fx/fragments/fragments.hpp"
#include "client/singleplayer/local_world.hpp"
#include "engine/log.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG = "client::scenes::blast";
constexpr float RADIUS = 3.6f;
constexpr glm::vec3 CENTRE{2.5f, 65.0f, -7.5f};
// 24 steps of 1/60 s make up the 0.4 s of flight.
constexpr int PRERUN_STEPS = 24;
constexpr float PRERUN_STEP_S = 1.0f / 60.0f;
// The group code of a blast's breaks: the fastest chips.
constexpr std::int32_t BLAST_SOURCE = -255;

}  // namespace

std::vector<voxel_core::BlockPos> blast_cells() {
    std::vector<voxel_core::BlockPos> cells;
    // The box stops at layer 64 although the sphere reaches higher, so only ground cells are
    // listed. Cell (2, 61, -8) has its centre 3.5 from CENTRE and is taken; (2, 60, -8) lies 4.5
    // away and is not.
    for (std::int32_t y = 60; y <= 64; ++y)
        for (std::int32_t z = -12; z <= -4; ++z)
            for (std::int32_t x = -2; x <= 6; ++x) {
                const glm::vec3 d = glm::vec3(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f) - CENTRE;
                if (std::sqrt(glm::dot(d, d)) < RADIUS) cells.push_back({x, y, z});
            }
    return cells;
}

std::uint64_t live_fragments(const fx::Fragments* fragments) {
    if (fragments == nullptr) return 0;
    return static_cast<std::uint64_t>(std::ranges::count_if(fragments->ring, &fx::Fragment::alive));
}

void BlastFragmentsPrerun::operator()(engine::World& w) {
    const auto* idle = w.get_resource<singleplayer::LocalWorldIdle>();
    // A missing resource or a busy world just means trying again on the next call; done_ is set
    // only once the work begins.
    if (done_ || idle == nullptr || !idle->idle) return;
    done_ = true;
    // The blocks the crater held before the blast: the flat ground the fixture was cut from.
    std::map<voxel_core::ChunkPos, voxel_core::Chunk> generated;
    std::vector<fx::BreakRecord> breaks;
    for (const voxel_core::BlockPos cell : blast_cells()) {
        const voxel_core::ChunkPos c = voxel_core::chunk_pos_of(cell);
        auto it = generated.find(c);
        // Neighbouring cells mostly share a chunk, so each chunk is generated once and kept for
        // the rest of the loop.
        if (it == generated.end()) {
            it = generated
                     .emplace(c, voxel_core::worldgen::generate_chunk_with_water(seed_, voxel_core::worldgen::WorldgenKind::Flat,
                                                                                 c, false, nullptr)
                                     .chunk)
                     .first;
        }
        const voxel_core::BlockId block = it->second.block_at(voxel_core::local_pos_of(cell));
        // Cells that were not solid produce no debris.
        if (voxel_core::block_is_solid(block)) breaks.push_back({cell, BLAST_SOURCE, block});
    }
    fx::Fragments& fragments = w.resource_mut<fx::Fragments>();
    fx::spawn_fragments(fragments, breaks);
    const auto* mirror = w.get_resource<game::mirror::ClientWorld>();
    // As the fragment update probes the mirror: a chunk it does not hold is solid.
    const fx::SolidAt solid = [mirror](voxel_core::BlockPos p) {
        if (mirror == nullptr) return true;
        // Must come before the chunk lookup: no chunk is held above the top layer, and a missing
        // chunk counts as solid, which would put a ceiling there.
        if (p.y > voxel_core::MAX_BLOCK_Y) return false;
        const auto found = mirror->chunks.find(voxel_core::chunk_pos_of(p));
        return found == mirror->chunks.end() ||
               voxel_core::block_is_solid(found->second->block_at(voxel_core::local_pos_of(p)));
    };
    // Fixed steps keep the flight time independent of the frame rate.
    for (int i = 0; i < PRERUN_STEPS; ++i) fx::step_fragments(fragments, solid, PRERUN_STEP_S);
    engine::log::info(LOG, "scene blast: {} live fragments", live_fragments(&fragments));
}

}  // namespace client::scene_harness
