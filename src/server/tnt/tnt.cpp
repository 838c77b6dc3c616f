/*
 * Turns fuses that have come due into blasts, within a budget of work per tick. Each tick
 * held_fuses_system passes the due items to held_fuses, which groups them, queues the groups
 * behind those still waiting and runs a round that picks which to serve; pick_group then blasts,
 * drops or returns the fuses of a served group. Tnt's fuse_groups and held_fuse_list form one
 * queue: the list holds the fuses of each group back to back, in the order of the groups, so both
 * must change together. Groups left waiting are saved by collect_held_blasts and brought back by
 * restore_held_blasts, which TntPlugin hooks into persistence.
 */
#include "server/tnt/tnt.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "base/numeric.hpp"
#include "server/destruction/blasts.hpp"
#include "server/destruction/breaks.hpp"
#include "server/persistence/queued_work.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/world/queued_rows.hpp"
#include "server/sections/sections.hpp"
#include "server/world/columns.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/sim_levels.hpp"
#include "voxel_core/blocks.hpp"
#include "engine/log.hpp"

namespace server::tnt {

namespace {

using voxel_core::ChunkPos;
using voxel_core::schedule::DueItemKind;

// Goes back from chunk and cell index to a block position in the world. With chunks of 32, chunk
// -1 and local 5 give -32 + 5 = -27.
BlockPos cell_of_item(const DueItem& item) {
    const voxel_core::LocalPos l = voxel_core::local_pos_of_cell(item.cell);
    return {item.chunk.x * voxel_core::CHUNK_SIZE + l.x, item.chunk.y * voxel_core::CHUNK_SIZE + l.y,
            item.chunk.z * voxel_core::CHUNK_SIZE + l.z};
}

// Ticks waited past the due tick, less the item's credit, and not below 0. Due 100 and credit 30
// at tick 150 gives 50 - 30 = 20; with credit 60 it gives 0. The comparisons come first because
// the values are unsigned and would wrap.
std::uint64_t lateness(const DueItem& item, std::uint64_t now) {
    const std::uint64_t late = now > item.due ? now - item.due : 0;
    return late > item.credit ? late - item.credit : 0;
}

// The 4 by 4 by 4 cube that holds the block. Rounding down keeps the cubes equal in size across
// zero: -4 to -1 is cube -1, where plain division would put -3 to 3 into one.
BlockPos block_of(BlockPos p) { return {base::floor_div(p.x, 4), base::floor_div(p.y, 4), base::floor_div(p.z, 4)}; }

// The served group's fuses: far ones go back to the schedule, stale ones are dropped, the rest
// go off as one blast at the lowest of them. Returns the ray samples spent.
std::uint64_t pick_group(Tnt& tnt, const FuseGroup& group, std::size_t first, voxel_core::schedule::Schedule& schedule,
                         BlastFn& fn, std::uint64_t now) {
    // The group leaves the queue whatever becomes of its fuses, so its whole cost goes. The min
    // keeps the unsigned total from wrapping below 0.
    tnt.pending_cost -= std::min(tnt.pending_cost, group.cost);
    std::vector<BlockPos> kept;
    for (std::size_t k = first; k < first + group.count; ++k) {
        const DueItem& fuse = tnt.held_fuse_list[k];
        if (group.far) {
            // The cell has been given a new fuse in the meantime. That one stands, and this older
            // one is dropped as stale.
            if (schedule.contains(fuse.chunk, fuse.cell, DueItemKind::Fuse)) {
                ++tnt.stale;
            } else {
                ++tnt.put_back;
                ++schedule.kind_stats[static_cast<std::size_t>(DueItemKind::Fuse)].put_back;
                // Goes back with its original due tick and credit, so the wait so far is not
                // forgotten when it comes due again.
                schedule.push_credited(fuse.chunk, fuse.cell, DueItemKind::Fuse, fuse.due, fuse.credit);
            }
            continue;
        }
        tnt.age_max = std::max(tnt.age_max, lateness(fuse, now));
        const BlockPos cell = cell_of_item(fuse);
        // A fuse counts only while its block is still lit TNT. If the schedule holds another fuse
        // for the cell, that one will set it off, and firing here too would use the cell twice.
        if (!fn.lit_at(cell) || schedule.contains(fuse.chunk, fuse.cell, DueItemKind::Fuse)) {
            ++tnt.stale;
            continue;
        }
        kept.push_back(cell);
    }
    // With only far or stale fuses there is no blast, and the round is charged nothing.
    if (kept.empty()) return 0;
    // Lowest y first, then x, then z, so the centre does not depend on the order of the fuses.
    const BlockPos centre = *std::min_element(kept.begin(), kept.end(), [](const BlockPos& a, const BlockPos& b) {
        return std::tuple{a.y, a.x, a.z} < std::tuple{b.y, b.x, b.z};
    });
    // The strength stops growing at two fuses, as the radius in fuse_group_cost does. The fuses
    // beyond that are still used up.
    const std::uint64_t work = fn.blast(centre, static_cast<std::uint32_t>(std::min<std::size_t>(kept.size(), 2)));
    tnt.ray_samples += work;
    ++tnt.blasts;
    // Only the fuses that went off together merged: stale ones never did, and a far group is
    // counted when it finally goes off, not each time it came due.
    tnt.merged_fuses += kept.size() - 1;
    // Remembered for held_fuses_system, which removes these blocks after the round.
    tnt.exploded_cells.insert(tnt.exploded_cells.end(), kept.begin(), kept.end());
    return work;
}

// Connects the blast rules to the live world, so held_fuses itself does not depend on the engine.
// It borrows the world and is made afresh for each tick, and its counters are added to Tnt
// afterwards.
class AppBlast final : public BlastFn {
public:
    explicit AppBlast(engine::World& world) : world_(world) {}
    std::uint64_t blast(BlockPos centre, std::uint32_t count) override {
        const auto outcome = destruction::queue_blast(world_, centre, count);
        // Counts blasts that met unlit TNT, so a blast adds at most 1 however many blocks it met.
        if (outcome.met_unlit_tnt) ++chained;
        queued += outcome.breaks.size() + outcome.ignites.size();
        return outcome.samples;
    }
    bool lit_at(BlockPos cell) const override {
        return world_.resource<world::World>().block_at(cell) == voxel_core::blocks::TNT_LIT;
    }
    bool far(ChunkPos chunk) const override {
        const auto* levels = world_.get_resource<world::SimLevels>();
        // With no levels, or with them switched off, no chunk is far and fuses go off wherever
        // they are.
        if (levels == nullptr || !levels->enabled) return false;
        // The distance itself is still near: at 8, a chunk 8 away blasts and one 9 away has its
        // fuses put back.
        return levels->nearest_anchor({chunk.x, chunk.z}).distance > levels->distance;
    }
    std::uint64_t chained = 0;
    std::uint64_t queued = 0;

private:
    engine::World& world_;
};

}  // namespace

// Estimates a blast's work before it is run. One fuse has radius 7: 7 * 1.3 / 0.225 is 40.4,
// rounded up to 41, times 1352 gives 55432. From two fuses on the radius stays at 14, giving 81 *
// 1352 = 109512.
std::uint64_t fuse_group_cost(std::uint64_t count) {
    const float radius = std::min(7.0f * static_cast<float>(count), 14.0f);
    const float samples = std::ceil(radius * 1.3f / 0.225f);
    return 1352u * base::saturating_cast<std::uint32_t>(samples);
}

// Queues the newly due fuses, then serves what the tick's budget allows. On return the two queues
// hold just the groups that were not served, in their old order, and pending_cost is kept in step
// with them.
void held_fuses(Tnt& tnt, std::vector<DueItem> due, voxel_core::schedule::Schedule& schedule, BlastFn& fn,
                std::uint64_t now) {
    // Holds the cells of one tick only; left over, they would be broken a second time.
    tnt.exploded_cells.clear();
    // Groups from here on are new. Older ones keep their place and take in no further fuses.
    const std::size_t g0 = tnt.fuse_groups.size();
    std::map<std::pair<BlockPos, std::uint64_t>, std::size_t> group_of;
    std::vector<std::pair<std::size_t, DueItem>> noted;
    for (const DueItem& item : due) {
        // Due items of other kinds arrive in the same list and are not handled here.
        if (item.kind != static_cast<std::uint8_t>(DueItemKind::Fuse)) continue;
        // Fuses merge when they share both cube and due tick. With equal y and z, x 4 and x 7 due
        // at 356 form one group, while x 8, or a due tick of 357, starts another.
        const auto key = std::pair{block_of(cell_of_item(item)), item.due};
        // The size before the push is the index the new group will get.
        auto [it, added] = group_of.try_emplace(key, tnt.fuse_groups.size());
        if (added) tnt.fuse_groups.push_back(FuseGroup{});
        ++tnt.fuse_groups[it->second].count;
        noted.emplace_back(it->second, item);
    }
    // Sorting by group first lays the fuses out in the same runs as the groups. Sorting by
    // position within a group makes the result independent of the order in which the fuses were
    // handed over.
    std::sort(noted.begin(), noted.end(), [](const auto& a, const auto& b) {
        return std::tuple{a.first, a.second.chunk.x, a.second.chunk.y, a.second.chunk.z, a.second.cell} <
               std::tuple{b.first, b.second.chunk.x, b.second.chunk.y, b.second.chunk.z, b.second.cell};
    });
    for (const auto& [group, fuse] : noted) tnt.held_fuse_list.push_back(fuse);
    for (std::size_t g = g0; g < tnt.fuse_groups.size(); ++g) {
        FuseGroup& group = tnt.fuse_groups[g];
        // The cost depends on the final count, so it is worked out after the grouping loop has
        // ended.
        group.cost = fuse_group_cost(group.count);
        tnt.pending_cost += group.cost;
    }
    // Rated afresh each tick: the same answer as rating only when the levels change.
    std::vector<std::size_t> first(tnt.fuse_groups.size());
    std::size_t offset = 0;
    for (std::size_t g = 0; g < tnt.fuse_groups.size(); ++g) {
        FuseGroup& group = tnt.fuse_groups[g];
        // The list has no index of its own: a group's fuses start where the counts before it add
        // up to.
        first[g] = offset;
        // One fuse answers for the whole group, since a cube of 4 lies inside a single chunk of
        // 32.
        group.far = fn.far(tnt.held_fuse_list[offset].chunk);
        group.label = 0;
        offset += group.count;
    }
    // Blasts share one budget across the world, so all groups carry the same label 0.
    const std::vector<std::uint32_t> labels(tnt.fuse_groups.size(), 0);
    std::vector<std::uint8_t> served(tnt.fuse_groups.size(), 0);
    std::uint64_t tick_work = 0;
    // The round weighs the estimates against the budget, calls the second function for the groups
    // it picks, charges the work that returns, and marks them in `served`. A far group is
    // estimated at 0, since putting its fuses back casts no rays.
    voxel_core::fluid::drr_round(
        tnt.drr, BLAST_TICK_SAMPLES, labels,
        [&](std::size_t i) {
            const FuseGroup& g = tnt.fuse_groups[i];
            return voxel_core::fluid::DrrEstimate{g.label, g.far ? 0 : g.cost, 0};
        },
        [&](std::size_t i) {
            const std::uint64_t work = pick_group(tnt, tnt.fuse_groups[i], first[i], schedule, fn, now);
            tick_work += work;
            return work;
        },
        served);
    // The queue is rebuilt after the round and not during it, because `first` and the group
    // indices must stay valid while groups are being served.
    std::deque<FuseGroup> groups;
    std::deque<DueItem> fuses;
    for (std::size_t g = 0; g < tnt.fuse_groups.size(); ++g) {
        if (served[g] != 0) continue;
        groups.push_back(tnt.fuse_groups[g]);
        for (std::size_t k = first[g]; k < first[g] + tnt.fuse_groups[g].count; ++k) fuses.push_back(tnt.held_fuse_list[k]);
    }
    tnt.fuse_groups = std::move(groups);
    tnt.held_fuse_list = std::move(fuses);
    if (!tnt.fuse_groups.empty()) {
        // Counts ticks that ended with groups still waiting, not the groups.
        ++tnt.deferred;
        for (std::size_t k = 0; k < tnt.fuse_groups.front().count; ++k)
            tnt.age_max = std::max(tnt.age_max, lateness(tnt.held_fuse_list[k], now));
    }
    // The backlog is in ray samples, the unit of the costs, and not in fuses.
    tnt.due_backlog = tnt.pending_cost;
    tnt.steps_tick_max = std::max(tnt.steps_tick_max, tick_work);
    // These fuses have left the schedule but have not gone off, so its statistics are told how
    // many are held here.
    schedule.kind_stats[static_cast<std::size_t>(DueItemKind::Fuse)].held = tnt.held_fuse_list.size();
}

void held_fuses_system(engine::World& world) {
    const auto started = std::chrono::steady_clock::now();
    auto& tnt = world.resource_mut<Tnt>();
    const std::uint64_t now = world.resource<runtime::SimTick>().value;
    AppBlast fn(world);
    // The items are copied into the call, so the DueItems resource is left as it was for other
    // readers.
    held_fuses(tnt, world.resource<world::DueItems>().items, world.resource_mut<world::Schedule>(), fn, now);
    tnt.chain_blasts += fn.chained;
    tnt.cells_queued += fn.queued;
    // The group's own blocks go with the blast.
    auto& queue = world.resource_mut<destruction::BreakQueue>();
    // The breaks are only queued here. TntPlugin places this system ahead of the breaks system, so
    // they are there when it runs in the same tick.
    for (const BlockPos& c : tnt.exploded_cells)
        (void)queue.break_block(c, voxel_core::blocks::AIR, destruction::EDIT_BLAST, queue.clock,
                                destruction::break_level_at(world, voxel_core::chunk_pos_of(c)));
    // Timings are optional: without the resource the blasts still run and just the measurement is
    // skipped.
    if (auto* timings = world.get_resource_mut<runtime::SimTimings>()) {
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - started;
        timings->phase_ms[runtime::span_index(runtime::Span::Blast)].push_back(static_cast<float>(ms.count()));
    }
}

void collect_held_blasts(const Tnt& tnt, std::uint64_t now, persistence::QueuedSection& out) {
    // Saves the due tick as a signed delay from `now`, limited to 32 bits: due 90 at tick 100
    // gives -10, due 105 gives 5. The negative side reaches one further, to -2147483648.
    const auto relative = [now](std::uint64_t due) {
        const std::int64_t limit = std::numeric_limits<std::int32_t>::max();
        if (due >= now) return static_cast<std::int64_t>(std::min<std::uint64_t>(due - now, limit));
        return -static_cast<std::int64_t>(std::min<std::uint64_t>(now - due, limit + 1));
    };
    std::size_t k = 0;
    for (const FuseGroup& group : tnt.fuse_groups) {
        // k is not reset between groups, because it walks the one long fuse list while i counts
        // within the group.
        for (std::uint64_t i = 0; i < group.count; ++i, ++k) {
            const DueItem& fuse = tnt.held_fuse_list[k];
            const BlockPos c = cell_of_item(fuse);
            // Each fuse repeats its group's count and cost, so that the flat list can be cut into
            // groups again on load.
            out.blasts.push_back({c.x, c.y, c.z, static_cast<std::int64_t>(group.count),
                                  static_cast<std::int64_t>(group.cost), relative(fuse.due)});
        }
    }
    // The round's own state is saved too, so a restart does not reset the deficit and age it has
    // built up.
    for (const auto& r : voxel_core::fluid::drr_collect_rows(tnt.drr)) out.drr.blast.push_back({r.label, r.deficit, r.age});
}

std::size_t restore_held_blasts(Tnt& tnt, const persistence::QueuedSection& section) {
    // The cost of a group of two or more fuses, the most that fuse_group_cost gives.
    constexpr std::int64_t MAX_COST = 109512;
    const auto& entries = section.blasts;
    const auto fits = [](std::int64_t v) {
        return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
    };
    std::size_t dropped = 0;
    for (std::size_t at = 0; at < entries.size();) {
        const persistence::BlastEntry& first = entries[at];
        const std::int64_t k = first[3];
        // A group lies in one cube of 4 * 4 * 4, so it has at most 64 fuses. The count is known to
        // be at least 1 before it is cast to unsigned and compared with the entries left.
        bool valid = k >= 1 && k <= 64 && first[4] >= 0 && first[4] <= MAX_COST &&
                     static_cast<std::size_t>(k) <= entries.size() - at;
        const auto cube = [](const persistence::BlastEntry& e) {
            return block_of({static_cast<std::int32_t>(e[0]), static_cast<std::int32_t>(e[1]),
                             static_cast<std::int32_t>(e[2])});
        };
        for (std::int64_t i = 0; valid && i < k; ++i) {
            const persistence::BlastEntry& e = entries[at + static_cast<std::size_t>(i)];
            // The order of the checks matters: the coordinates must fit 32 bits before cube()
            // narrows them. The entries of a group must agree on count, cost, delay and cube.
            valid = fits(e[0]) && fits(e[1]) && fits(e[2]) && e[3] == k && e[4] == first[4] && e[5] == first[5] &&
                    cube(e) == cube(first);
        }
        if (!valid) {
            ++dropped;
            // Moves on by one entry, not by the claimed count, which cannot be relied on here. The
            // next entry is then tried as the start of a group, so a sound group further on is
            // still found.
            ++at;
            continue;
        }
        const std::int64_t delay = first[5];
        const auto back = static_cast<std::uint64_t>(delay < 0 ? -delay : delay);
        // Turns the delay back into a tick and stops at both ends instead of wrapping. Saved at
        // tick 1000, -10 gives 990 and 5 gives 1005; saved at tick 4, -10 gives 0.
        const std::uint64_t due = delay < 0 ? section.save_tick - std::min(section.save_tick, back)
                                            : section.save_tick + std::min(back, ~std::uint64_t{0} - section.save_tick);
        for (std::int64_t i = 0; i < k; ++i) {
            const persistence::BlastEntry& e = entries[at + static_cast<std::size_t>(i)];
            const BlockPos cell{static_cast<std::int32_t>(e[0]), static_cast<std::int32_t>(e[1]),
                                static_cast<std::int32_t>(e[2])};
            const voxel_core::LocalPos l = voxel_core::local_pos_of(cell);
            tnt.held_fuse_list.push_back(DueItem{due, 0, voxel_core::chunk_pos_of(cell),
                                                 static_cast<std::uint16_t>(voxel_core::cell_index(l)),
                                                 static_cast<std::uint8_t>(DueItemKind::Fuse)});
        }
        // Fuses and group are added together, which keeps the two queues in step. The far flag is
        // just a start value, since held_fuses rates each group again.
        tnt.fuse_groups.push_back(FuseGroup{static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(first[4]), 0, false});
        tnt.pending_cost += static_cast<std::uint64_t>(first[4]);
        at += static_cast<std::size_t>(k);
    }
    if (!section.drr.blast.empty()) {
        std::vector<voxel_core::fluid::DrrRow> rows;
        for (const auto& r : section.drr.blast) rows.push_back({r[0], r[1], r[2]});
        (void)world::restore_drr_class(tnt.drr, "blast", rows);
    }
    // Counts entries, not groups, so that it can be set against the size of the saved list.
    return dropped;
}

// Reports the running totals under the names of the metrics. "steps" and "steps_tick_max" are ray
// samples, and "chained" counts blasts that met unlit TNT. The Tnt resource must exist.
base::json::Value tnt_metrics_section(const engine::World& world) {
    const Tnt& t = world.resource<Tnt>();
    base::json::Value v = base::json::Value::object();
    v.set("count", t.blasts);
    v.set("chained", t.chain_blasts);
    v.set("merged", t.merged_fuses);
    v.set("steps", t.ray_samples);
    v.set("cells", t.cells_queued);
    v.set("deferred", t.deferred);
    v.set("age_max", t.age_max);
    v.set("due_backlog", t.due_backlog);
    v.set("steps_tick_max", t.steps_tick_max);
    return v;
}

// Accounts for the fuses by combining the schedule's counters with Tnt's own. Without a schedule
// its part counts as zeros.
base::json::Value tnt_fuse_ledger_section(const engine::World& world) {
    const Tnt& t = world.resource<Tnt>();
    const auto* schedule = world.get_resource<world::Schedule>();
    const voxel_core::schedule::ScheduleKindStats s =
        schedule != nullptr ? schedule->kind_stats[static_cast<std::size_t>(DueItemKind::Fuse)]
                            : voxel_core::schedule::ScheduleKindStats{};
    const std::uint64_t held = t.held_fuse_list.size();
    // Stops at 0, since the counters are unsigned and a difference below 0 would show as a huge
    // number.
    const auto minus = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
    base::json::Value v = base::json::Value::object();
    // A fuse that was put back has entered the schedule once more, so those are taken off to count
    // it once.
    v.set("primed", minus(s.scheduled, t.put_back));
    // What the schedule handed out, less what did not go off: 10 picked, 2 stale, 1 put back and 3
    // still held leaves 4.
    v.set("exploded", minus(minus(minus(s.picked, t.stale), t.put_back), held));
    v.set("stale", t.stale + s.replaced);
    v.set("pending", held + s.pending);
    return v;
}

void TntPlugin::build(engine::App& app) const {
    // A Tnt that is already there is kept, along with the fuses it holds.
    if (!app.world().has_resource<Tnt>()) app.insert_resource(Tnt{});
    // Runs after the schedule has handed out the tick's due items and before the breaks system, so
    // the blocks a blast queues need not wait for another tick.
    app.add_systems(engine::FixedUpdate, engine::system(std::string(HELD_FUSES), held_fuses_system)
                                             .in_set(SimSet)
                                             .after(world::DRR_SCHEDULE)
                                             .before(destruction::BREAKS_SYSTEM));
    sections::add_report_section(app, "blast", tnt_metrics_section);
    // A chunk holding a held fuse gets a saved record, so that its load lights the TNT again.
    app.init_resource<persistence::MoreQueuedWork>();
    app.world().resource_mut<persistence::MoreQueuedWork>().keepers.push_back(
        {[](const engine::World& world, std::uint64_t, persistence::QueuedWorkList& out) {
             // Indexing creates an empty entry for the chunk if there is none, and that is enough
             // to have it kept.
             if (const auto* tnt = world.get_resource<Tnt>())
                 for (const DueItem& fuse : tnt->held_fuse_list) (void)out[fuse.chunk];
         },
         {}, {}});
    sections::add_report_section(app, "fuses", tnt_fuse_ledger_section);
    // Groups held past their due tick wait in level.json, so a restart neither loses them nor
    // lights their TNT again with a fresh fuse.
    app.insert_resource(persistence::QueuedBlastKeeper{
        [](const engine::World& world, std::uint64_t now, persistence::QueuedSection& out) {
            if (const auto* tnt = world.get_resource<Tnt>()) collect_held_blasts(*tnt, now, out);
        },
        [](engine::World& world, const persistence::QueuedSection& section) {
            // The returned cells tell the caller which blocks already have a fuse waiting here.
            // Without a Tnt resource nothing is restored and the set is empty.
            std::set<BlockPos> cells;
            auto* tnt = world.get_resource_mut<Tnt>();
            if (tnt == nullptr) return cells;
            const std::size_t dropped = restore_held_blasts(*tnt, section);
            if (dropped > 0)
                engine::log::warn("server::tnt", "level.json queued.blasts: {} of {} entries out of range; dropped",
                                  dropped, section.blasts.size());
            for (const DueItem& fuse : tnt->held_fuse_list) cells.insert(cell_of_item(fuse));
            // They wait from the start, before the first tick tells the schedule again.
            if (auto* schedule = world.get_resource_mut<world::Schedule>())
                schedule->kind_stats[static_cast<std::size_t>(DueItemKind::Fuse)].held = tnt->held_fuse_list.size();
            return cells;
        }});
}

}  // namespace server::tnt
