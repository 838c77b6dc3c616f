/*
 * Derives a blast number from elapsed time, picks the site for that moment and fills the messages
 * for one layer of cells around it. Progress lives in the fixture's last_blast and site_counters,
 * so a fixture serves a single run in which time moves forward. Restoring cells is separate from
 * this and relies on the per-chunk grouping made when the fixture is built.
 */
#include "client/bench_kinds/destruction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"

namespace client::bench_kinds {
namespace {

voxel_core::ChunkPos chunk_of(BlockPos p) {
    // Floor division puts x = -1 in chunk -1; plain division would put it in chunk 0.
    return {base::floor_div(p.x, 32), base::floor_div(p.y, 32), base::floor_div(p.z, 32)};
}

constexpr std::uint16_t SYNTHETIC_IDS[3] = {1, 2, 3};  // stone, dirt, grass

}  // namespace

BenchFixture make_bench_fixture(std::vector<BlockPos> sites, std::span<const BlockWrite> cells, float interval,
                                bool digging) {
    BenchFixture f;
    // Sized before the move on the next line empties sites.
    f.site_counters.assign(sites.size(), 0);
    f.sites = std::move(sites);
    for (const BlockWrite& c : cells) f.cells[chunk_of(c.pos)].push_back(c);
    f.interval = interval;
    f.digging = digging;
    return f;
}

bool destruction_blast_into(BenchFixture& f, float t, game::mirror::ClientWorld* world, BlastMessages& out) {
    // Without sites there is nothing to walk: 70 / 0 has no site to stand on.
    if (f.sites.empty()) return false;
    // Numbers start at 1, so a blast is due at t = 0. With an interval of 0.5, t = 1.2 gives 3. A
    // frame that spans several intervals fires only the latest number.
    const std::uint32_t b = base::saturating_cast<std::uint32_t>(std::floor(t / f.interval)) + 1u;
    if (b <= f.last_blast) return false;
    f.last_blast = b;

    const std::size_t n = f.sites.size();
    const float per_site = BLAST_WALK_S / static_cast<float>(n);
    // Seven sites get 10 s each, so t = 25 picks index 2; past 70 s the last site stays chosen.
    const std::size_t k = std::min<std::uint64_t>(base::saturating_cast<std::uint64_t>(std::floor(t / per_site)), n - 1);
    const BlockPos site = f.sites[k];
    std::int32_t y = site.y;
    if (f.digging) {
        // Counted before use, so the first blast at a site hits the layer just below it.
        ++f.site_counters[k];
        y = static_cast<std::int32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(site.y) - f.site_counters[k],
                                                               std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
    }
    out.number = b;
    out.site = k;
    out.chunk_events.clear();
    out.broken.clear();
    for (std::int32_t dz = -BLAST_REACH; dz <= BLAST_REACH; ++dz) {
        for (std::int32_t dx = -BLAST_REACH; dx <= BLAST_REACH; ++dx) {
            const BlockPos cell{site.x + dx, y, site.z + dz};
            std::uint16_t removed = 0;
            if (f.digging) {
                const auto held = world ? world->block_at(cell) : std::nullopt;
                // An absent world, a cell without a block, air or a refused write leaves removed
                // at 0, yet the cell is still reported below.
                if (held && *held != BLOCK_AIR && world->set_block(cell, BLOCK_AIR, out.chunk_events)) removed = *held;
            } else {
                // floor_mod keeps the index in 0 to 2 for negative sums: -4 gives 2, hence id 3.
                removed = SYNTHETIC_IDS[base::floor_mod(dx + dz, 3)];
            }
            out.broken.push_back({cell, BLAST_ACTOR, removed});
        }
    }
    out.fx = game::mirror::FxEvent{};
    out.fx.pos = {site.x, y, site.z};
    // Only the low 16 bits are carried, so blast 65537 sends 1.
    out.fx.value = static_cast<std::uint16_t>(b);
    out.fx.kind = FX_BLAST;
    return true;
}

std::optional<BlastMessages> destruction_blast(BenchFixture& f, float t, game::mirror::ClientWorld* world) {
    BlastMessages out;
    if (!destruction_blast_into(f, t, world, out)) return std::nullopt;
    return out;
}

void destruction_hold(const BenchFixture& f, game::mirror::ClientWorld& world,
                      std::vector<game::mirror::ChunkEvent>& events) {
    std::vector<game::mirror::ChunkEvent> raised;
    for (const auto& [pos, cells] : f.cells) {
        if (cells.empty() || !world.chunks.contains(pos)) continue;
        if (world.block_at(cells.front().pos) == cells.front().block) continue;
        // The events raised per cell are dropped; the caller gets the single one pushed below.
        for (const BlockWrite& c : cells) world.set_block(c.pos, c.block, raised);
        events.push_back({game::mirror::ChunkEventKind::Changed, 0, pos, 0});
    }
}

}  // namespace client::bench_kinds
