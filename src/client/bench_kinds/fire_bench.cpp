/*
 * Builds a stage of fuel and fire cells, then changes which cells burn as time passes and writes
 * the result into mirrored chunks. The lit array, parallel to cells, holds the current state: a
 * churn flips it, a stamp writes it into chunks that have newly appeared, and
 * fire_bench_write_toggles writes just the cells of the last churn. A churn call for a period
 * already done leaves the old toggles in place, so writing them belongs after a call that returned
 * true.
 */
#include "client/bench_kinds/fire_bench.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "base/hash.hpp"
#include "base/numeric.hpp"
#include <fmt/format.h>

namespace client::bench_kinds {
namespace {

std::uint64_t mix_step(std::uint64_t v) { return base::splitmix64_mix(v + base::SPLITMIX64_GAMMA); }

voxel_core::ChunkPos chunk_of(BlockPos p) {
    return {base::floor_div(p.x, 32), base::floor_div(p.y, 32), base::floor_div(p.z, 32)};
}

constexpr float DEGREES = 57.29578f;

}  // namespace

std::uint32_t fire_bench_asked(std::uint32_t count) {
    // Adds a tenth, rounded up, as spare cells that start unlit: 25 asks for 28. The sum is taken
    // in 64 bits and then capped, so a huge count cannot wrap.
    const std::uint64_t asked = static_cast<std::uint64_t>(count) + count / 10 + (count % 10 != 0 ? 1 : 0);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(asked, UINT32_MAX));
}

visuals::SunAngles fire_bench_sun(fire::FireAt at) {
    const float a = at == fire::FireAt::Noon ? 0.0f : -3.14159265f;
    // Noon comes out at azimuth 180 and elevation 45, night at azimuth 0 and elevation -45.
    float azimuth = std::atan2(-std::sin(a), -0.70710677f * std::cos(a)) * DEGREES;
    azimuth = std::fmod(azimuth, 360.0f);
    if (azimuth < 0.0f) azimuth += 360.0f;
    // Adding 360 to a tiny negative angle can round to exactly 360, as it does for night; this
    // brings it back to 0.
    if (azimuth >= 360.0f) azimuth -= 360.0f;
    const float elevation = std::asin(std::clamp(0.70710677f * std::cos(a), -1.0f, 1.0f)) * DEGREES;
    return {azimuth, elevation};
}

game::mirror::FarFireList fire_bench_far_fires(std::uint8_t n) {
    game::mirror::FarFireList list;  // never updated, so its entries never go stale
    for (std::uint8_t i = 0; i < n; ++i) {
        // Each fire is turned by a fixed angle from the one before and stands about 66.7 blocks
        // further out, starting at 500, so they form a spiral.
        const float theta = static_cast<float>(i) * 2.3999631f;
        const float r = 500.0f + static_cast<float>(i) * 66.666664f;
        game::mirror::FarFireEntry e;
        e.seen = -std::numeric_limits<double>::infinity();
        e.gone = std::numeric_limits<double>::infinity();
        e.fire.tag = static_cast<std::uint16_t>(i + 1);
        e.fire.pos = {base::saturating_cast<std::int32_t>(std::floor(std::cos(theta) * r + 0.5f)), 68,
                      base::saturating_cast<std::int32_t>(std::floor(std::sin(theta) * r + 0.5f))};
        e.fire.half_x = 12;
        e.fire.half_y = 4;
        e.fire.half_z = 4;
        e.fire.cells = 300;
        list.fires.push_back(e);
    }
    return list;
}

FireBenchStage fire_bench_stage(const fire::FireDebug* debug) {
    // Each setting falls back on its own, so a debug block may give just some of them.
    const std::uint32_t count = debug && debug->cells ? *debug->cells : FIRE_BENCH_CELLS;
    const FireFuel fuel = debug && debug->fuel ? *debug->fuel : FireFuel::Leaves;
    const fire::FireAt at = debug && debug->at ? *debug->at : fire::FireAt::Night;

    FireBenchStage stage;
    stage.asked = fire_bench_asked(count);
    FireBench& b = stage.bench;
    b.cells = fire_bench_cells(fuel, stage.asked);
    // Too few cells is only reported; the stage is still built with those found.
    if (b.cells.size() < stage.asked) {
        stage.shortfall = fmt::format("benchmark fire: {} cells next to {} fuel, {} asked", b.cells.size(),
                                      fire_fuel_name(fuel), stage.asked);
    }
    // Fuel blocks and fire cells that share a chunk meet in one entry, and the map's ordering
    // fixes the order of b.chunks.
    std::map<voxel_core::ChunkPos, FireBenchChunk> by_chunk;
    for (const BlockWrite& w : fire_bench_fuel_blocks(fuel)) {
        FireBenchChunk& c = by_chunk[chunk_of(w.pos)];
        c.pos = chunk_of(w.pos);
        c.writes.push_back(w);
    }
    for (std::uint32_t i = 0; i < b.cells.size(); ++i) {
        FireBenchChunk& c = by_chunk[chunk_of(b.cells[i])];
        c.pos = chunk_of(b.cells[i]);
        c.cells.push_back(i);
    }
    for (auto& [pos, chunk] : by_chunk) b.chunks.push_back(std::move(chunk));
    b.lit.resize(b.cells.size());
    // The first count cells burn and the rest are spares. If no more than count were found, all
    // burn and a churn has nothing to swap.
    for (std::size_t i = 0; i < b.cells.size(); ++i) b.lit[i] = i < count ? 1 : 0;
    // Room for a whole churn up front, so the periods do not allocate.
    b.candidates.reserve(b.cells.size());
    b.toggles.reserve(b.cells.size());

    stage.sun = fire_bench_sun(at);
    if (debug && debug->beyond && *debug->beyond > 0) stage.far_fires = fire_bench_far_fires(*debug->beyond);
    return stage;
}

// A period lasts 2 s, so 4 s is period 2.
std::uint32_t fire_churn_period(float elapsed_s) { return base::saturating_cast<std::uint32_t>(elapsed_s * 0.5f); }

bool fire_bench_churn(FireBench& b, std::uint32_t p) {
    // Periods that were jumped over are not made up; one churn covers the gap.
    if (p <= b.period) return false;
    b.period = p;
    b.toggles.clear();
    b.candidates.clear();
    // Every unlit cell will light, and the same number of burning ones will go out, so the burning
    // total stays constant: with 100 lit of 110, ten go each way.
    for (std::uint32_t i = 0; i < b.lit.size(); ++i)
        if (b.lit[i] == 0) b.toggles.push_back(i);
    const std::size_t n = b.toggles.size();
    const std::uint64_t seed = mix_step(p);
    for (std::uint32_t i = 0; i < b.lit.size(); ++i) {
        if (b.lit[i] == 0) continue;
        const BlockPos c = b.cells[i];
        // Casting through uint32 first stops a negative x from sign-extending over the half that
        // holds y.
        const std::uint64_t xy = static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.x)) |
                                 static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.y)) << 32;
        const std::uint64_t h1 = mix_step(seed ^ xy);
        const std::uint64_t z = static_cast<std::uint32_t>(c.z);
        // The index is the second key of the pair, so equal hashes still order the same way and
        // the choice depends only on period, cells and lit.
        b.candidates.emplace_back(mix_step((z + 0x4348555200000000ULL) ^ h1), i);
    }
    // With n = 0 the n - 1 below would wrap. The period has already been taken, so it is not tried
    // again.
    if (n == 0 || b.candidates.size() < n) {
        b.toggles.clear();
        return false;
    }
    // Moves the n smallest hashes to the front without a full sort; their order among themselves
    // is unspecified.
    std::nth_element(b.candidates.begin(), b.candidates.begin() + static_cast<std::ptrdiff_t>(n - 1), b.candidates.end());
    for (std::size_t k = 0; k < n; ++k) b.toggles.push_back(static_cast<std::uint32_t>(b.candidates[k].second));
    // Lit and unlit indices are disjoint, so each cell flips exactly once.
    for (const std::uint32_t i : b.toggles) b.lit[i] ^= 1;
    return true;
}

void fire_bench_stamp(FireBench& b, game::mirror::ClientWorld& world, std::vector<game::mirror::ChunkEvent>& events) {
    std::vector<game::mirror::ChunkEvent> per_cell;  // set_block's own events: one a chunk is sent instead
    for (FireBenchChunk& c : b.chunks) {
        if (!world.chunks.contains(c.pos)) {
            // Forgetting the stamp makes the chunk be written afresh when it comes back.
            c.stamped = false;
            continue;
        }
        if (c.stamped) continue;
        c.stamped = true;
        std::uint8_t faces = 0;
        for (const BlockWrite& w : c.writes) {
            (void)world.set_block(w.pos, w.block, per_cell);
            faces |= game::mirror::faces_of(voxel_core::local_pos_of(w.pos));
        }
        for (const std::uint32_t i : c.cells) {
            // Unlit cells are not written at all; the chunk keeps what it holds there.
            if (b.lit[i] != 1) continue;
            (void)world.set_block(b.cells[i], BLOCK_FIRE, per_cell);
            faces |= game::mirror::faces_of(voxel_core::local_pos_of(b.cells[i]));
        }
        per_cell.clear();
        // One event stands for all writes to the chunk, with the faces of every written cell
        // combined.
        events.push_back({game::mirror::ChunkEventKind::Changed, faces, c.pos, 0});
    }
}

void fire_bench_write_toggles(const FireBench& b, game::mirror::ClientWorld& world,
                              std::vector<voxel_core::ChunkPos>& changed, std::vector<game::mirror::ChunkEvent>& events) {
    changed.clear();
    std::vector<game::mirror::ChunkEvent> per_cell;
    for (const std::uint32_t i : b.toggles) {
        const voxel_core::ChunkPos pos = chunk_of(b.cells[i]);
        // The flip is not lost: when the chunk returns, fire_bench_stamp writes it from lit.
        if (!world.chunks.contains(pos)) continue;  // only its lit byte changed
        (void)world.set_block(b.cells[i], b.lit[i] == 1 ? BLOCK_FIRE : BLOCK_AIR, per_cell);
        // Keeps each chunk once, in order of first toggle, so the loop below raises one event for
        // each.
        if (std::find(changed.begin(), changed.end(), pos) == changed.end()) changed.push_back(pos);
    }
    for (const voxel_core::ChunkPos& pos : changed) events.push_back({game::mirror::ChunkEventKind::SoftChanged, 0, pos, 0});
}

}  // namespace client::bench_kinds
