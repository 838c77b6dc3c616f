/*
 * Moves herds between stored records and live entities as the columns around them change, pause or
 * resume. collect_touched_regions gathers the regions worth a look, schedule_residency_work turns
 * them and the dormant herds into work items, and materialise_herds works through the queue within
 * a limit per pass; they depend on one another in that order. They share the Residency queue with
 * its sets of queued and live ids, the Touched regions and the HerdRecords. A herd that comes in
 * leaves the records once it is spawned, and a herd that folds is written to them before its
 * entity is despawned.
 */
#include "server/creatures/residency.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "life/day_rhythm.hpp"
#include "life/herd_hash.hpp"
#include "server/clock/day_clock.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/herds.hpp"
#include "server/creatures/records.hpp"
#include "server/creatures/spawn_tasks.hpp"
#include "server/creatures/store.hpp"
#include "server/creatures/terrain.hpp"
#include "server/world/columns.hpp"
#include "server/world/sim_levels.hpp"
#include "server/world/world_rules.hpp"
#include "voxel_core/world/column.hpp"

namespace server::creatures {

namespace {

constexpr float TWO_PI = 6.2831855f;

std::uint64_t levels_version(const engine::World& world) {
    const auto* levels = world.get_resource<world::SimLevels>();
    return levels != nullptr ? levels->transitions : 0;
}

// Sort key for the queue, smaller being served sooner. The level is capped at 0x100000 before the
// multiplication by 16, so level 2 gives 32 and a huge level stays bounded; without SimLevels the
// key is 0 throughout and ids alone decide the order.
std::uint64_t level_key(const engine::World& world, float x, float z) {
    const auto* levels = world.get_resource<world::SimLevels>();
    if (levels == nullptr) return 0;
    const voxel_core::world::ColumnPos c{voxel_core::chunk_coord_of(block_of(x)), voxel_core::chunk_coord_of(block_of(z))};
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(levels->level_at(c)), 0x100000) * 16;
}

bool column_paused(const engine::World& world, float x, float z) {
    const auto* levels = world.get_resource<world::SimLevels>();
    if (levels == nullptr || !levels->enabled) return false;
    return levels->paused_at({voxel_core::chunk_coord_of(block_of(x)), voxel_core::chunk_coord_of(block_of(z))});
}

bool column_cached(const world::World& w, float x, float z) {
    const auto it = w.column_stamps.find(voxel_core::world::column_key(
        {voxel_core::chunk_coord_of(block_of(x)), voxel_core::chunk_coord_of(block_of(z))}));
    // A stamp of 0 counts as not cached, the same as a column without an entry.
    return it != w.column_stamps.end() && it->second != 0;
}

// Ticks since the record was taken, on the records' own clock.
std::uint64_t time_away(const life::HerdRecord& r, std::uint64_t stored_now) {
    // A record stamped later than the current clock counts as just taken; the unsigned subtraction
    // would otherwise wrap to an enormous absence.
    return r.last_tick > stored_now ? 0 : stored_now - r.last_tick;
}

life::FileRegion file_region_at(float x, float z) {
    // Rounded to whole blocks in double and saturated, so that a position beyond the 32-bit range
    // lands on the limit instead of overflowing the conversion.
    return life::file_region_of(base::saturating_cast<std::int32_t>(std::round(double{x})),
                                base::saturating_cast<std::int32_t>(std::round(double{z})));
}

}  // namespace

bool creatures_enabled(const engine::World& world) {
    const auto* rules = world.get_resource<Rules>();
    const auto* options = world.get_resource<CreatureOptions>();
    return (rules != nullptr && rules->creatures) || (options != nullptr && options->stress != 0);
}

void collect_touched_regions(engine::World& world) {
    auto& touched = world.resource_mut<Touched>();
    auto& records = world.resource_mut<HerdRecords>();
    const auto& w = world.resource<world::World>();
    touched.regions.clear();
    // With no records and creatures switched off there is nothing to bring in. The column stamp
    // still advances, so that changes made meanwhile are not replayed if creatures are switched on
    // later.
    if (records.records.empty() && !creatures_enabled(world)) {
        touched.seen_column_stamp = w.stamp_counter;
        records.pending.clear();
        return;
    }
    if (w.stamp_counter != touched.seen_column_stamp) {
        for (const auto& [key, stamp] : w.column_stamps) {
            if (stamp <= touched.seen_column_stamp) continue;
            // The key holds x in its low half and z in its high half; going through uint32
            // restores the sign, so 0x00000002FFFFFFFF becomes x = -1, z = 2.
            const voxel_core::world::ColumnPos c{static_cast<std::int32_t>(static_cast<std::uint32_t>(key)),
                                                 static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32))};
            // A region is 4 columns wide, and a changed column also touches the regions of its
            // direct neighbours, since a herd near the edge may have been waiting for it. Column x
            // = 3 covers 2 to 4 and so regions 0 and 1; x = 0 covers regions -1 and 0, the shift
            // rounding down.
            for (std::int32_t z = (c.z - 1) >> 2; z <= (c.z + 1) >> 2; ++z)
                for (std::int32_t x = (c.x - 1) >> 2; x <= (c.x + 1) >> 2; ++x) touched.regions.push_back({x, z});
        }
        touched.seen_column_stamp = w.stamp_counter;
    }
    // Regions set aside for paused columns, or by a fold, come back together at the next level
    // transition, which saves testing them again on the ticks between.
    if (const std::uint64_t v = levels_version(world); v != touched.seen_levels_version) {
        touched.seen_levels_version = v;
        touched.regions.insert(touched.regions.end(), touched.deferred.begin(), touched.deferred.end());
        touched.deferred.clear();
    }
    touched.regions.insert(touched.regions.end(), records.pending.begin(), records.pending.end());
    records.pending.clear();
}

// Queues an item unless its herd is already live, queued or tombstoned, or its surroundings are
// not ready; true only when it was queued. It relies on the live set that schedule_residency_work
// rebuilds beforehand. A New item also yields to an existing record, so a candidate never
// duplicates a stored herd.
bool offer(engine::World& world, life::CreatureRegion region, WorkItem item) {
    auto& residency = world.resource_mut<Residency>();
    const auto& records = world.resource<HerdRecords>();
    if (item.kind == WorkKind::New && records.records.contains(item.id)) return false;
    if (residency.live.contains(item.id) || residency.queued.contains(item.id)) return false;
    if (world.resource<HerdBook>().tombstones.contains(item.id)) return false;
    const auto& w = world.resource<world::World>();
    if (!area_loaded(w, item.x, item.y, item.z)) return false;
    // A paused column is no final refusal: the region is remembered in deferred and looked at
    // again after the next level transition.
    if (column_paused(world, item.x, item.z)) {
        world.resource_mut<Touched>().deferred.insert(region);
        return false;
    }
    // After a failed placement the herd is not tried again until the stamp of its neighbourhood
    // differs, because the same blocks would be searched again.
    if (auto f = residency.failed.find(item.id);
        f != residency.failed.end() && f->second.first == neighbourhood_stamp(w, item.x, item.z))
        return false;
    residency.queued.insert(item.id);
    residency.queue.push_back(std::move(item));
    return true;
}

void schedule_residency_work(engine::World& world) {
    {
        auto& residency = world.resource_mut<Residency>();
        world.query<const Herd>().with<Dormant>().each([&](engine::Entity e, const Herd& h) {
            // The insert into queued doubles as the test for a repeat: a herd that stays dormant
            // over several ticks while its item waits is queued for folding once.
            if (residency.queued.insert(h.id).second)
                residency.queue.push_back(WorkItem{WorkKind::Fold, std::nullopt, e, h.id, h.centre[0], h.centre[1], h.centre[2]});
        });
        // Rebuilt from the entities before the offers below, which use it to reject herds that
        // already stand in the world. Dormant herds are included, so one that waits to fold cannot
        // also be brought in.
        residency.live.clear();
        world.query<const Herd>().each([&](const Herd& h) { residency.live.insert(h.id); });
    }
    auto& touched = world.resource_mut<Touched>();
    std::sort(touched.regions.begin(), touched.regions.end());
    touched.regions.erase(std::unique(touched.regions.begin(), touched.regions.end()), touched.regions.end());
    const std::vector<life::CreatureRegion> regions = touched.regions;
    const auto& cells = world.resource<SpawnCells>();
    const auto& store = world.resource<CreatureStore>();
    const auto& w = world.resource<world::World>();
    const std::uint64_t now = sim_now(world), stored_now = record_now(world), seed = w.seed;
    for (const auto& region : regions) {
        if (const auto* list = cells.candidates({region.x, region.z})) {
            for (const auto& cand : *list) {
                // While the file region of a candidate is still listed as unread, the candidate is
                // held back: offer can only compare it with records in memory, and one for the
                // same id might not be there yet.
                if (!store.unread.empty() && store.unread.contains(file_region_at(cand.x, cand.z))) continue;
                (void)offer(world, region, WorkItem{WorkKind::New, cand, engine::Entity::none(), cand.id, cand.x, cand.y, cand.z});
            }
        }
        const auto& records = world.resource<HerdRecords>();
        if (records.records.empty()) continue;
        const auto ids = records.by_region.find(region);
        if (ids == records.by_region.end()) continue;
        const std::vector<std::uint64_t> listed = ids->second;
        for (const std::uint64_t id : listed) {
            const auto it = world.resource<HerdRecords>().records.find(id);
            if (it == world.resource<HerdRecords>().records.end()) continue;
            const life::HerdRecord& r = it->second;
            const life::Species* species = life::species_at(r.kind);
            if (species == nullptr || r.tombstone()) continue;
            const std::uint64_t away = time_away(r, stored_now);
            // Stored centres are in 1/32 block, so 3216 stands for 100.5.
            const float x = static_cast<float>(r.centre_x) / 32.0f, y = static_cast<float>(r.centre_y) / 32.0f,
                        z = static_cast<float>(r.centre_z) / 32.0f;
            const auto d = life::dormant_drift_after(*species, r.id, static_cast<float>(r.home_x),
                                                     static_cast<float>(r.home_z), x, z, away, now, seed, 0.0f);
            WorkItem item{WorkKind::Materialise, std::nullopt, engine::Entity::none(), r.id, x, y, z};
            // A schedule of 255 leaves the item at the stored centre. Otherwise it moves to the
            // drifted position, and its height comes from the cached column, which is why an
            // uncached column is skipped before the lookup.
            if (d.schedule != 255) {
                if (!column_cached(w, d.x, d.z)) continue;
                item.x = d.x;
                item.z = d.z;
                item.y = static_cast<float>(w.cached_column_info(block_of(d.x), block_of(d.z)) + 1);
            }
            (void)offer(world, region, std::move(item));
        }
    }
}

namespace {

struct Placement {
    bool found = false;
    std::int32_t x = 0, y = 0, z = 0;
    bool bed = false;
    Vec3 bed_place{};
};

// The 8 x 8 cells of 8 blocks around the centroid, within the home range and the world border;
// nullopt when the probe budget ran out.
std::optional<Placement> find_place(const world::World& w, const fluids::FluidSim* fluid, const life::Species& s, life::Vec2 home, Vec3 c,
                                    bool bedding, std::uint64_t seed, std::uint64_t id, std::uint32_t& probes,
                                    std::optional<std::uint32_t> budget) {
    // Rounded up, so that a creature 1.4 blocks tall asks for 2 free rows.
    const std::int32_t headroom = static_cast<std::int32_t>(std::ceil(s.height));
    Ground g(w, fluid);
    Placement best;
    float best_score = 0.0f, best_d = 0.0f;
    std::uint64_t best_hash = 0;
    for (int i = 0; i < 64; ++i) {
        // Tests one corner block per cell of 8, from 3 cells below the centroid's cell to 4 above.
        // For a centroid at x = 100 the cell starts at 96 and the tested columns run from 72 to
        // 128; floor division keeps the grid even below zero.
        const std::int32_t X = (base::floor_div<std::int32_t>(block_of(c[0]), 8) + i % 8) * 8 - 24;
        const std::int32_t Z = (base::floor_div<std::int32_t>(block_of(c[2]), 8) + i / 8) * 8 - 24;
        const float px = static_cast<float>(X) + 0.5f, pz = static_cast<float>(Z) + 0.5f;
        if (life::length_of(px - home.x, pz - home.z) > static_cast<float>(s.home_radius)) continue;
        if (!within_border(px, pz, s.half_width)) continue;
        // The search for ground starts 8 rows above the centroid and goes down to 8 rows below it.
        const std::int32_t top = block_of(c[1]) + 8;
        std::optional<std::int32_t> at;
        if (const RowVerdict v = first_ground_verdict(g, X, Z, top, top - 16, headroom); v.verdict == DRY) at = v.row;
        if (!at) continue;
        // Only cells with dry ground count as probes. When the budget runs out the best cell so
        // far is discarded, so the repeated search compares the full set instead of settling for a
        // partial one.
        if (budget && probes >= *budget) return std::nullopt;
        ++probes;
        const float d = life::length_of(px - c[0], pz - c[2]);
        // Outside bedding the nearest cell wins, and of two equally near the one scanned first
        // stays.
        float score = -d;
        if (bedding) {
            int cover = 0;
            for (float radius : {2.0f, 4.0f})
                for (int k = 0; k < 8; ++k) {
                    // Eight directions 45 degrees apart on rings of 2 and 4 blocks, rounded to
                    // blocks: at 45 degrees the inner ring tests the offset (1, 1), the outer one
                    // (3, 3). The blocks are read at the height of the feet.
                    const float a = static_cast<float>(k) * 0.7853982f;
                    const auto bx = X + static_cast<std::int32_t>(std::round(std::cos(a) * radius));
                    const auto bz = Z + static_cast<std::int32_t>(std::round(std::sin(a) * radius));
                    const auto id_at = g.block(bx, *at, bz);
                    const auto* def = id_at ? voxel_core::block_def(*id_at) : nullptr;
                    if (def != nullptr && (def->material == voxel_core::Material::Wood ||
                                           def->material == voxel_core::Material::Foliage))
                        ++cover;
                }
            // One block of wood or foliage outweighs 3 blocks of distance (0.0625 times 48), so
            // full cover of 16 hits is worth 48 blocks.
            score = -d / 48.0f + 0.0625f * static_cast<float>(cover);
        }
        // The hash depends only on the seed, the herd and the cell, so equally good beds are
        // settled the same way on a repeated search, without favouring the scan order.
        const std::uint64_t h = life::step(life::step(life::sm(seed ^ id), static_cast<std::uint32_t>(X) |
                                                                                 std::uint64_t{static_cast<std::uint32_t>(*at)} << 32),
                                           static_cast<std::uint32_t>(Z) | life::STREAM_BED << 32);
        const bool better = !best.found || score > best_score || (score == best_score && (bedding ? h < best_hash : d < best_d));
        if (better) {
            best = Placement{true, X, *at, Z, bedding, Vec3{px, static_cast<float>(*at), pz}};
            best_score = score;
            best_d = d;
            best_hash = h;
        }
    }
    return best;
}

// The first dry standing row of a column within four blocks of the chosen height.
std::optional<std::int32_t> dry_row_near(Ground& g, std::int32_t x, std::int32_t z, std::int32_t y0, std::int32_t headroom) {
    // Nine rows, highest first: with y0 = 64 it tries 68 down to 60, so a ledge is preferred to
    // the ground beneath it.
    for (std::int32_t y = y0 + 4; y >= y0 - 4; --y)
        if (ground_probe(g, x, y, z, headroom) == DRY) return y;
    return std::nullopt;
}

// Where one member stands, within the world border: the first dry place of its own column near
// the chosen height; else a dry place on the herd's spiral around the chosen cell, member i of n
// trying the points i, i + n, i + 2n and i + 3n, so that members whose own ground is wet (a herd
// stored while it waded) do not all stand on the one cell; else the chosen cell.
Vec3 set_down(const world::World& w, const fluids::FluidSim* fluid, const life::Species& s, life::Vec2 home, float x,
              float z, const Placement& p, std::size_t index, std::size_t count) {
    const std::int32_t headroom = static_cast<std::int32_t>(std::ceil(s.height));
    Ground g(w, fluid);
    if (within_border(x, z, s.half_width))
        if (const auto y = dry_row_near(g, block_of(x), block_of(z), p.y, headroom)) return Vec3{x, static_cast<float>(*y), z};
    const float cx = static_cast<float>(p.x) + 0.5f, cz = static_cast<float>(p.z) + 0.5f;
    const float spacing = s.herding ? s.herding->spacing : 1.0f;
    // Member 1 of 3 tries the points 1, 4, 7 and 10; the step by count keeps two members from ever
    // trying the same point number.
    for (std::size_t k = index; k < index + 4 * count; k += count) {
        // The golden angle with a square-root radius spreads the points evenly. Point 4 with a
        // spacing of 2 lies 4 blocks out, and point 0 is the chosen cell itself.
        const float a = static_cast<float>(k) * 2.399963f, r = std::sqrt(static_cast<float>(k)) * spacing;
        const float px = cx + std::cos(a) * r, pz = cz + std::sin(a) * r;
        if (life::length_of(px - home.x, pz - home.z) > static_cast<float>(s.home_radius)) continue;
        if (!within_border(px, pz, s.half_width)) continue;
        if (const auto y = dry_row_near(g, block_of(px), block_of(pz), p.y, headroom)) return Vec3{px, static_cast<float>(*y), pz};
    }
    return Vec3{cx, static_cast<float>(p.y), cz};
}

Mind new_mind(std::uint64_t now, std::uint64_t seed, std::uint64_t herd, std::uint8_t index, std::uint8_t schedule) {
    Mind m;
    m.since = m.next_think = m.thought = now;
    const auto start = life::schedule_start(schedule);
    m.activity = start.activity;
    m.act = start.act;
    const auto needs = life::starting_needs(seed, herd, index);
    m.hunger = needs.hunger;
    m.fatigue = needs.fatigue;
    return m;
}

// Done and Dropped both finish an item and release its id; PutBack keeps the id queued, returns
// the item to the queue and ends the pass.
enum class Outcome { Done, Dropped, PutBack };

// `stored_now`: the records' clock (record_now).
Outcome fold_back(engine::World& world, const WorkItem& item, std::uint64_t stored_now) {
    // The item may have waited while its herd was removed, so the entity is checked again before
    // it is read.
    if (!world.is_alive(item.herd) || !world.has<Herd>(item.herd)) return Outcome::Dropped;
    life::HerdRecord r = live_herd_record(world, item.herd, stored_now);
    const auto region = store_herd_record(world.resource_mut<HerdRecords>(), std::move(r));
    // Goes to deferred rather than pending, so that folding does not by itself put the herd up for
    // return on the next tick.
    world.resource_mut<Touched>().deferred.insert(region);
    world.commands().despawn(item.herd);
    ++world.resource_mut<CreatureStats>().folded;
    return Outcome::Done;
}

void note_failure(engine::World& world, const WorkItem& item, const life::Species& species, float x, float z,
                  std::uint64_t stored_now) {
    auto& residency = world.resource_mut<Residency>();
    const std::uint64_t stamp = neighbourhood_stamp(world.resource<world::World>(), x, z);
    auto [it, fresh] = residency.failed.try_emplace(item.id, stamp, 0);
    if (!fresh && it->second.first != stamp) it->second.second = 0;
    it->second.first = stamp;
    if (++it->second.second <= 2) return;
    residency.failed.erase(it);
    world.resource_mut<HerdBook>().tombstones.insert(item.id);
    (void)species;
    const auto home_x = base::saturating_cast<std::int32_t>(std::round(double{x}));
    const auto home_z = base::saturating_cast<std::int32_t>(std::round(double{z}));
    std::uint16_t kind = item.candidate ? item.candidate->species : 0;
    // Points into the record map. The home and kind are copied out before the tombstone is stored,
    // because storing first erases the old record under this id and leaves the pointer dangling.
    life::HerdRecord* stored = nullptr;
    auto& records = world.resource_mut<HerdRecords>();
    if (auto r = records.records.find(item.id); r != records.records.end()) stored = &r->second;
    // The tombstone takes the stored home, so that it lands in the file that holds the herd.
    const std::int32_t hx = stored != nullptr ? stored->home_x : home_x;
    const std::int32_t hz = stored != nullptr ? stored->home_z : home_z;
    if (stored != nullptr) kind = stored->kind;
    (void)store_herd_record(records, life::tombstone_record(item.id, kind, hx, hz, stored_now));
}

// Builds the members from the record or the candidate, finds one place for the herd, sets each
// member down near it and spawns them. Nothing is spawned and no record removed before a place is
// found, so an item that is put back can start afresh.
Outcome bring_in(engine::World& world, const WorkItem& item, std::uint64_t now, float elevation, std::uint64_t seed,
                 std::uint32_t& probes, std::optional<std::uint32_t> budget) {
    auto& records = world.resource_mut<HerdRecords>();
    const life::HerdRecord* stored = nullptr;
    if (item.kind == WorkKind::Materialise) {
        if (auto it = records.records.find(item.id); it != records.records.end()) {
            if (it->second.kind > 1 || it->second.tombstone()) return Outcome::Dropped;
            stored = &it->second;
        }
    }
    // Tombstones and loaded ground were tested by offer too, but both can change while the item
    // waits in the queue.
    if (world.resource<HerdBook>().tombstones.contains(item.id)) return Outcome::Dropped;
    const auto& w = world.resource<world::World>();
    const auto* fluid = world.get_resource<fluids::FluidSim>();
    if (!area_loaded(w, item.x, item.y, item.z)) return Outcome::Dropped;

    Herd herd;
    herd.id = item.id;
    std::vector<MemberBundle> members;
    if (stored != nullptr) {
        herd.kind = stored->kind;
        herd.home = {static_cast<float>(stored->home_x), static_cast<float>(stored->home_z)};
        // Waypoints are stored as offsets from the home and become world positions here.
        if (stored->flags & life::FLAG_WAYPOINT)
            herd.waypoint = life::Vec2{herd.home.x + stored->waypoint_dx, herd.home.z + stored->waypoint_dz};
        const life::Species& s = *life::species_at(stored->kind);
        const auto drift = life::dormant_drift_after(s, stored->id, herd.home.x, herd.home.z,
                                                     static_cast<float>(stored->centre_x) / 32.0f,
                                                     static_cast<float>(stored->centre_z) / 32.0f,
                                                     time_away(*stored, record_now(world)), now, seed, elevation);
        const float cx = static_cast<float>(stored->centre_x) / 32.0f, cz = static_cast<float>(stored->centre_z) / 32.0f;
        for (const auto& m : stored->members) {
            const auto place = life::member_place(*stored, m);
            MemberBundle b;
            b.pos = {place.x, place.y, place.z};
            b.yaw = place.yaw;
            b.variant = m.variant;
            b.mind.since = b.mind.next_think = b.mind.thought = now;
            b.mind.activity = m.activity;
            b.mind.act = m.act;
            b.mind.hunger = m.hunger;
            b.mind.fatigue = m.fatigue;
            b.mind.fear = m.fear;
            if (drift.schedule != 255) {
                // The herd shifts as a whole and keeps its formation: with the stored centre at x
                // = 100 and the item at 140, a member at 103 arrives at 143. Heights keep their
                // offset from the centre in the same way.
                b.pos[0] += item.x - cx;
                b.pos[2] += item.z - cz;
                b.pos[1] = item.y + (place.y - static_cast<float>(stored->centre_y) / 32.0f);
                const float minutes = drift.elapsed_s / 60.0f;
                // Needs go on rising during the absence, with the rate as a share of the full
                // scale per minute. Two minutes at 0.1 add 51, so a stored hunger of 40 becomes
                // 91; the clamp keeps long absences from wrapping the byte.
                b.mind.hunger = static_cast<std::uint8_t>(
                    std::clamp(std::round(minutes * s.hunger_rise * 255.0f + m.hunger), 0.0f, 255.0f));
                b.mind.fatigue = static_cast<std::uint8_t>(
                    std::clamp(std::round(minutes * s.fatigue_rise * 255.0f + m.fatigue), 0.0f, 255.0f));
                b.mind.fear = 0;
                const auto start = life::schedule_start(drift.schedule);
                b.mind.activity = start.activity;
                b.mind.act = start.act;
            }
            members.push_back(b);
        }
    } else {
        // A Materialise item whose record has gone also takes this branch. It carries no
        // candidate, so members stays empty and it is dropped below.
        const std::uint16_t kind = item.candidate ? item.candidate->species : 0;
        herd.kind = kind;
        herd.home = {item.x, item.z};
        const life::Species& s = *life::species_at(kind);
        const std::uint8_t schedule = life::schedule_byte(s, elevation);
        if (item.candidate) {
            const auto& cand = *item.candidate;
            for (std::uint8_t j = 0; j < cand.count && j < life::MAX_CANDIDATE_MEMBERS; ++j) {
                const auto& m = cand.members[j];
                MemberBundle b;
                b.pos = {cand.x + m.dx, cand.y, cand.z + m.dz};
                // The angle from the member toward the candidate's point, wrapped into 0 to
                // TWO_PI: an offset of dx = 1, dz = 0 gives -1.57 and then 4.71. A member exactly
                // on the point has no direction and gets 0.
                float yaw = (m.dx == 0.0f && m.dz == 0.0f) ? 0.0f : std::atan2(-m.dx, -m.dz);
                if (yaw < 0.0f) yaw += TWO_PI;
                b.yaw = yaw;
                b.variant = m.calf;
                b.mind = new_mind(now, seed, item.id, j, schedule);
                members.push_back(b);
            }
        }
    }
    // Must come before the mean and members.front(), which both need at least one member.
    if (members.empty()) return Outcome::Dropped;
    const life::Species& species = *life::species_at(herd.kind);
    Vec3 c{};
    for (const auto& m : members)
        for (int k = 0; k < 3; ++k) c[static_cast<std::size_t>(k)] += m.pos[static_cast<std::size_t>(k)];
    for (float& v : c) v /= static_cast<float>(members.size());
    // Searched from within the border, so that a herd that drifted past it, or a candidate there,
    // still finds the ground inside it.
    c[0] = inside_border(c[0], species.half_width);
    c[2] = inside_border(c[2], species.half_width);
    // The first member's activity decides for the whole herd whether a bed is searched for.
    const bool bedding = members.front().mind.activity == 7;
    const auto place = find_place(w, fluid, species, herd.home, c, bedding, seed, item.id, probes, budget);
    if (!place) return Outcome::PutBack;
    if (!place->found) {
        note_failure(world, item, species, item.x, item.z, record_now(world));
        return Outcome::Dropped;
    }
    world.resource_mut<Residency>().failed.erase(item.id);
    for (std::size_t i = 0; i < members.size(); ++i)
        members[i].pos = set_down(w, fluid, species, herd.home, members[i].pos[0], members[i].pos[2], *place, i, members.size());
    if (place->bed) {
        herd.bed = place->bed_place;
        const auto* clock = world.get_resource<clock::DayClock>();
        // Without a day clock the wait is reckoned from half a day and a day length of 1200
        // seconds.
        const std::uint64_t until =
            now + life::ticks_until_day(clock ? clock->day_fraction : 0.5, clock ? clock->day_len_s : 1200.0);
        std::vector<std::uint8_t> adults;
        for (std::size_t i = 0; i < members.size(); ++i) {
            members[i].mind.bed = place->bed_place;
            members[i].mind.bed_until = until;
            if (members[i].variant == 0) adults.push_back(static_cast<std::uint8_t>(i));
        }
        if (!adults.empty()) {
            const std::uint64_t n = adults.size();
            // The watch passes to the next adult every 38400 ticks, from a start fixed by the herd
            // id. With 3 adults, a start of 2 and tick 80000 this is (2 + 2) % 3 = 1, the second
            // adult. Members with a variant other than 0 are left out.
            const std::uint8_t watch = adults[(life::sm(item.id ^ life::STREAM_WATCH) % n + (now / 38400) % n) % n];
            members[watch].mind.activity = 8;
            members[watch].mind.act = ACT_WATCH;
            herd.watch = watch;
        }
    }
    herd.centre = c;
    spawn_herd(world, herd, members);
    (void)remove_herd_record(world.resource_mut<HerdRecords>(), item.id);
    ++world.resource_mut<CreatureStats>().materialised;
    return Outcome::Done;
}

}  // namespace

void materialise_herds(engine::World& world) {
    const std::uint64_t now = sim_now(world);
    auto& residency = world.resource_mut<Residency>();
    residency.pass.clear();
    residency.probes = 0;
    auto& stats = world.resource_mut<CreatureStats>();
    stats.queue_peak = std::max(stats.queue_peak, residency.queue.size());
    if (residency.queue.size() >= 2) {
        std::vector<std::pair<std::uint64_t, WorkItem>> keyed;
        keyed.reserve(residency.queue.size());
        for (auto& item : residency.queue) keyed.emplace_back(level_key(world, item.x, item.z), std::move(item));
        // Sorted backwards because items are taken from the end: keys 32, 16, 16 with ids 5, 9, 4
        // are served as 4, 9, 5.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second.id > b.second.id;
        });
        residency.queue.clear();
        for (auto& [k, item] : keyed) residency.queue.push_back(std::move(item));
    }
    const float elevation = sun_now(world);
    const std::uint64_t seed = world_seed(world);
    std::uint32_t probes = 0;
    while (world.resource<Residency>().pass.size() < PASS_ITEMS) {
        auto& r = world.resource_mut<Residency>();
        // The first item of a pass has no probe limit, so even a costly search completes and the
        // queue cannot stall on it; later items share what is left.
        const std::optional<std::uint32_t> budget =
            r.pass.empty() ? std::nullopt : std::optional<std::uint32_t>(PASS_PROBES);
        if (budget && probes >= *budget) break;
        if (r.queue.empty()) break;
        WorkItem item = std::move(r.queue.back());
        r.queue.pop_back();
        const Outcome outcome = item.kind == WorkKind::Fold
                                    ? fold_back(world, item, record_now(world))
                                    : bring_in(world, item, now, elevation, seed, probes, budget);
        auto& after = world.resource_mut<Residency>();
        if (outcome == Outcome::PutBack) {
            after.queue.push_back(std::move(item));
            break;
        }
        // Released only now, so that the herd could not be queued twice while its item was
        // pending. A dropped herd may be offered again when its region is next touched.
        after.queued.erase(item.id);
        after.pass.emplace_back(level_key(world, item.x, item.z), item.id);
    }
    auto& r = world.resource_mut<Residency>();
    r.probes = probes;
    const auto& records = world.resource<HerdRecords>();
    auto& s = world.resource_mut<CreatureStats>();
    s.stored = records.records.size();
    // Relies on store and remove keeping tombstone_count exact; a count above the number of
    // records would wrap.
    s.stored_live = records.records.size() - records.tombstone_count;
}

}  // namespace server::creatures
