#include "server/fluids/reaches/reach_jobs.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "server/fluids/cells/unmaterialised.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/streaming/world_access.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/worldgen/reach.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;
using Clock = std::chrono::steady_clock;
__extension__ using i128 = __int128;

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

std::int64_t clamp64(i128 v) {
    if (v > I64_MAX) return I64_MAX;
    if (v < I64_MIN) return I64_MIN;
    return static_cast<std::int64_t>(v);
}

void add_time(Duration& d, Clock::duration spent) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
    if (ns <= 0) return;
    const std::uint64_t total = d.nanos + static_cast<std::uint64_t>(ns);
    d.seconds += total / 1000000000;
    d.nanos = static_cast<std::uint32_t>(total % 1000000000);
}

// The highest water surface of the reach in each chunk column of its course; a column where the
// generator gives the reach no water has none.
std::vector<ReachCourseColumn> river_course(std::uint64_t seed, wg::WorldgenKind kind, const ReachKey& key) {
    std::vector<ReachCourseColumn> course;
    for (const auto& [cx, cz] : wg::reach_chunk_columns(seed, kind, key)) {
        const auto table = wg::reach_table(seed, kind, cx, cz);
        if (!table) continue;
        std::optional<std::int32_t> top;
        for (std::size_t col = 0; col < table->level.size(); ++col) {
            if (table->level[col] == wg::NO_WATER_LEVEL || table->piece_at(col) != key) continue;
            top = std::max<std::int32_t>(top.value_or(std::numeric_limits<std::int32_t>::min()), table->level[col]);
        }
        if (top) course.push_back({cx, cz, *top});
    }
    return course;
}

const std::vector<ReachCourseColumn>& course_of(ReachWorld& reaches, std::uint64_t seed, wg::WorldgenKind kind,
                                                const ReachKey& key) {
    auto it = reaches.river_courses.find(key);
    if (it == reaches.river_courses.end()) it = reaches.river_courses.emplace(key, river_course(seed, kind, key)).first;
    return it->second;
}

bool in_range(const RegionView& regions, const SimLevelOf& level_of, ChunkPos key) {
    return !regions.enabled || level_of(key).distance <= regions.radius;
}

// Drops the backwater marks that ran out and the claimed chunks that opened or left the world.
void backwater_upkeep(ReachWorld& reaches, const voxel_core::fluid::FluidWorld& cells, std::uint64_t now,
                      const world::World& world) {
    std::erase_if(reaches.couplings.backwater, [&](const vf::BackwaterMark& m) { return m.expiry <= now; });
    std::erase_if(reaches.backwater_claimed, [&](ChunkPos k) {
        return unmaterialised_water_kind(cells, world, k) != Unmaterialised::Generated;
    });
}

// A reach whose volume stands above its natural level by more than half its first stage backs up
// into the closed chunks along it that hold lake or river water, highest water first; the sea
// is never filled from a reach.
void backwater(ReachWorld& reaches, const vf::FluidWorld& cells, OpeningState& openings,
               const std::set<ChunkPos>& generated_chunks, world::World& world, std::uint64_t seed, wg::WorldgenKind kind,
               const RegionView& regions, const SimLevelOf& level_of, const ChunkOpener& open) {
    const vf::ReachNet& net = reaches.state.net;
    using Item = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>;
    std::vector<Item> items;
    std::vector<ChunkPos> kept;
    // The marks are copied: an opening may register new edges.
    const std::vector<vf::BackwaterMark> marks = reaches.couplings.backwater;
    for (const vf::BackwaterMark& m : marks) {
        const vf::ReachRecord* r = net.find(m.key);
        if (r == nullptr || !r->ready) continue;
        const std::int64_t b = r->base;
        const std::int64_t v = r->volume;
        const auto& t = r->stage_table;
        const bool two = t.size() >= 2;
        const std::int64_t s = two && t[1] >= 1 ? t[1] : b;
        reaches.backwater_excess_max = std::max(reaches.backwater_excess_max, clamp64(i128{v} - s));
        const std::int64_t threshold = two ? clamp64(i128{s} + ((i128{t[0]} - t[1]) >> 1)) : b;
        if (threshold >= v) continue;

        const std::vector<ReachCourseColumn>& course = course_of(reaches, seed, kind, m.key);
        items.clear();
        for (const ChunkPos c : streaming::reach_chunks(world, m.key)) {
            if (reaches.state.reach_links.contains(vf::ReachLink{m.key, c.x, c.z})) continue;
            if (!in_range(regions, level_of, c)) continue;
            if (std::binary_search(reaches.backwater_claimed.begin(), reaches.backwater_claimed.end(), c)) continue;
            const auto col = std::find_if(course.begin(), course.end(),
                                          [&](const ReachCourseColumn& e) { return e.x == c.x && e.z == c.z; });
            const std::int32_t top = col == course.end() ? std::numeric_limits<std::int32_t>::min() : col->top;
            // Highest first; the least top negates to itself.
            const auto neg = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(top));
            items.emplace_back(neg, c.x, c.y, c.z);
        }
        std::sort(items.begin(), items.end());
        kept.clear();
        for (const auto& [neg, x, y, z] : items) {
            const ChunkPos c{x, y, z};
            if (unmaterialised_water_kind(cells, world, c) == Unmaterialised::Generated) kept.push_back(c);
        }
        if (kept.empty()) continue;
        reaches.backwater_openings += kept.size();
        reaches.backwater_claimed.insert(reaches.backwater_claimed.end(), kept.begin(), kept.end());
        std::sort(reaches.backwater_claimed.begin(), reaches.backwater_claimed.end());
        for (const ChunkPos c : kept) open_or_defer_chunk(openings, generated_chunks, c, std::nullopt, open);
    }
}

bool same_regions(const PieceStateSignature& s, const RegionView& regions) {
    return s.enabled == regions.enabled && s.radius == regions.radius &&
           std::equal(s.labels.begin(), s.labels.end(), regions.labels.begin(), regions.labels.end());
}

// A reach whose every course column the loaded chunks carry passes its water through them, or
// pauses when all of it lies beyond the simulated radius. Nothing is recomputed while the links,
// the states and the regions are as the last recompute saw them and every reach it saw is paused.
void piece_states(ReachWorld& reaches, const RegionView& regions, const SimLevelOf& level_of) {
    vf::ReachNet& net = reaches.state.net;
    PieceStateSignature& sig = reaches.piece_signature;
    reaches.piece_state_changes.clear();
    const bool all_paused = std::all_of(sig.seen.begin(), sig.seen.end(), [&](const ReachKey& k) {
        const auto it = net.piece_states.find(k);
        return it != net.piece_states.end() && it->second == PIECE_PAUSED;
    });
    if (sig.valid && all_paused && sig.links == reaches.state.reach_links.size() &&
        sig.states == net.piece_states.size() && same_regions(sig, regions)) {
        return;
    }
    ++reaches.piece_recomputes;
    sig.seen.clear();
    for (auto& [key, state] : net.piece_states) {
        if (state <= 1) continue;
        const auto course = reaches.river_courses.find(key);
        if (course == reaches.river_courses.end()) continue;
        sig.seen.push_back(key);
        const bool carried = std::all_of(course->second.begin(), course->second.end(), [&](const ReachCourseColumn& c) {
            return reaches.state.reach_links.contains(vf::ReachLink{key, c.x, c.z});
        });
        if (!carried) continue;
        const bool beyond = regions.enabled && std::all_of(course->second.begin(), course->second.end(), [&](const ReachCourseColumn& c) {
            return level_of(ChunkPos{c.x, 0, c.z}).distance > regions.radius;
        });
        const std::uint8_t next = beyond ? PIECE_PAUSED : PIECE_PASSTHROUGH;
        if (next == state) continue;
        state = next;
        reaches.piece_state_changes.push_back(key);
        // The reaches around it are linked again by the refresh.
        net.changed.push_back(key);
    }
    sig.valid = true;
    sig.links = reaches.state.reach_links.size();
    sig.states = net.piece_states.size();
    sig.enabled = regions.enabled;
    sig.radius = regions.radius;
    sig.labels.assign(regions.labels.begin(), regions.labels.end());
}

// The rechecked reaches still marked for it: the pieces flowing into each that the network lacks
// are listed for creation, and the reach is natural again.
void resolve_rechecked(ReachWorld& reaches, RiverBodies& rivers, std::uint64_t seed, wg::WorldgenKind kind) {
    if (reaches.recheck.empty()) return;
    std::vector<ReachKey> keys = std::move(reaches.recheck);
    reaches.recheck.clear();
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    vf::ReachNet& net = reaches.state.net;
    for (const ReachKey& key : keys) {
        const auto it = net.piece_states.find(key);
        if (it == net.piece_states.end() || it->second != PIECE_RESOLVE) continue;
        net.piece_states.erase(it);
        for (const ReachKey& up : wg::reach_upstream(seed, kind, key)) {
            if (net.find(up) != nullptr) continue;
            rivers.reach_missing_keys.push_back(up);
            ++reaches.points_resolved;
        }
    }
}

// The reaches the sea revert and river materialisation listed. A missing one the generator has
// a piece for is created, pending, and waits for its table; a listed one the network holds has
// its table built again, so that the install drops the columns materialised now and counts a
// reverted one again (a key whose batch is still queued gets that at its install anyway). Both
// lists are emptied.
void listed_reaches(RiverBodies& rivers, ReachWorld& reaches, TableJobs& jobs, std::uint64_t now, std::uint64_t seed,
                    wg::WorldgenKind kind) {
    if (rivers.reach_missing_keys.empty() && rivers.reach_refresh_keys.empty()) return;
    vf::ReachNet& net = reaches.state.net;
    const vf::ReachContext ctx{seed, kind};
    std::vector<ReachKey> tables;
    for (const ReachKey& key : rivers.reach_missing_keys) {
        if (net.find(key) != nullptr || wg::reach_segment(seed, kind, key).index() == 0) continue;
        net.insert(key, vf::reach_record_generated(ctx, net, key, 0));
        ++reaches.created;
        tables.push_back(key);
    }
    const auto queued = reach_jobs_due(jobs);
    for (const ReachKey& key : rivers.reach_refresh_keys) {
        if (net.find(key) != nullptr && !queued.contains(key)) tables.push_back(key);
    }
    rivers.reach_missing_keys.clear();
    rivers.reach_refresh_keys.clear();
    if (!tables.empty()) reach_tables_request(jobs, seed, kind, std::move(tables), now, now + REACH_TABLE_DELAY);
}

}  // namespace

void reach_points_recheck(ReachWorld& reaches, const vf::ReachId& key) {
    auto& states = reaches.state.net.piece_states;
    const auto [it, inserted] = states.try_emplace(key, PIECE_RESOLVE);
    if (!inserted && it->second != 0 && it->second != PIECE_RESOLVE) return;
    it->second = PIECE_RESOLVE;
    reaches.recheck.push_back(key);
}

void reach_resolve_later(RiverBodies& rivers, const vf::ReachId& key) {
    auto& missing = rivers.reach_missing_keys;
    if (std::find(missing.begin(), missing.end(), key) == missing.end()) missing.push_back(key);
}

void reach_set_flow(vf::ReachRecord& r) {
    const std::int64_t b = r.base;
    if (!r.ready) {
        r.flow = b;
        r.draw_limit = b;
    } else {
        const std::int64_t v = r.volume;
        const auto& t = r.stage_table;
        const std::int64_t t1 = t.size() >= 2 && t[1] >= 1 ? t[1] : b;
        const std::int64_t e = clamp64(std::min(i128{b} + v - t1, i128{4} * b));
        const std::int64_t low = std::min(b >> 4, v);
        // Below its natural volume a reach passes on its share, never less than a sixteenth of
        // its own flow (unless it holds less), never more than it holds.
        const auto share = [&] { return std::min(v, std::max(clamp64(i128{b} * v / t1), low)); };
        if (v < 1) {
            r.flow = 0;
            r.draw_limit = t1 < v ? std::min(v, e) : 0;
        } else {
            if (t1 < 1) {
                r.flow = v;
            } else if (t1 < v) {
                // Above it, the excess drains in proportion: ceil((v - t1) * b / t1) on top of b.
                const i128 extra = ((i128{v} - t1) * b + t1 - 1) / t1;
                r.flow = std::min(v, clamp64(i128{b} + extra));
            } else {
                r.flow = share();
            }
            r.draw_limit = t1 < v ? std::min(v, e) : share();
        }
    }
    r.diverted.reset();
    r.delivered_flag = false;
    r.outside_change = false;
    r.drawn = 0;
    r.delivered = 0;
}

void reach_jobs_collect(TableJobs& jobs, WaterBodies& bodies, ReachWorld& reaches, const vf::FluidWorld& cells,
                        Duration& reach_time, std::uint64_t now, std::uint64_t seed, wg::WorldgenKind kind) {
    reach_time = {};
    const auto spent = table_jobs_apply(jobs, bodies, reaches, cells, seed, kind, now);
    add_time(reach_time, spent);
}

void reach_jobs_upkeep(ReachUpkeepView view, world::World* world, std::uint64_t seed, wg::WorldgenKind kind,
                       const RegionView& regions, const SimLevelOf& level_of, const ChunkOpener& open) {
    const auto started = Clock::now();
    if (world != nullptr) {
        backwater_upkeep(view.reaches, view.cells, view.now, *world);
        backwater(view.reaches, view.cells, view.openings, view.generated_chunks, *world, seed, kind, regions, level_of,
                  open);
    }
    resolve_rechecked(view.reaches, view.rivers, seed, kind);
    listed_reaches(view.rivers, view.reaches, view.table_jobs, view.now, seed, kind);
    piece_states(view.reaches, regions, level_of);
    vf::ReachNet& net = view.reaches.state.net;
    if (!net.records.empty()) net.refresh(vf::ReachContext{seed, kind});
    for (const std::uint32_t i : net.due) {
        vf::fluid_check(i < net.records.size(), "a reach index");
        reach_set_flow(net.records[i]);
    }
    add_time(view.reach_time, Clock::now() - started);
}

}  // namespace server::fluids
