/*
 * Brings loose blocks and whole groups down through the world as block edits, within a byte
 * allowance per tick. loose_step checks the budget, turns candidates into queue entries, steps the
 * groups, then the single blocks, and charges the written bytes as debt. Groups go first, so loose
 * blocks freed by a landing group are queued in time for the singles pass. Two rules hold the
 * shared state together: the queue stays sorted by (x, z, y) because lookups are binary searches,
 * and the occupied set matches the cells of the landing groups.
 */
#include "voxel_core/structure/falling.hpp"

#include <algorithm>
#include <cassert>
#include <limits>
#include <tuple>

#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"

namespace voxel_core::structure {

namespace {

// The moment free fall at 9.81 m/s² reaches 40 m/s: 40 / 9.81 = 4.0775 s.
constexpr double FALL_LIMIT_S = 4.077471967380224;
// The distance covered by then, 4.905 * 4.0775², so the two branches of fall_distance meet without
// a jump.
constexpr double FALL_LIMIT_M = 81.54943934760448;
// What must be left of the allowance before a single block moves, since one move makes two edits:
// the cell below and the cell it leaves.
constexpr std::uint64_t WRITE_BYTES_MOVE = 44;

// Puts the cells of a column side by side with y rising, which column_ends and the stack scans
// depend on.
bool xzy_less(const BlockPos& a, const BlockPos& b) { return std::tie(a.x, a.z, a.y) < std::tie(b.x, b.z, b.y); }
BlockPos pos_of(const LooseBlock& e) { return {e.x, e.y, e.z}; }
BlockPos below(BlockPos p) { return {p.x, p.y - 1, p.z}; }
// Sticks at the maximum; wrapping to 0 would restart the fall curve.
std::uint32_t add_sat(std::uint32_t v) { return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1; }

bool loose_at(const StructureWorld& world, BlockPos p) {
    const auto id = world.loaded_block_at(p);
    return id && support_solid(*id) && block_is_loose(*id);
}

// Cells from AIR_FROM_Y up count as loaded and empty without a world read. An unloaded cell also
// returns false, so callers must look at `loaded` before taking false for free space.
bool solid_at(const StructureWorld& world, BlockPos p, bool& loaded) {
    if (p.y >= AIR_FROM_Y) {
        loaded = true;
        return false;
    }
    const auto id = world.loaded_block_at(p);
    loaded = id.has_value();
    return id && support_solid(*id);
}

BlockId block_or_air(const StructureWorld& world, BlockPos p) {
    if (p.y >= AIR_FROM_Y) return blocks::AIR;
    return world.loaded_block_at(p).value_or(blocks::AIR);
}

// Index of the queued block at the cell among the first `count` entries, if any.
std::optional<std::size_t> find_loose(const std::vector<LooseBlock>& loose, std::size_t count, BlockPos p) {
    // The prefix must be sorted by (x, z, y). The limit lets absorb_candidates search the old
    // entries while unsorted new ones are being appended behind them.
    const auto end = loose.begin() + static_cast<std::ptrdiff_t>(count);
    const auto it = std::lower_bound(loose.begin(), end, p,
                                     [](const LooseBlock& e, const BlockPos& q) { return xzy_less(pos_of(e), q); });
    if (it == end || pos_of(*it) != p) return std::nullopt;
    return static_cast<std::size_t>(it - loose.begin());
}

// Procedure A: the candidates and the loose stacks above them join the queue.
void absorb_candidates(StructureState& state, const StructureWorld& world) {
    auto& cands = state.loose_candidates;
    std::sort(cands.begin(), cands.end(), xzy_less);
    cands.erase(std::unique(cands.begin(), cands.end()), cands.end());
    const std::size_t old = state.loose.size();
    for (std::size_t i = 0; i < cands.size(); ++i) {
        const BlockPos start = cands[i];
        // When the next candidate sits directly above, this walk stops after one cell and the next
        // one carries on. With candidates at y 5 and 6 under a loose stack 5 to 8, the first adds
        // 5 and the second adds 6, 7 and 8.
        const bool next_continues = i + 1 < cands.size() && cands[i + 1] == BlockPos{start.x, start.y + 1, start.z};
        for (BlockPos p = start; p.y < AIR_FROM_Y; ++p.y) {
            if (!loose_at(world, p)) break;
            // A cell held by a falling group moves with that group; queued as well, it would be
            // moved twice.
            if (state.landing.occupied.contains(p)) break;
            // A queued block keeps its ticks and moved count; a second entry would start again
            // from zero.
            if (find_loose(state.loose, old, p)) break;
            state.loose.push_back(LooseBlock{p.x, p.y, p.z});
            if (next_continues) break;
        }
    }
    cands.clear();
    // Old entries are still in order, so sorting the new tail and merging is enough.
    const auto mid = state.loose.begin() + static_cast<std::ptrdiff_t>(old);
    std::sort(mid, state.loose.end(),
              [](const LooseBlock& a, const LooseBlock& b) { return xzy_less(pos_of(a), pos_of(b)); });
    std::inplace_merge(state.loose.begin(), mid, state.loose.end(),
                       [](const LooseBlock& a, const LooseBlock& b) { return xzy_less(pos_of(a), pos_of(b)); });
    // Candidates with a gap between them can walk the same stack: 5 and 7 under a stack up to 8
    // both add 7 and 8.
    state.loose.erase(std::unique(state.loose.begin(), state.loose.end(),
                                  [](const LooseBlock& a, const LooseBlock& b) { return pos_of(a) == pos_of(b); }),
                      state.loose.end());
}

// One tick's work on groups and singles under a shared allowance. Spending is measured as the
// growth of edit_bytes() since construction, so the object must exist before the tick's first
// falling edit.
class Pass {
public:
    Pass(StructureState& state, StructureWorld& world) : state_(state), world_(world), start_(world.edit_bytes()) {}

    std::uint64_t left() const {
        const std::uint64_t now = world_.edit_bytes();
        const std::uint64_t used = now > start_ ? now - start_ : 0;
        // The first group may run past the allowance, so overspending reads as 0 instead of
        // wrapping round.
        return used > LOOSE_EDIT_BYTES ? 0 : LOOSE_EDIT_BYTES - used;
    }
    std::uint64_t added_bytes() const {
        const std::uint64_t now = world_.edit_bytes();
        return now > start_ ? now - start_ : 0;
    }

    void groups(LooseStepReport& report);
    void singles(LooseStepReport& report);

private:
    // Free may drop a cell, Wait is held up for now, Merge touches another group, Land has met
    // ground or an unloaded cell.
    enum class Under : std::uint8_t { Free, Wait, Merge, Land };
    Under look_under(const FallingGroup& g, BlockPos& contact) const;
    void move_down(FallingGroup& g);
    void land(std::size_t index, LooseStepReport& report);
    void merge(std::size_t index, BlockPos contact, LooseStepReport& report);
    bool valid(const FallingGroup& g) const;
    // The single-block fate of the entry below; true when e copied its fall state.
    bool rests_on_queued(std::size_t index);

    StructureState& state_;
    StructureWorld& world_;
    std::uint64_t start_;
};

// False as soon as one cell is unloaded or no longer solid, since the group can then not be moved
// in its full shape.
bool Pass::valid(const FallingGroup& g) const {
    for (const BlockPos& c : g.cells) {
        bool loaded = false;
        if (!solid_at(world_, c, loaded) || !loaded) return false;
    }
    return true;
}

// Looks below each bottom cell and returns the strongest finding: Land at once, then Merge, then
// Wait, then Free. `contact` is written only for a merge and keeps the first touched cell. The
// cell below a bottom is never one of the group's own, so an occupied one belongs to another
// group.
Pass::Under Pass::look_under(const FallingGroup& g, BlockPos& contact) const {
    Under state = Under::Free;
    for (const BlockPos& b : g.bottoms) {
        const BlockPos n = below(b);
        bool loaded = false;
        const bool solid = solid_at(world_, n, loaded);
        // Checked before `solid`, which is false for an unloaded cell and would let the group fall
        // into it.
        if (!loaded) return Under::Land;
        if (solid) {
            if (state_.landing.occupied.contains(n)) {
                if (state != Under::Merge) contact = n;
                state = Under::Merge;
            } else if (find_loose(state_.loose, state_.loose.size(), n)) {
                if (state != Under::Merge) state = Under::Wait;
            } else {
                return Under::Land;
            }
        } else if (world_.cell_blocked(n) && state != Under::Merge) {
            state = Under::Wait;
        }
    }
    return state;
}

void Pass::move_down(FallingGroup& g) {
    // Cells run from low to high, so a block is read before the one above is written over it.
    for (const BlockPos& c : g.cells) {
        const BlockId id = block_or_air(world_, c);
        // Equal neighbours need no edit. Three equal blocks at y 5 to 7 cost two edits: 4 is
        // written and 7 is cleared.
        if (block_or_air(world_, below(c)) == id) continue;
        world_.apply_block_edit(below(c), id);
    }
    // Only column ends change hands: the top cells are vacated and the cells under the bottoms are
    // taken.
    for (BlockPos& t : g.tops) {
        world_.apply_block_edit(t, blocks::AIR);
        state_.landing.occupied.erase(t);
    }
    for (const BlockPos& b : g.bottoms) state_.landing.occupied.insert(below(b));
    // Shifting all entries by the same amount keeps the three lists in their sort orders.
    for (auto* list : {&g.cells, &g.bottoms, &g.tops})
        for (BlockPos& c : *list) --c.y;
    --g.min.y;
    --g.max.y;
    ++g.moved;
}

void Pass::land(std::size_t index, LooseStepReport& report) {
    // Releases the occupied cells first; absorb_candidates stops at occupied cells and would
    // otherwise queue none of these blocks.
    FallingGroup g = take_group(state_.landing, index);
    report.landed_group_cells += g.cells.size();
    for (const BlockPos& b : g.bottoms) {
        const BlockPos n = below(b);
        bool loaded = false;
        const bool solid = solid_at(world_, n, loaded);
        // A loose bottom block goes on falling by itself if the cell below is empty or holds a
        // queued block. The absorb then adds the loose stack above it.
        const bool open = loaded && (!solid || find_loose(state_.loose, state_.loose.size(), n));
        if (open && loose_at(world_, b)) state_.loose_candidates.push_back(b);
    }
    absorb_candidates(state_, world_);
}

void Pass::merge(std::size_t index, BlockPos contact, LooseStepReport& report) {
    auto& groups = state_.landing.groups;
    // The group leaves the list before the search, so it cannot match itself. Its cells stay in
    // `occupied`, because the merged group still covers them.
    FallingGroup g = std::move(groups[index]);
    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(index));
    for (FallingGroup& other : groups) {
        // The box test cheaply rules out most misses before the binary search, which needs `cells`
        // in (y, x, z) order.
        const bool in_box = contact.x >= other.min.x && contact.x <= other.max.x && contact.y >= other.min.y &&
                            contact.y <= other.max.y && contact.z >= other.min.z && contact.z <= other.max.z;
        if (in_box && std::binary_search(other.cells.begin(), other.cells.end(), contact, yxz_less)) {
            merge_group(other, std::move(g));
            return;
        }
    }
    // No group holds the contact: it lands where it is.
    groups.insert(groups.begin() + static_cast<std::ptrdiff_t>(index), std::move(g));
    land(index, report);
}

// Steps the groups in list order. `i` advances only when a group stays in the list; after
// dissolving, landing or merging, the next group has already moved into slot `i`.
void Pass::groups(LooseStepReport& report) {
    auto& groups = state_.landing.groups;
    bool first = true;
    std::size_t i = 0;
    while (i < groups.size()) {
        if (!valid(groups[i])) {
            // Dissolving makes no edits: the remaining blocks stay in the world and their cells
            // are reported.
            FallingGroup gone = take_group(state_.landing, i);
            report.dissolved.insert(report.dissolved.end(), gone.cells.begin(), gone.cells.end());
            continue;
        }
        FallingGroup& g = groups[i];
        // Cells plus tops bounds the edits of one step, at about 22 bytes each: a full allowance
        // of 24704 admits 1122. The first group is exempt, or one larger than that would never
        // move.
        if (!first && g.cells.size() + g.tops.size() > left() * 2979 / 65536) break;
        g.ticks = add_sat(g.ticks);
        const std::uint32_t due = cells_due(g.ticks);
        for (;;) {
            BlockPos contact;
            const Under under = look_under(groups[i], contact);
            if (under == Under::Land) {
                land(i, report);
                break;
            }
            if (under == Under::Merge) {
                merge(i, contact, report);
                break;
            }
            // Fetched again here, since landing and merging change the list that `g` refers into.
            FallingGroup& h = groups[i];
            if (under == Under::Wait) {
                // A held-up group loses its speed and starts a new fall once the way is clear.
                h.ticks = 0;
                h.moved = 0;
                ++i;
                break;
            }
            // One tick can owe several cells at speed, so the look and the move repeat until the
            // curve is met.
            if (h.moved >= due) {
                ++i;
                break;
            }
            move_down(h);
        }
        first = false;
    }
}

// Scans back through the column for the entry directly below, passing over finished ones. Copying
// its ticks and moved count keeps a queued stack on one fall curve; false means the support is not
// falling.
bool Pass::rests_on_queued(std::size_t index) {
    LooseBlock& e = state_.loose[index];
    for (std::size_t j = index; j-- > 0;) {
        const LooseBlock& o = state_.loose[j];
        if (o.x != e.x || o.z != e.z || o.y < e.y - 1) break;
        if (o.done) continue;
        if (o.y != e.y - 1) return false;
        e.ticks = o.ticks;
        e.moved = o.moved;
        return true;
    }
    return false;
}

void Pass::singles(LooseStepReport& report) {
    auto& loose = state_.loose;
    const std::size_t n = loose.size();
    const std::size_t count = std::min(n, LOOSE_WINDOW);
    // A long queue is served in turns. With 1500 entries and cursor 0, this tick takes 0 to 1023,
    // and the next starts at 1024 and wraps to 547.
    const std::size_t start = n <= LOOSE_WINDOW ? 0 : static_cast<std::size_t>(state_.loose_cursor % n);
    std::vector<std::uint32_t> window(count);
    for (std::size_t i = 0; i < count; ++i) window[i] = static_cast<std::uint32_t>((start + i) % n);
    // Lowest first, so a block leaves its cell before the one above looks down. Sorting indices
    // leaves the queue's own order alone.
    std::sort(window.begin(), window.end(),
              [&](std::uint32_t a, std::uint32_t b) { return yxz_less(pos_of(loose[a]), pos_of(loose[b])); });
    const auto landed = [&](LooseBlock& e) {
        // Blocks that never moved leave the queue without counting as landed.
        if (e.fell) ++report.landed;
        e.done = true;
    };
    for (const std::uint32_t index : window) {
        // Blocks not reached keep their state and do not age this tick.
        if (left() < WRITE_BYTES_MOVE) break;
        LooseBlock& e = loose[index];
        // The block was removed or replaced since it was queued, so the entry goes without
        // counting as landed.
        if (!loose_at(world_, pos_of(e))) {
            e.done = true;
            continue;
        }
        const std::uint32_t t = add_sat(e.ticks);
        const std::uint32_t due = cells_due(t);
        bool moving = true;
        bool first_look = true;
        while (moving) {
            bool loaded = false;
            const bool solid = solid_at(world_, below(pos_of(e)), loaded);
            if (!loaded) {
                landed(e);
                break;
            }
            if (solid) {
                // The block below was handled earlier if it is in the window, so when it has just
                // landed, this one lands in the same pass.
                if (!rests_on_queued(index)) landed(e);
                break;
            }
            if (world_.cell_blocked(below(pos_of(e)))) {
                e.ticks = 0;
                e.moved = 0;
                break;
            }
            // Stops when the curve owes nothing more or fewer than 44 bytes are left. The new tick
            // count is stored, so an unpaid cell stays due next tick.
            if (first_look && !(e.moved < due && left() > WRITE_BYTES_MOVE - 1)) {
                e.ticks = t;
                break;
            }
            if (!first_look && (e.moved == due || left() <= WRITE_BYTES_MOVE - 1)) {
                e.ticks = t;
                break;
            }
            first_look = false;
            const BlockId id = block_or_air(world_, pos_of(e));
            world_.apply_block_edit(below(pos_of(e)), id);
            world_.apply_block_edit(pos_of(e), blocks::AIR);
            --e.y;
            ++e.moved;
            ++report.moved;
            e.fell = true;
            moving = true;
        }
    }
    if (n > LOOSE_WINDOW)
        for (std::size_t i = 0; i < n - count; ++i) {
            // Entries outside the window still age, and catch up on the cells they owe when their
            // turn comes.
            LooseBlock& e = loose[(start + count + i) % n];
            e.ticks = add_sat(e.ticks);
        }
    state_.loose_cursor = start + count;
    // Removal waits until here because the window holds indices into the queue. It keeps the order
    // of the rest.
    std::erase_if(loose, [](const LooseBlock& e) { return e.done; });
}

}  // namespace

std::size_t PosHash::operator()(const BlockPos& p) const noexcept {
    // The casts through 32 bits keep a negative coordinate from spreading its sign over the higher
    // fields.
    const std::uint64_t k = (std::uint64_t{static_cast<std::uint32_t>(p.x)} << 32) ^
                            (std::uint64_t{static_cast<std::uint32_t>(p.y)} << 16) ^ static_cast<std::uint32_t>(p.z);
    return static_cast<std::size_t>(base::splitmix64_mix(k ^ (std::uint64_t{static_cast<std::uint32_t>(p.y)} << 48)));
}

void collapse_budget_tick(CollapseBudget& budget) {
    // Capped at 0, so quiet ticks save up nothing: a debt of -300 goes to -172, -44, then 0.
    budget.debt = std::min<std::int64_t>(budget.debt + 128, 0);
    ++budget.ticks;
}

bool block_is_loose(BlockId id) {
    const BlockDef* def = block_def(id);
    // An id without a definition counts as loose.
    return def == nullptr || (def->solid && def->loose);
}

double fall_distance(double t) {
    // At 5 s the second branch applies: 81.55 + 40 * 0.9225 = 118.45 m.
    if (t <= FALL_LIMIT_S) return 4.905 * t * t;
    return FALL_LIMIT_M + 40.0 * (t - FALL_LIMIT_S);
}

std::uint32_t cells_due(std::uint32_t ticks) {
    // 64 ticks make a second, so after 64 ticks the distance is 4.905 m and four cells are due.
    // The first cell falls due at tick 29.
    return base::saturating_cast<std::uint32_t>(fall_distance(static_cast<double>(ticks) / 64.0));
}

// In this order a vertical neighbour in the list is the adjacent entry, so `offset` serves as both
// index step and y step and must be -1 or +1. For y 3, 4, 6 in one column, -1 gives 3 and 6, and
// +1 gives 4 and 6.
std::vector<BlockPos> column_ends(const std::vector<BlockPos>& sorted_xzy, int offset) {
    std::vector<BlockPos> out;
    for (std::size_t i = 0; i < sorted_xzy.size(); ++i) {
        const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + offset;
        const BlockPos c = sorted_xzy[i];
        const bool continues = j >= 0 && static_cast<std::size_t>(j) < sorted_xzy.size() &&
                               sorted_xzy[static_cast<std::size_t>(j)] == BlockPos{c.x, c.y + offset, c.z};
        if (!continues) out.push_back(c);
    }
    return out;
}

// Sorts twice: by column to find the ends, then by height for move_down and the search in merge.
// An empty list leaves the box at its defaults.
FallingGroup build_group(std::vector<BlockPos> cells) {
    FallingGroup g;
    std::sort(cells.begin(), cells.end(), xzy_less);
    g.bottoms = column_ends(cells, -1);
    g.tops = column_ends(cells, +1);
    std::sort(cells.begin(), cells.end(), yxz_less);
    if (!cells.empty()) {
        g.min = g.max = cells.front();
        for (const BlockPos& c : cells) {
            g.min = {std::min(g.min.x, c.x), std::min(g.min.y, c.y), std::min(g.min.z, c.z)};
            g.max = {std::max(g.max.x, c.x), std::max(g.max.y, c.y), std::max(g.max.z, c.z)};
        }
    }
    g.cells = std::move(cells);
    return g;
}

// Claims the cells in `occupied` and appends the group. If some were already held, the group is
// rebuilt without them and keeps its fall state.
void push_group(Landing& landing, FallingGroup group) {
    // Callers build groups from cells that belong to no group; a cell held already stays with
    // the group that holds it.
    std::vector<BlockPos> taken;
    for (const BlockPos& c : group.cells) {
        const bool fresh = landing.occupied.insert(c).second;
        assert(fresh && "falling group pushed over a cell another group holds");
        if (!fresh) taken.push_back(c);
    }
    if (!taken.empty()) {
        std::vector<BlockPos> rest;
        for (const BlockPos& c : group.cells)
            if (std::find(taken.begin(), taken.end(), c) == taken.end()) rest.push_back(c);
        FallingGroup rebuilt = build_group(std::move(rest));
        rebuilt.ticks = group.ticks;
        rebuilt.moved = group.moved;
        group = std::move(rebuilt);
    }
    landing.groups.push_back(std::move(group));
}

// Removes the group and frees its cells. Later groups shift down by one index.
FallingGroup take_group(Landing& landing, std::size_t index) {
    FallingGroup g = std::move(landing.groups[index]);
    landing.groups.erase(landing.groups.begin() + static_cast<std::ptrdiff_t>(index));
    for (const BlockPos& c : g.cells) landing.occupied.erase(c);
    return g;
}

// The target's fall state wins, so the joined group goes on at the target's speed. `occupied` is
// not touched, so both groups' cells must already be in it.
void merge_group(FallingGroup& target, FallingGroup other) {
    std::vector<BlockPos> cells = std::move(target.cells);
    cells.insert(cells.end(), other.cells.begin(), other.cells.end());
    FallingGroup rebuilt = build_group(std::move(cells));
    rebuilt.ticks = target.ticks;
    rebuilt.moved = target.moved;
    target = std::move(rebuilt);
}

LooseStepReport loose_step(StructureState& state, CollapseBudget& budget, StructureWorld& world) {
    LooseStepReport report;
    if (state.loose.empty() && state.loose_candidates.empty() && state.landing.groups.empty()) return report;
    const std::uint64_t hold = budget.waiting_since.value_or(std::numeric_limits<std::uint64_t>::max());
    // `wait_limit` is compared with the tick at which waiting began, not with a duration. With a
    // limit of 100, a wait begun at tick 90 may run and one begun at 120 may not. If no wait is
    // recorded, `hold` is the maximum, so a set limit first causes a wait.
    if (budget.debt < 0 || (budget.wait_limit && hold > *budget.wait_limit)) {
        ++budget.waits;
        // Keeps the first tick of the wait across repeated refusals.
        if (!budget.waiting_since) budget.waiting_since = budget.ticks;
        return report;
    }
    budget.waiting_since.reset();
    report.ran = true;
    Pass pass(state, world);
    absorb_candidates(state, world);
    pass.groups(report);
    if (!state.loose_candidates.empty()) absorb_candidates(state, world);
    if (!state.loose.empty()) pass.singles(report);
    state.loose_moved += report.moved;
    state.loose_landed += report.landed;
    report.bytes = pass.added_bytes();
    // A fully used allowance of 24704 bytes takes 193 budget ticks at 128 each to pay back.
    budget.debt -= static_cast<std::int64_t>(report.bytes);
    budget.bytes += report.bytes;
    return report;
}

}  // namespace voxel_core::structure
