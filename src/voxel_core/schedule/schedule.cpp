/*
 * Keeps actions due at a later tick in one heap per chunk and hands out at most a fixed budget of
 * them on each tick. Within a chunk, `items` holds the true due tick of each (cell, kind) while
 * `item_heap` may also carry stale entries; the chunk wake-ups in `timed_heap` can be stale in the
 * same way, and both are recognised and dropped when they reach the top. tick() takes in events,
 * moves due chunks to the work heap, picks from it, then arms the chunks it looked at again. That
 * last step is needed because taking a chunk off the queue leaves it without a wake-up.
 */
#include "voxel_core/schedule/schedule.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "voxel_core/schedule/delay_hash.hpp"
#include "voxel_core/world/sim_level.hpp"

namespace voxel_core::schedule {

namespace {

using fluid::sat_add;

// Cell and kind break ties on the due tick, so the pop order does not depend on the order of
// insertion.
bool heap_item_less(const HeapItem& a, const HeapItem& b) {
    return std::tie(a.due, a.cell, a.kind) < std::tie(b.due, b.cell, b.kind);
}
// std heaps keep the largest on top, so order them reversed.
bool heap_item_after(const HeapItem& a, const HeapItem& b) { return heap_item_less(b, a); }

// The arguments are swapped for the std heaps, which puts the earliest tick at the front.
bool timed_after(const TimedEntry& a, const TimedEntry& b) {
    return std::tie(b.tick, b.chunk.x, b.chunk.y, b.chunk.z) < std::tie(a.tick, a.chunk.x, a.chunk.y, a.chunk.z);
}

bool work_after(const WorkItem& a, const WorkItem& b) { return work_before(b, a); }

// A plain unsigned subtraction would wrap to a huge number: 5 minus 8 gives 0 here.
std::uint64_t sub_floor0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint16_t cell_of(BlockPos p) { return static_cast<std::uint16_t>(cell_index(local_pos_of(p))); }

BlockPos position_of(ChunkPos c, std::uint16_t cell) { return block_pos_of(c, local_pos_of_cell(cell)); }

}  // namespace

bool work_before(const WorkItem& a, const WorkItem& b) {
    // A higher age wins whatever the score, so work whose label has aged goes ahead of nearer or
    // later work.
    if (a.age != b.age) {
        return a.age > b.age;
    }
    // The lower score goes first. The tie covers the remaining fields too, so items that differ at
    // all have a fixed order.
    return std::tie(a.score, a.chunk.x, a.chunk.y, a.chunk.z, a.cell, a.kind, a.due, a.base, a.label) <
           std::tie(b.score, b.chunk.x, b.chunk.y, b.chunk.z, b.cell, b.kind, b.due, b.base, b.label);
}

// Expects the elements before `index` to form a heap already; only the one at `index` is moved
// into place.
void work_heap_sift_up(std::vector<WorkItem>& heap, std::size_t index) {
    std::push_heap(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(index) + 1, work_after);
}

std::optional<HeapItem> ScheduleChunk::peek_live() {
    while (!item_heap.empty()) {
        const HeapItem top = item_heap.front();
        auto it = items.find(ItemKey{top.cell, top.kind});
        // An entry is live only while the map holds the same due tick. An item moved from 50 to 80
        // leaves its entry for 50 behind, which is dropped here because the map now says 80.
        if (it != items.end() && it->second == top.due) {
            return top;
        }
        pop_item();
    }
    return std::nullopt;
}

std::optional<HeapItem> ScheduleChunk::pop_item() {
    if (item_heap.empty()) {
        return std::nullopt;
    }
    std::pop_heap(item_heap.begin(), item_heap.end(), heap_item_after);
    const HeapItem top = item_heap.back();
    item_heap.pop_back();
    return top;
}

void ScheduleChunk::push_heap_item(HeapItem item) {
    item_heap.push_back(item);
    std::push_heap(item_heap.begin(), item_heap.end(), heap_item_after);
}

ScheduleChunk* Schedule::find(ChunkPos chunk) {
    auto it = chunks.find(chunk);
    return it == chunks.end() ? nullptr : &it->second;
}

// Creates the chunk when it is missing, so code that only wants to look uses find(). A spare is
// used first because its cleared containers can keep their storage.
ScheduleChunk& Schedule::entry(ChunkPos chunk) {
    auto it = chunks.find(chunk);
    if (it != chunks.end()) {
        return it->second;
    }
    ScheduleChunk fresh;
    if (!spare.empty()) {
        fresh = std::move(spare.back());
        spare.pop_back();
    }
    return chunks.emplace(chunk, std::move(fresh)).first->second;
}

// Earlier wake-ups of the chunk stay in the queue. They become stale because `armed_tick` no
// longer matches them, so nothing has to be searched for or erased.
void Schedule::arm(ScheduleChunk& e, ChunkPos chunk, std::uint64_t tick) {
    e.state = ChunkArm::Armed;
    e.armed_tick = tick;
    timed_heap.push_back({tick, chunk});
    std::push_heap(timed_heap.begin(), timed_heap.end(), timed_after);
}

void Schedule::push(ChunkPos chunk, std::uint16_t cell, DueItemKind kind, std::uint64_t due) {
    const auto k = static_cast<std::size_t>(kind);
    ScheduleChunk& e = entry(chunk);
    auto& stats = kind_stats[k];
    ++stats.scheduled;
    const ItemKey key{cell, static_cast<std::uint8_t>(kind)};
    auto [it, inserted] = e.items.try_emplace(key, due);
    if (inserted) {
        ++stats.pending;
        if (e.paused) {
            ++paused_items[k];
        }
    } else {
        // One item takes the place of another, so `pending` and the paused count stay as they are.
        ++stats.replaced;
        it->second = due;
        // A re-timed item starts its wait afresh.
        e.credit.erase(key);
    }
    e.push_heap_item({due, cell, static_cast<std::uint8_t>(kind)});
    // Each replacement leaves a stale heap entry, so the heap is rebuilt once those outweigh the
    // live ones: with 10 items, when it holds more than 52 entries. A new item adds one to both
    // sides and needs no check.
    if (!inserted && e.item_heap.size() > 2 * e.items.size() + 32) {
        std::erase_if(e.item_heap, [&](const HeapItem& h) {
            auto live = e.items.find(ItemKey{h.cell, h.kind});
            return live == e.items.end() || live->second != h.due;
        });
        // Erasing from the middle breaks the heap order, so it has to be built anew.
        std::make_heap(e.item_heap.begin(), e.item_heap.end(), heap_item_after);
    }
    // A later due tick needs no new wake-up: the existing one fires early, finds the true next
    // item and arms for it. A paused chunk gets its wake-up from resume_chunk().
    if (!e.paused && (e.state == ChunkArm::Idle || due < e.armed_tick)) {
        arm(e, chunk, due);
    }
}

bool Schedule::contains(ChunkPos chunk, std::uint16_t cell, DueItemKind kind) const {
    const auto it = chunks.find(chunk);
    return it != chunks.end() && it->second.items.contains(ItemKey{cell, static_cast<std::uint8_t>(kind)});
}

void Schedule::push_credited(ChunkPos chunk, std::uint16_t cell, DueItemKind kind, std::uint64_t due,
                             std::uint64_t credit) {
    // This has to come first, since replacing an existing item erases its credit and would drop
    // the amount added below.
    push(chunk, cell, kind, due);
    if (credit != 0) {
        auto& c = entry(chunk).credit[ItemKey{cell, static_cast<std::uint8_t>(kind)}];
        c = sat_add(c, credit);
    }
}

void Schedule::schedule_event(std::uint64_t seed, BlockPos p, BlockId kind, std::uint32_t flag, std::uint64_t now) {
    std::uint64_t due = 0;
    DueItemKind item{};
    switch (kind) {
        case blocks::TNT_LIT:
            item = DueItemKind::Fuse;
            // A nonzero flag gives a varied delay of 32 to 96 ticks, a zero flag exactly 256. The
            // tick is mixed into the hash, so the same position can get another delay at another
            // time.
            due = flag != 0 ? sat_add(now, 32 + event_delay_hash(seed ^ now, p.x, p.y, p.z, TAG_FUSE) % 65)
                            : sat_add(now, std::uint64_t{256});
            break;
        case blocks::FIRE:
            item = DueItemKind::Fire;
            // The mask leaves 0 to 31, so the delay is 96 to 127 ticks.
            due = sat_add(now, 96 + (event_delay_hash(seed ^ now, p.x, p.y, p.z, TAG_FINT) & 31));
            break;
        case blocks::RUBBLE:
            item = DueItemKind::Rubble;
            // This delay is computed without the current tick, which lets follow_up_rubble()
            // compute it again and subtract it from the due tick.
            due = sat_add(now, rubble_delay(seed, p));
            break;
        default:
            return;
    }
    push(chunk_pos_of(p), cell_of(p), item, due);
}

void Schedule::push_events(std::vector<BlockEvent>& events, BreakHooks* breaks, std::uint64_t seed,
                           std::uint64_t now) {
    for (const BlockEvent& ev : events) {
        const BlockPos p{ev.x, ev.y, ev.z};
        if (ev.kind == blocks::FIRE) {
            fires_started.push_back(p);
        }
        if (ev.kind == blocks::RUBBLE && breaks != nullptr) {
            breaks->release_held_at(p);
        }
        schedule_event(seed, p, ev.kind, ev.flag, now);
    }
    events.clear();
}

void Schedule::remove_chunk(ChunkPos chunk) {
    // Taking the node out of the map, rather than erasing it, keeps its containers available for
    // reuse.
    auto node = chunks.extract(chunk);
    if (node.empty()) {
        return;
    }
    // Beyond the limit the node is simply destroyed, so the spares cannot grow without bound.
    if (spare.size() >= SPARE_LIMIT) {
        return;
    }
    ScheduleChunk& e = node.mapped();
    // entry() hands a spare out as it stands, so all fields must be back at their starting values
    // here.
    e.item_heap.clear();
    e.items.clear();
    e.credit.clear();
    e.state = ChunkArm::Idle;
    e.armed_tick = 0;
    e.paused = false;
    e.paused_since = 0;
    spare.push_back(std::move(e));
}

void Schedule::resume_chunk(ChunkPos chunk, std::uint64_t now) {
    ScheduleChunk* e = find(chunk);
    if (e == nullptr || !e->paused) {
        return;
    }
    e->paused = false;
    max_paused = std::max(max_paused, sub_floor0(now, e->paused_since));
    for (const auto& [key, due] : e->items) {
        auto& count = paused_items[key.kind];
        count = count > 0 ? count - 1 : 0;
        // Only the part of the pause after the item fell due is credited. With a pause from 100 to
        // 180, an item due at 130 gets 50 ticks and one due at 60 gets 80.
        const std::uint64_t from = std::max(due, e->paused_since);
        if (from < now) {
            auto& c = e->credit[key];
            c = sat_add(c, now - from);
        }
    }
    // The due tick may already be past; the chunk is then taken the next time the queue is read.
    if (auto live = e->peek_live()) {
        arm(*e, chunk, live->due);
    }
}

std::uint64_t Schedule::pause_chunk(ChunkPos chunk, std::uint64_t now) {
    ScheduleChunk* e = find(chunk);
    // A chunk that is already paused returns 0, so its items are not counted twice and
    // `paused_since` keeps the first tick.
    if (e == nullptr || e->paused) {
        return 0;
    }
    // Going idle also turns the wake-ups still in the queue stale.
    e->state = ChunkArm::Idle;
    e->paused = true;
    e->paused_since = now;
    for (const auto& [key, due] : e->items) {
        ++paused_items[key.kind];
    }
    return e->items.size();
}

// Walks the maps, not the heaps, since stale heap entries would be counted as well. The cost grows
// with the number of items in all unpaused chunks.
std::size_t Schedule::pending_due(std::uint64_t now) const {
    std::size_t n = 0;
    for (const auto& [pos, e] : chunks) {
        if (e.paused) {
            continue;
        }
        for (const auto& [key, due] : e.items) {
            n += due <= now ? 1 : 0;
        }
    }
    return n;
}

// Expects `work_heap` to be a heap with one entry per chunk, standing for that chunk's earliest
// live item. The first pass asks `drr` for admission in deficit mode; the second offers the
// refused items again without it, so budget left over can still be used. What is refused twice
// stays in `deferred`. Results are appended to `out`.
void Schedule::pick_due(std::uint64_t now, std::uint64_t limit, std::vector<DueItem>& out) {
    picked.clear();
    deferred.clear();
    for (int phase = 0; phase < 2; ++phase) {
        const bool deficit_mode = phase == 0;
        if (!deficit_mode) {
            for (const WorkItem& w : deferred) {
                work_heap.push_back(w);
            }
            deferred.clear();
            std::make_heap(work_heap.begin(), work_heap.end(), work_after);
        }
        while (!work_heap.empty() && picked.size() < limit) {
            std::pop_heap(work_heap.begin(), work_heap.end(), work_after);
            const WorkItem w = work_heap.back();
            work_heap.pop_back();
            if (!drr.try_admit(w.label, 1, deficit_mode)) {
                deferred.push_back(w);
                continue;
            }
            drr.add_demand(w.label, 1);
            ScheduleChunk& e = entry(w.chunk);
            // The top is the very item `w` stands for, because peek_live() cleared the stale
            // entries above it before `w` was made.
            e.pop_item();
            const ItemKey key{w.cell, w.kind};
            e.items.erase(key);
            std::uint64_t credit = 0;
            if (auto c = e.credit.find(key); c != e.credit.end()) {
                credit = c->second;
                e.credit.erase(c);
            }
            // Ticks spent paused do not count as lateness: at tick 200, an item due at 130 with a
            // credit of 50 is 20 late. `max_wait` below does include them.
            max_late = std::max(max_late, sub_floor0(sub_floor0(now, w.due), credit));
            // The chunk's next due item takes the place of the one picked, keeping its base, label
            // and age but with a score from its own lateness. This way a chunk has at most one
            // entry in the work heap.
            if (auto next = e.peek_live(); next && next->due <= now) {
                WorkItem n = w;
                n.due = next->due;
                n.cell = next->cell;
                n.kind = next->kind;
                n.score = fluid::sat_sub(w.base, fluid::clamp_to_i64(now - next->due));
                work_heap.push_back(n);
                work_heap_sift_up(work_heap, work_heap.size() - 1);
            }
            auto& stats = kind_stats[w.kind];
            ++stats.picked;
            stats.pending = stats.pending > 0 ? stats.pending - 1 : 0;
            stats.max_wait = std::max(stats.max_wait, sub_floor0(now, w.due));
            picked.push_back({w.score, DueItem{w.due, credit, w.chunk, w.cell, w.kind}});
        }
        if (picked.size() >= limit) {
            break;
        }
    }
    // Admission followed age and label; the output is put in order of score, then position and
    // kind.
    std::stable_sort(picked.begin(), picked.end(), [](const PickRecord& a, const PickRecord& b) {
        return std::tie(a.score, a.item.chunk.x, a.item.chunk.y, a.item.chunk.z, a.item.cell, a.item.kind) <
               std::tie(b.score, b.item.chunk.x, b.item.chunk.y, b.item.chunk.z, b.item.cell, b.item.kind);
    });
    for (const PickRecord& r : picked) {
        out.push_back(r.item);
    }
}

namespace {

// How far the nearest anchor is; every chunk is at the anchor when the levels are off.
world::NearestAnchor anchor_of(const ScheduleLevels& levels, ChunkPos key) {
    if (!levels.anchor_mode) {
        return world::NearestAnchor{0, 0};
    }
    return world::nearest_anchor(levels.anchors, world::ColumnPos{key.x, key.z});
}

std::optional<std::uint8_t> reach_of(const ScheduleLevels& levels) {
    // The clamp comes before the cast to 8 bits: a reach of 300 becomes 255 and not 44.
    return levels.anchor_mode ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(std::min(levels.reach, 255u)))
                              : std::nullopt;
}

}  // namespace

void Schedule::take_due_chunks(const ScheduleLevels& levels, std::uint64_t now, TickReport& report) {
    const std::optional<std::uint8_t> reach = reach_of(levels);
    while (!timed_heap.empty() && timed_heap.front().tick <= now) {
        std::pop_heap(timed_heap.begin(), timed_heap.end(), timed_after);
        const TimedEntry top = timed_heap.back();
        timed_heap.pop_back();
        ScheduleChunk* e = find(top.chunk);
        // Skips wake-ups whose chunk is gone, paused, or armed for another tick since.
        if (e == nullptr || e->state != ChunkArm::Armed || e->armed_tick != top.tick) {
            continue;
        }
        // The wake-up is used up. Each path below must remove the chunk, arm it, pause it or note
        // it in `touched`, or its items would never come up again.
        e->state = ChunkArm::Idle;
        const auto live = e->peek_live();
        if (!live) {
            remove_chunk(top.chunk);
            continue;
        }
        // The item this wake-up was for has been moved to a later tick.
        if (live->due > now) {
            arm(*e, top.chunk, live->due);
            continue;
        }
        const std::uint64_t lateness = now - live->due;
        const world::NearestAnchor na = anchor_of(levels, top.chunk);
        const world::SimLevel level = world::sim_level_of(reach, na.distance);
        if (level == world::SimLevel::Paused) {
            report.paused_items += pause_chunk(top.chunk, now);
            continue;
        }
        if (level == world::SimLevel::Slow) {
            // A slow chunk is served on one tick in four, shifted by its own phase. With phase 1
            // at tick 6, p is 3, so it is armed for tick 7, where p is 0. Keeping the low 32 bits
            // prevents overflow of the sum and does not change the remainder by 4.
            const std::uint64_t p =
                ((slow_ring_phase(top.chunk) & 0xffffffffULL) + (now & 0xffffffffULL)) % 4;
            if (p != 0) {
                arm(*e, top.chunk, std::max(sat_add(now, 4 - p), sat_add(now, std::uint64_t{1})));
                continue;
            }
        }
        std::uint32_t label = 0;
        if (!single_label && na.index < levels.labels.size()) {
            label = levels.labels[na.index];
        }
        WorkItem w;
        // One step of distance weighs as much as 16 ticks of lateness. A chunk at distance 3 that
        // is 20 ticks late scores 48 - 20 = 28 and goes before one at distance 2 that is on time,
        // at 32.
        w.base = 16 * static_cast<std::int64_t>(std::min(na.distance, world::ORDER_DISTANCE_CAP));
        w.score = fluid::sat_sub(w.base, fluid::clamp_to_i64(lateness));
        w.due = live->due;
        w.age = drr.age_of(label);
        w.chunk = top.chunk;
        w.label = label;
        w.cell = live->cell;
        w.kind = live->kind;
        touched.push_back(top.chunk);
        work_heap.push_back(w);
        work_heap_sift_up(work_heap, work_heap.size() - 1);
    }
}

void Schedule::pick_within_budget(std::uint64_t now, std::vector<DueItem>& out) {
    // The labels are gathered before the pick, which takes entries out of the heap.
    label_scratch_.clear();
    for (const WorkItem& w : work_heap) {
        label_scratch_.push_back(w.label);
    }
    drr.begin_tick(PICK_BUDGET, label_scratch_);
    pick_due(now, PICK_BUDGET, out);
    // Work left behind counts as demand too, one per entry and not per waiting item. It has to be
    // added before the ages are updated.
    for (const WorkItem& w : work_heap) {
        drr.add_demand(w.label, 1);
    }
    for (const WorkItem& w : deferred) {
        drr.add_demand(w.label, 1);
    }
    drr.update_ages();
    if (!work_heap.empty() || !deferred.empty()) {
        ++backlog_ticks;
    }
}

void Schedule::rearm_touched(std::uint64_t now) {
    for (const ChunkPos key : touched) {
        ScheduleChunk* e = find(key);
        if (e == nullptr) {
            continue;
        }
        const auto live = e->peek_live();
        // The pick took the last item, so the chunk's storage goes back to the spares.
        if (!live) {
            remove_chunk(key);
            continue;
        }
        // Still overdue after the pick, so its lateness so far counts towards the maximum although
        // it has not run.
        if (live->due <= now) {
            std::uint64_t credit = 0;
            if (auto c = e->credit.find(ItemKey{live->cell, live->kind}); c != e->credit.end()) {
                credit = c->second;
            }
            max_late = std::max(max_late, sub_floor0(now - live->due, credit));
        }
        if (e->state == ChunkArm::Armed && e->armed_tick == live->due) {
            continue;
        }
        // For overdue items this tick is not in the future, so the chunk comes back on the next
        // call. It must run after take_due_chunks() has finished, or that loop would take the same
        // chunk again.
        arm(*e, key, live->due);
    }
}

void Schedule::follow_up_rubble(const std::vector<DueItem>& out, BreakHooks* breaks, std::uint64_t seed) {
    for (const DueItem& item : out) {
        if (item.kind != static_cast<std::uint8_t>(DueItemKind::Rubble)) {
            continue;
        }
        const BlockPos p = position_of(item.chunk, item.cell);
        const auto block = breaks != nullptr ? breaks->block_at(p) : std::nullopt;
        // The block may have changed or its chunk may have been unloaded since the item was
        // queued; such items are only counted.
        if (block && *block == blocks::RUBBLE) {
            // The last argument is the tick at which the wait began: an item due at 500 with a
            // delay of 40 gives 460.
            breaks->break_block(p, 0, -251, sub_floor0(item.due, rubble_delay(seed, p)));
        } else {
            ++stale_rubble;
        }
    }
}

TickReport Schedule::tick(std::vector<BlockEvent>& events, BreakHooks* breaks, const ScheduleLevels& levels,
                          std::uint64_t seed, std::uint64_t now, std::vector<DueItem>& out) {
    TickReport report;
    push_events(events, breaks, seed, now);
    out.clear();
    if (single_label) {
        drr.sync_labels({});
    } else {
        drr.sync_labels(levels.labels);
    }
    // Entries left from the previous tick can be dropped, because rearm_touched() gave their
    // chunks a new wake-up.
    touched.clear();
    work_heap.clear();
    take_due_chunks(levels, now, report);
    pick_within_budget(now, out);
    rearm_touched(now);
    if (levels.anchor_mode) {
        const std::optional<std::uint8_t> reach = reach_of(levels);
        for (const DueItem& item : out) {
            if (world::sim_level_of(reach, anchor_of(levels, item.chunk).distance) == world::SimLevel::Paused) {
                ++report.far_picks;
            }
        }
    }
    follow_up_rubble(out, breaks, seed);
    return report;
}

}  // namespace voxel_core::schedule
