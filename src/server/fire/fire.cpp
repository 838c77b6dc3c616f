/*
 * Ages, spreads and puts out fire through scheduled visits to single burning cells.
 * fire_step_system passes the newly lit cells and due items to fire_step, which shares a limited
 * number of visits among player regions, puts the rest back and calls visit_fire where fire still
 * stands. A visit reads blocks, water and rain through FireWorld, requests changes through
 * break_block and schedules the next visit. Fire::stages holds the age of visited fires between
 * ticks and is saved with the chunks. Chances come from fire_roll, so equal seed, tick, cell and
 * tag repeat the same roll.
 */
#include "server/fire/fire.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <tuple>

#include "server/destruction/breaks.hpp"
#include "server/edits/checked_writes.hpp"
#include "server/fluids/wire/lookups.hpp"
#include "server/fx/fx.hpp"
#include "server/persistence/queued_work.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"
#include "server/weather/query.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/columns.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/sim_levels.hpp"
#include "server/world/world_rules.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/structure/blast.hpp"

namespace server::fire {

namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::schedule::DueItem;
using voxel_core::schedule::DueItemKind;
using voxel_core::structure::mix64;

// Separate tags give one cell unrelated rolls within a tick. fire_roll shifts the tag up by 32
// bits, so only its low 32 bits take part.
constexpr std::uint64_t TAG_DOUSE = 0x46444F55;  // FDOU
constexpr std::uint64_t TAG_AGE = 0x46414745;    // FAGE
constexpr std::uint64_t TAG_CATCH = 0x46434154;  // FCAT
constexpr std::uint64_t TAG_TIME = 0x46494E54;   // FINT

// Four bits per axis, so -1 becomes 15 and the step (-1, 0, 1) gives 0xF01. Steps from -8 to 7
// stay distinct, which covers the -1 to 4 used here.
constexpr std::uint64_t direction_word(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    return (static_cast<std::uint64_t>(dx & 15) << 8) | (static_cast<std::uint64_t>(dy & 15) << 4) |
           static_cast<std::uint64_t>(dz & 15);
}
constexpr std::uint64_t catch_tag(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    return direction_word(dx, dy, dz) ^ 0x46520888;
}
// Differs from catch_tag for the same step, so the wetness roll does not repeat the catching roll
// that has just passed.
constexpr std::uint64_t wet_tag(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    return direction_word(dx, dy, dz) ^ 0x46570888;
}

// Compares the top 24 bits of the roll, which a float holds exactly, with p * 2^24. A p of 0
// therefore fails for any roll and a p of 1 passes for any.
bool passes(std::uint64_t roll, float p) { return static_cast<float>(roll >> 40) < p * 16777216.0f; }

bool flammable(BlockId b) {
    const auto* def = voxel_core::block_def(b);
    return def != nullptr && def->catch_ != 0;
}

BlockPos offset(BlockPos p, std::int32_t dx, std::int32_t dy, std::int32_t dz) { return {p.x + dx, p.y + dy, p.z + dz}; }

BlockPos cell_of_item(const DueItem& item) {
    const voxel_core::LocalPos l = voxel_core::local_pos_of_cell(item.cell);
    return {item.chunk.x * voxel_core::CHUNK_SIZE + l.x, item.chunk.y * voxel_core::CHUNK_SIZE + l.y,
            item.chunk.z * voxel_core::CHUNK_SIZE + l.z};
}

std::uint16_t local_of(BlockPos p) {
    return static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(p)));
}


// Fire may come down from a roof-less sky only where no roof stands within 64 cells above.
bool roofed(const FireWorld& world, BlockPos cell) { return rain_and_cover_at(world, cell).second == Cover::Roof; }

// Whether wetness lets a catch through: q = 1 - 0.8 * wet.
bool dry_enough(float wet, std::uint64_t roll) {
    // A wetness of 0.5 gives q = 0.6 and full wetness 0.2, so even a soaked column lets about one
    // catch in five through. A dry one passes without looking at the roll.
    const float q = 1.0f - 0.8f * std::clamp(wet, 0.0f, 1.0f);
    return q >= 1.0f || (q > 0.0f && passes(roll, q));
}

}  // namespace

// Mixes in seed and tick, then x and y, then z with the tag. The unsigned casts keep negative
// coordinates from spilling into the other half of each word. No state is kept, so the order in
// which cells are visited does not change a roll.
std::uint64_t fire_roll(std::uint64_t seed, std::uint64_t tick, BlockPos cell, std::uint64_t tag) {
    const std::uint64_t t = mix64(seed ^ tick);
    const std::uint64_t h = mix64(t ^ (std::uint64_t{static_cast<std::uint32_t>(cell.x)} |
                                       (std::uint64_t{static_cast<std::uint32_t>(cell.y)} << 32)));
    return mix64(h ^ ((tag << 32) | std::uint64_t{static_cast<std::uint32_t>(cell.z)}));
}

std::pair<Rain, Cover> rain_and_cover_at(const FireWorld& world, BlockPos cell) {
    const std::optional<Rain> rain = world.rain_at(cell);
    // With neither rain nor wetness the column is not walked, so Open comes back even under a
    // roof; callers must not read it as proof of open sky.
    if (!rain || (rain->rain <= 0.0f && rain->wet <= 0.0f)) return {rain.value_or(Rain{}), Cover::Open};
    Cover cover = Cover::Open;
    for (std::int32_t y = cell.y + 1; y <= cell.y + 64;) {
        const BlockPos p{cell.x, y, cell.z};
        const auto b = world.block_at(p);
        if (!b) {
            // An unloaded chunk is skipped to its upper boundary.
            y = (voxel_core::chunk_coord_of(y) + 1) * voxel_core::CHUNK_SIZE;
            continue;
        }
        // Leaves are tested before solidity so that they do not count as a roof. The walk goes on
        // past them, because a solid block higher up still turns the answer into Roof.
        if (*b == blocks::LEAVES || *b == blocks::LEAVES_DRY) {
            cover = Cover::Leaves;
        } else if (voxel_core::block_is_solid(*b)) {
            return {*rain, Cover::Roof};
        }
        ++y;
    }
    return {*rain, cover};
}

namespace {

// The air cells around a burning cell, one below to four above, that its fire spreads into: by
// the roll against its stage, the most catching block beside each, and the rain on it.
void spread_into_air(FireWorld& world, BlockPos c, std::uint8_t k, std::uint64_t seed, std::uint64_t now,
                     std::vector<FireItem>& items) {
    const auto roll = [&](BlockPos p, std::uint64_t tag) { return fire_roll(seed, now, p, tag); };
    for (std::int32_t dy = -1; dy <= 4; ++dy)
        for (std::int32_t dz = -1; dz <= 1; ++dz)
            for (std::int32_t dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0 && dz == 0) continue;
                // Cells higher above the fire are harder to reach: the range is 100 up to one
                // above, then 200, 300 and 400 at four above.
                const std::uint64_t m = 100u * static_cast<std::uint64_t>(std::max(dy, 1));
                const std::uint64_t r = roll(c, catch_tag(dx, dy, dz)) % m;
                // A cheap first cut before any block is read. It equals the later test with e =
                // 30, so a `catch_` above 30 adds no chance. At stage 0 the bound is 84 / 30 = 2,
                // which is 3 rolls in 100; at stage 15 it is 84 / 45 = 1.
                if (r > 84u / (k + 30u)) continue;
                const BlockPos x = offset(c, dx, dy, dz);
                if (world.block_at(x) != blocks::AIR || world.water_at(x) != 0 ||
                    world.far(voxel_core::chunk_pos_of(x)))
                    continue;
                // The highest `catch_` among the six neighbours decides, not their sum. With none
                // the air cell cannot burn; with e = 5 at stage 0 the bound is 59 / 30 = 1.
                std::uint64_t e = 0;
                for (const auto& d : voxel_core::FACE_STEPS) {
                    const auto b = world.block_at(offset(x, d[0], d[1], d[2]));
                    const auto* def = b ? voxel_core::block_def(*b) : nullptr;
                    if (def != nullptr) e = std::max<std::uint64_t>(e, def->catch_);
                }
                if (e == 0 || r > (e + 54u) / (k + 30u)) continue;
                const auto rain = world.rain_at(x);
                // The rain test comes last since it may walk 64 cells up. Only a solid roof
                // exempts the cell; leaves give no shelter from wetness here.
                const bool catches = !rain || (rain->rain <= 0.0f && rain->wet <= 0.0f) || roofed(world, x) ||
                                     dry_enough(rain->wet, roll(c, wet_tag(dx, dy, dz)));
                if (catches) items.push_back({x, FireAction::Spread});
            }
}

}  // namespace

// Decides everything into `items` first and applies it afterwards, so that no decision sees a
// change made by the same visit. Returns whether the cell goes on burning.
bool visit_fire(Fire& fire, FireWorld& world, voxel_core::schedule::Schedule& schedule, BlockPos c, bool fire_spread,
                std::uint64_t seed, std::uint64_t now) {
    const auto roll = [&](BlockPos p, std::uint64_t tag) { return fire_roll(seed, now, p, tag); };
    const auto found = fire.stages.find(c);
    const std::uint8_t s = found != fire.stages.end() ? found->second : 0;
    std::vector<FireItem> items;
    // Water in the cell puts the fire out without a roll, whatever the cover.
    bool doused = world.water_at(c) != 0;
    std::uint8_t k = s;
    if (!doused) {
        const auto [rain, cover] = rain_and_cover_at(world, c);
        float p = 0.0f;
        if (rain.rain >= 0.1f) {
            // Older fires are doused more easily: stage 0 in rain of 1.0 gives 0.25 * 0.5 = 0.125,
            // and stage 15 in rain of 2.0 gives 0.75. Leaves halve that and a roof rules it out.
            p = (static_cast<float>(std::min<std::uint8_t>(s, 15)) / 15.0f * 0.5f + 0.25f) *
                std::min(rain.rain * 0.5f, 1.0f);
            if (cover == Cover::Leaves) p *= 0.5f;
            if (cover == Cover::Roof) p = 0.0f;
        }
        doused = p > 0.0f && passes(roll(c, TAG_DOUSE), p);
    }
    if (doused) {
        items.push_back({c, FireAction::PutOut});
    } else {
        // The stage grows on about one visit in three and is held at 15 in `k`, the value that is
        // stored.
        const std::uint8_t aged = roll(c, TAG_AGE) % 3 == 0 ? static_cast<std::uint8_t>(s + 1) : s;
        k = std::min<std::uint8_t>(aged, 15);
        bool fuel = false;
        for (const auto& d : voxel_core::FACE_STEPS) {
            const BlockPos n = offset(c, d[0], d[1], d[2]);
            const auto b = world.block_at(n);
            if (!b || *b >= voxel_core::BLOCK_KIND_COUNT || !flammable(*b)) continue;
            // Set before the burn roll and the distance test, so a flammable neighbour keeps the
            // fire alive even when it is not consumed on this visit.
            fuel = true;
            // Blocks above and below burn slightly more readily: a `burn` of 60 means 60 in 250
            // against 60 in 300 for the sides.
            const std::uint64_t m = d[1] != 0 ? 250 : 300;
            if (roll(c, catch_tag(d[0], d[1], d[2])) % m >= voxel_core::block_def(*b)->burn) continue;
            if (world.far(voxel_core::chunk_pos_of(n))) continue;
            FireAction action = FireAction::Burn;
            // A consumed block becomes fire in 5 of 10 rolls at stage 0 but 5 of 25 at stage 15;
            // otherwise it turns to air. The roll belongs to n, so several fires beside it share
            // the same roll in a tick. With `fire_spread` off blocks are still consumed, but none
            // turns into fire.
            if (fire_spread && roll(n, TAG_CATCH) % (k + 10u) <= 4) {
                const auto [rain, cover] = rain_and_cover_at(world, n);
                if (cover == Cover::Roof || dry_enough(rain.wet, roll(c, wet_tag(d[0], d[1], d[2]))))
                    action = FireAction::Ignite;
            }
            items.push_back({n, action});
        }
        // Without fuel a fire lasts until its stage reaches 4, then goes out. As no neighbour was
        // flammable, this is the only item in the list.
        if (aged >= 4 && !fuel) {
            items.push_back({c, FireAction::PutOut});
        } else if (fire_spread) {
            spread_into_air(world, c, k, seed, now, items);
            // Gives neighbours and air cells one common order by position, so the requests do not
            // depend on how they were found.
            std::sort(items.begin(), items.end(), [](const FireItem& a, const FireItem& b) {
                return std::tuple{a.cell.x, a.cell.y, a.cell.z, a.action} <
                       std::tuple{b.cell.x, b.cell.y, b.cell.z, b.action};
            });
        }
    }

    bool burning = true;
    struct Ignition {
        std::int64_t d2;
        BlockPos cell;
        std::uint8_t kind;
    };
    std::vector<Ignition> ignitions;
    for (FireItem& item : items) {
        const BlockPos n = item.cell;
        const std::int64_t dx = n.x - c.x, dy = n.y - c.y, dz = n.z - c.z;
        switch (item.action) {
            case FireAction::Burn:
            case FireAction::Ignite:
                // TNT is lit rather than consumed, for both actions, and so never becomes a fire
                // block itself.
                if (world.block_at(n) == blocks::TNT) {
                    world.break_block(n, blocks::TNT_LIT, destruction::EDIT_BURN);
                    item.action = FireAction::Burn;
                } else if (item.action == FireAction::Burn) {
                    world.break_block(n, blocks::AIR, destruction::EDIT_BURN);
                } else {
                    // New fires are held back until the blocks turned to air or lit TNT have been
                    // requested.
                    ignitions.push_back({dx * dx + dy * dy + dz * dz, n, destruction::EDIT_BURN});
                }
                break;
            case FireAction::Spread:
                ignitions.push_back({dx * dx + dy * dy + dz * dz, n, destruction::EDIT_FIRE});
                break;
            case FireAction::PutOut:
                world.break_block(c, blocks::AIR, destruction::EDIT_FIRE);
                burning = false;
                // Only fires put out by water or rain get the effect and count as extinguished;
                // one that ran out of fuel does not.
                if (doused) {
                    world.douse_effect(c);
                    ++fire.extinguished;
                }
                break;
        }
    }
    if (burning) {
        fire.stages[c] = k;
        // The next visit falls 96 to 127 ticks ahead, and the roll spreads out fires that were lit
        // together. Without this push the fire would not be visited again.
        schedule.push(voxel_core::chunk_pos_of(c), local_of(c), DueItemKind::Fire, now + 96 + (roll(c, TAG_TIME) & 31));
    } else {
        fire.stages.erase(c);
    }
    // Nearest cells are requested first; position and then kind settle equal distances, so the
    // order is fully determined.
    std::sort(ignitions.begin(), ignitions.end(), [](const Ignition& a, const Ignition& b) {
        return std::tuple{a.d2, a.cell.x, a.cell.y, a.cell.z, a.kind} < std::tuple{b.d2, b.cell.x, b.cell.y, b.cell.z, b.kind};
    });
    for (const Ignition& i : ignitions) world.break_block(i.cell, blocks::FIRE, i.kind);
    return burning;
}

void fire_step(Fire& fire, FireWorld& world, voxel_core::schedule::Schedule& schedule,
               const std::vector<BlockPos>& started, const std::vector<DueItem>& due, bool fire_spread,
               std::uint64_t seed, std::uint64_t now) {
    // A newly lit cell starts at stage 0 even if an earlier fire there left an entry behind.
    for (const BlockPos& p : started) fire.stages.erase(p);
    fire.ignited += started.size();
    std::vector<const DueItem*> items;
    for (const DueItem& item : due)
        if (item.kind == static_cast<std::uint8_t>(DueItemKind::Fire)) items.push_back(&item);
    const std::span<const std::uint32_t> regions =
        fire.single_label ? std::span<const std::uint32_t>{} : world.region_labels();
    std::vector<std::uint32_t> labels(items.size(), 0);
    if (!regions.empty())
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::uint32_t anchor = world.region_of(items[i]->chunk);
            // A region index outside the labels falls back to label 0, which is also the label
            // used when there are no regions.
            labels[i] = anchor < regions.size() ? regions[anchor] : 0;
        }
    (void)fire.drr.sync_labels(regions);
    std::vector<std::uint8_t> served(items.size(), 0);
    // Deficit round robin at a cost of 1 per visit, so that a region with many fires cannot use up
    // the visits of the others. Items that miss out keep a 0 in `served`.
    voxel_core::fluid::drr_round(
        fire.drr, FIRE_TICK_VISITS, labels,
        [&](std::size_t i) { return voxel_core::fluid::DrrEstimate{labels[i], 1, 0}; },
        [](std::size_t) { return std::uint64_t{1}; }, served);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const DueItem& item = *items[i];
        const std::uint64_t late = now > item.due ? now - item.due : 0;
        // Lateness is counted after taking off the item's credit: due at 100 with credit 4 and
        // handled at 110 counts as 6. Both subtractions are guarded because the values are
        // unsigned.
        fire.max_lag = std::max(fire.max_lag, late > item.credit ? late - item.credit : 0);
        if (served[i] == 0) {
            ++fire.deferred;
            ++schedule.kind_stats[static_cast<std::size_t>(DueItemKind::Fire)].put_back;
            // The original due tick and credit go back with the item, so its lateness keeps
            // growing instead of starting afresh.
            schedule.push_credited(item.chunk, item.cell, DueItemKind::Fire, item.due, item.credit);
            continue;
        }
        const BlockPos c = cell_of_item(item);
        // A block that is no longer fire loses its stage and is not scheduled again, which ends
        // its chain of visits.
        if (world.block_at(c) != blocks::FIRE) {
            ++fire.dropped;
            fire.stages.erase(c);
            continue;
        }
        ++fire.visits;
        (void)visit_fire(fire, world, schedule, c, fire_spread, seed, now);
    }
}

namespace {

// Reads go straight to the world's chunks while writes go to the BreakQueue, so visits later in
// the same step still see the blocks as they were. The chunks and the queue must exist; fluids,
// rain, simulation levels and effects may be missing.
class AppFireWorld final : public FireWorld {
public:
    explicit AppFireWorld(engine::World& world)
        : world_(world),
          chunks_(world.resource<world::World>()),
          fluid_(world.get_resource<fluids::FluidSim>()),
          queue_(world.resource_mut<destruction::BreakQueue>()) {}
    std::optional<BlockId> block_at(BlockPos p) const override { return chunks_.block_at(p); }
    // The mass the cell holds now, else the untouched generated water: the level published to
    // clients reads a film of water as dry and lags the cells, and no fire burns on in either.
    std::uint32_t water_at(BlockPos p) const override { return fluids::fluid_mass_in(fluid_, chunks_, p); }
    // The weather's rain over the burning columns; with the weather off every column is dry.
    std::optional<Rain> rain_at(BlockPos p) const override {
        const auto* cache = world_.get_resource<world_weather::RainCache>();
        if (cache == nullptr) return std::nullopt;
        const auto [rain, wet] = world_weather::rain_at_column(*cache, p);
        return Rain{rain, wet};
    }
    bool far(ChunkPos chunk) const override {
        // Without simulation levels, or with them disabled, no chunk counts as far.
        const auto* levels = world_.get_resource<world::SimLevels>();
        return levels != nullptr && levels->enabled && levels->nearest_anchor({chunk.x, chunk.z}).distance > levels->distance;
    }
    // Regions while more than one group of players is simulated; one region otherwise.
    std::span<const std::uint32_t> region_labels() const override {
        // An empty span makes fire_step give all items label 0 and skip region_of, which needs
        // SimLevels to be present.
        const auto* regions = world_.get_resource<world::SimRegions>();
        if (regions == nullptr || world_.get_resource<world::SimLevels>() == nullptr ||
            std::none_of(regions->labels.begin(), regions->labels.end(), [](std::uint32_t l) { return l != 0; }))
            return {};
        return regions->labels;
    }
    std::uint32_t region_of(ChunkPos chunk) const override {
        return world_.resource<world::SimLevels>().nearest_anchor({chunk.x, chunk.z}).index;
    }
    void break_block(BlockPos cell, BlockId block, std::uint8_t kind) override {
        (void)queue_.break_block(cell, block, kind, queue_.clock,
                                 destruction::break_level_at(world_, voxel_core::chunk_pos_of(cell)));
    }
    void douse_effect(BlockPos cell) override {
        if (auto* fx_queue = world_.get_resource_mut<fx::FxQueue>()) fx::touch_chunk(*fx_queue, fx::FX_FIRE_DOUSED, 1, cell);
    }

private:
    engine::World& world_;
    const world::World& chunks_;
    const fluids::FluidSim* fluid_;
    destruction::BreakQueue& queue_;
};

}  // namespace

void fire_step_system(engine::World& world) {
    const auto started = std::chrono::steady_clock::now();
    auto& fire = world.resource_mut<Fire>();
    auto& schedule = world.resource_mut<world::Schedule>();
    // Taking the list also empties it, so a start is counted and its stage reset once.
    const std::vector<BlockPos> lit = std::exchange(schedule.fires_started, {});
    const auto* rules = world.get_resource<Rules>();
    const auto* rain_cache = world.get_resource<world_weather::RainCache>();
    const auto& due = world.resource<world::DueItems>().items;
    // The rebuild follows the weather tick, which stands still while the day clock is paused: a
    // fire due in a column no rebuild has seen would meet no rain however hard it falls, so its
    // column is taken in now, at the same weather tick.
    const bool unseen = rain_cache != nullptr && std::any_of(due.begin(), due.end(), [&](const DueItem& item) {
                            return item.kind == static_cast<std::uint8_t>(DueItemKind::Fire) &&
                                   !world_weather::rain_cache_holds(*rain_cache, cell_of_item(item));
                        });
    // The rebuild has to come before the step, whose visits read rain from this cache.
    if (rain_cache != nullptr && (unseen || world_weather::rain_cache_due(world))) {
        if (unseen) world.resource_mut<world_weather::RainCache>().built = false;
        std::vector<BlockPos> burning = lit;
        for (const auto& [cell, stage] : fire.stages) burning.push_back(cell);
        // A fire lit since an earlier tick has no stage until its first visit: it waits in the
        // schedule, or is among this tick's due items. Its column must be cached all the same.
        for (const auto& [chunk, entry] : schedule.chunks)
            for (const auto& [key, due] : entry.items)
                if (key.kind == static_cast<std::uint8_t>(DueItemKind::Fire))
                    burning.push_back(voxel_core::block_pos_of(chunk, voxel_core::local_pos_of_cell(key.cell)));
        for (const DueItem& item : due)
            if (item.kind == static_cast<std::uint8_t>(DueItemKind::Fire)) burning.push_back(cell_of_item(item));
        world_weather::build_rain_cache(world, burning);
    }
    AppFireWorld view(world);
    // Without a Rules resource fire is allowed to spread.
    fire_step(fire, view, schedule, lit, world.resource<world::DueItems>().items, rules == nullptr || rules->fire_spread,
              world.resource<world::World>().seed, world.resource<runtime::SimTick>().value);
    // Read after the step, when its revisits and put-back items are on the schedule again. Fires
    // waiting in the break queue and those placed this tick are added on top.
    std::uint64_t active = schedule.kind_stats[static_cast<std::size_t>(DueItemKind::Fire)].pending +
                           world.resource<destruction::BreakQueue>().fire_count;
    for (const auto& s : world.resource<world::ChunkChanges>().placed_specials) active += s.block == blocks::FIRE;
    fire.active_peak = std::max(fire.active_peak, active);
    if (auto* timings = world.get_resource_mut<runtime::SimTimings>()) {
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - started;
        timings->phase_ms[runtime::span_index(runtime::Span::Fire)].push_back(static_cast<float>(ms.count()));
    }
}

void collect_fire_stages(const engine::World& world, std::uint64_t, persistence::QueuedWorkList& out) {
    const auto* fire = world.get_resource<Fire>();
    const auto* schedule = world.get_resource<world::Schedule>();
    if (fire == nullptr) return;
    std::set<ChunkPos> touched;
    for (const auto& [cell, stage] : fire->stages) {
        // A cell lit this tick has its stage reset at its first visit.
        if (schedule != nullptr && std::find(schedule->fires_started.begin(), schedule->fires_started.end(), cell) !=
                                       schedule->fires_started.end())
            continue;
        const ChunkPos chunk = voxel_core::chunk_pos_of(cell);
        const auto local = static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(cell)));
        out[chunk].levels.push_back({local, std::min<std::uint8_t>(stage, 15)});
        touched.insert(chunk);
    }
    for (const ChunkPos& c : touched) {
        // Sorted by cell so that the saved list does not depend on the order in which the stages
        // are walked.
        auto& levels = out[c].levels;
        std::sort(levels.begin(), levels.end(), [](const auto& a, const auto& b) {
            return std::tie(a.cell, a.value) < std::tie(b.cell, b.value);
        });
    }
}

// Brings back only the stages, not the visits. An entry whose cell no longer holds fire is dropped
// when a visit to that cell comes due.
void restore_fire_stages(engine::World& world, ChunkPos chunk, const voxel_core::fluid::QueuedLists& lists, std::uint64_t) {
    auto* fire = world.get_resource_mut<Fire>();
    if (fire == nullptr) return;
    for (const auto& l : lists.levels)
        fire->stages[voxel_core::block_pos_of(chunk, voxel_core::local_pos_of_cell(l.cell))] = l.value;
}

base::json::Value fire_metrics_section(const engine::World& world) {
    const Fire& f = world.resource<Fire>();
    const auto* stats = world.get_resource<edits::BreakStats>();
    base::json::Value v = base::json::Value::object();
    v.set("ignited", f.ignited);
    // The count of burnt blocks is kept by the breaks' statistics, not by Fire, and reads 0 when
    // they are absent.
    v.set("burnt", stats != nullptr ? stats->burned : 0u);
    v.set("extinguished", f.extinguished);
    v.set("active_peak", f.active_peak);
    return v;
}

// The Drr is looked up at each call instead of being held, and the result is null when there is no
// Fire resource.
persistence::KeptBudgetClass fire_budget_class() {
    return {"fire", &persistence::DrrRows::fire, [](engine::World& w) -> voxel_core::fluid::Drr* {
                auto* fire = w.get_resource_mut<Fire>();
                return fire != nullptr ? &fire->drr : nullptr;
            }};
}

void FirePlugin::build(engine::App& app) const {
    app.init_resource<Fire>();
    // The step reads DueItems and fills the BreakQueue, so it must run between the system that
    // handles the schedule and the one that handles the breaks.
    app.add_systems(engine::FixedUpdate, engine::system(std::string(FIRE_STEP), fire_step_system)
                                             .in_set(SimSet)
                                             .after(world::DRR_SCHEDULE)
                                             .before(destruction::BREAKS_SYSTEM));
    sections::add_report_section(app, "fire", fire_metrics_section);
    // The stages of burning cells are saved with their chunks.
    app.init_resource<persistence::MoreQueuedWork>();
    // Both functions go in as one entry because restore_fire_stages reads back the `levels` that
    // collect_fire_stages writes.
    app.world().resource_mut<persistence::MoreQueuedWork>().keepers.push_back({collect_fire_stages, restore_fire_stages, {}});
    // The shares between groups of players go to level.json.
    app.init_resource<persistence::KeptBudgetClasses>();
    app.world().resource_mut<persistence::KeptBudgetClasses>().classes.push_back(fire_budget_class());
}

}  // namespace server::fire
