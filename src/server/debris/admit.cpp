/*
 * Turns cut pieces and queued balls into physics bodies, within the cap on live bodies and a limit
 * of cells per tick. admit_debris takes the new groups from the structural state, sets slots aside
 * for reserved pieces and lets balls spend the rest first. Pieces and support re-checks then
 * compete for what is left, by priority and shared among regions in deficit round robin. What
 * cannot go on waiting returns to the re-check list, where a later run may start a new support
 * search for it. An emptied cell list is the sign that a piece is done with.
 */
#include "server/debris/admit.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "server/debris/debris.hpp"
#include "server/destruction/destruction_plugin.hpp"
#include "server/destruction/queued.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/edits/edit_checks.hpp"
#include "server/persistence/queued_work.hpp"
#include "platform/clock.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/world/columns.hpp"
#include "server/world/sim_levels.hpp"
#include "voxel_core/blocks.hpp"

namespace server::debris {

namespace {

namespace st = voxel_core::structure;

// Either a waiting piece, named by its indices into the admission's groups, or a deferred
// re-check, named by its position. The indices hold only until prune_groups rebuilds the groups.
struct Candidate {
    bool deferred = false;
    std::size_t group = 0;
    std::size_t piece = 0;
    BlockPos position;
    std::int64_t priority = 0;
    std::uint64_t seq = 0;
    std::uint64_t cost = 0;
};

// Lower goes first, and 16 ticks of waiting make up for one step of distance: a piece at distance
// 3 that waited 20 ticks scores 48 - 20 = 28 and passes a fresh one at distance 2, which scores
// 32. Without enabled levels the distance is 0 and the oldest goes first. The caps on distance and
// age keep the signed arithmetic from overflowing.
std::int64_t priority_of(const engine::World& world, BlockPos p, std::uint64_t since, std::uint64_t now) {
    const auto* levels = world.get_resource<world::SimLevels>();
    std::uint64_t d = 0;
    if (levels != nullptr && levels->enabled) {
        const ChunkPos c = voxel_core::chunk_pos_of(p);
        d = std::min<std::uint64_t>(levels->nearest_anchor({c.x, c.z}).distance, 1048576);
    }
    const std::uint64_t age = now > since ? now - since : 0;
    return static_cast<std::int64_t>(d * 16) - static_cast<std::int64_t>(std::min<std::uint64_t>(age, INT64_MAX / 2));
}

struct TickContext {
    engine::World& world;
    Admission& admission;
    destruction::StructuralState& structural;
    std::uint64_t now = 0;
    // Cells given to bodies in this run, balls included at one each.
    std::uint64_t cells = 0;
    // Free slots kept for reserved pieces; they are not part of what balls and other pieces may
    // spend.
    std::uint64_t backed = 0;
};

// Hands a piece whose blocks changed back as a support re-check at its lowest cell still solid
// (or unloaded).
void hand_back(TickContext& t, st::DebrisPiece& piece) {
    const auto& chunks = t.world.resource<world::World>();
    std::optional<BlockPos> lowest;
    for (const st::PieceCell& c : piece.cells) {
        const auto b = chunks.block_at(c.pos);
        // Only a cell known not to be solid is passed over, since an unloaded one may still hold
        // its block.
        if (b && !voxel_core::block_is_solid(*b)) continue;
        if (!lowest || std::tuple{c.pos.y, c.pos.x, c.pos.z} < std::tuple{lowest->y, lowest->x, lowest->z}) lowest = c.pos;
    }
    // A request already waiting at that cell stays as it is. If no cell qualifies, the piece
    // simply ends here.
    if (lowest && !t.structural.core.recheck.contains(*lowest)) {
        t.structural.core.recheck.emplace(*lowest, st::SearchRequest{piece.key, t.now, 1});
        ++t.admission.handed_back;
    }
    piece.cells.clear();
}

// Returns the slots to charge against the shared budget: 1 for a body made from an unreserved
// piece, otherwise 0.
std::uint64_t admit_piece(TickContext& t, PieceGroup& group, st::DebrisPiece& piece) {
    // The limit binds only once something was admitted, so a piece larger than TICK_CELLS can
    // still get its body in a run where it comes first.
    if (t.cells > 0 && t.cells + piece.cells.size() > TICK_CELLS) return 0;
    const auto& chunks = t.world.resource<world::World>();
    // The key is forgotten up front and put back on the paths below where the piece goes on
    // waiting; while it is known, admit_debris drops any new piece that carries it.
    t.admission.known_keys.erase(piece.key);
    // A cell in an unloaded chunk does not equal its block, so it counts as changed too.
    const bool intact = std::all_of(piece.cells.begin(), piece.cells.end(),
                                    [&](const st::PieceCell& c) { return chunks.block_at(c.pos) == c.block; });
    if (!intact) {
        ++t.world.resource_mut<DebrisStats>().refused_changed;
        hand_back(t, piece);
        return 0;
    }
    if (piece.reserved) {
        if (t.backed == 0) {
            t.admission.known_keys.insert(piece.key);
            return 0;
        }
        --t.backed;
    }
    const auto id = take_debris_id(t.world.resource_mut<DebrisStats>());
    if (!id) {
        t.admission.known_keys.insert(piece.key);
        return 0;
    }
    // Read before the cells are moved away.
    const std::size_t n = piece.cells.size();
    if (!make_debris_body(t.world, std::move(piece.cells), *id, {})) {
        piece.cells.clear();
        return 0;
    }
    // A moved-from vector has no promised content; the clear makes sure prune_groups sees the
    // piece as empty.
    piece.cells.clear();
    // Once one piece has its body, the group's others wait in place instead of going back to a
    // search.
    group.started = true;
    t.cells += n;
    ++t.world.resource_mut<DebrisStats>().admitted;
    // A reserved piece was paid for when its slot was taken out of the shared budget.
    return piece.reserved ? 0 : 1;
}

std::uint64_t admit_deferred(TickContext& t, BlockPos at) {
    const auto it = t.structural.core.recheck.find(at);
    if (it == t.structural.core.recheck.end()) return 0;
    // Copied because the erase below ends the life of the map entry.
    const st::SearchRequest request = it->second;
    t.structural.core.recheck.erase(it);
    const auto b = t.world.resource<world::World>().block_at(at);
    // An unloaded or no longer solid cell starts no search; the request is used up all the same.
    if (b && voxel_core::block_is_solid(*b)) destruction::queue_support_search(t.structural.jobs, at, request, t.now);
    return request.cost;
}

// Drops emptied pieces; a group neither started nor holding a reserved piece goes back as a
// re-check at its lowest piece.
void prune_groups(TickContext& t) {
    std::vector<PieceGroup> kept;
    for (PieceGroup& g : t.admission.groups) {
        std::erase_if(g.pieces, [](const st::DebrisPiece& p) { return p.cells.empty(); });
        if (g.pieces.empty()) continue;
        const bool reserved = std::any_of(g.pieces.begin(), g.pieces.end(), [](const auto& p) { return p.reserved; });
        // A group without a reserved piece that got no body goes back in the very run it arrived
        // in; the others stay in the list.
        if (g.started || reserved) {
            kept.push_back(std::move(g));
            continue;
        }
        const auto lowest = std::min_element(g.pieces.begin(), g.pieces.end(), [](const auto& a, const auto& b) {
            return std::tuple{a.ref_cell.y, a.ref_cell.x, a.ref_cell.z} < std::tuple{b.ref_cell.y, b.ref_cell.x, b.ref_cell.z};
        });
        // Without this, a piece that a later search returns under the same key would be dropped as
        // known.
        for (const auto& p : g.pieces) t.admission.known_keys.erase(p.key);
        if (!t.structural.core.recheck.contains(lowest->ref_cell)) {
            // Three pieces cut at tick 500 become one request of cost 3 dated 500, so the time
            // already waited still counts in its priority.
            t.structural.core.recheck.emplace(lowest->ref_cell,
                                              st::SearchRequest{g.pieces.front().key, g.tick,
                                                                static_cast<std::uint32_t>(g.pieces.size())});
            ++t.admission.handed_back;
        }
    }
    t.admission.groups = std::move(kept);
}

// Balls first, in queueing order: one whose start was built over is dropped, one that a body
// blocks waits for a later tick.
void admit_shots(TickContext& t, std::uint64_t& avail) {
    const auto& chunks = t.world.resource<world::World>();
    for (ToolShot& s : t.admission.shots) {
        if (s.consumed) continue;
        // Every later ball needs a slot and a cell too, so the loop can end here.
        if (avail == 0 || (t.cells > 0 && t.cells + 1 > TICK_CELLS)) break;
        const bool wreck = s.wreck != 0;
        // A wreck is also refused when its anchor cell is no longer solid.
        const bool refused = wreck ? !edits::solid_cell_at(chunks, s.anchor) || sphere_meets_solid(chunks, s.start, WRECK_RADIUS)
                                   : sphere_meets_solid(chunks, s.start, CANNON_RADIUS);
        if (refused) {
            s.consumed = true;
            ++t.admission.balls_refused;
            continue;
        }
        const auto& physics = t.world.resource<sim::PhysicsWorld>();
        // The shot stays unconsumed and holds back none of those behind it.
        if (wreck ? rope_or_ball_meets_body(physics, s.rope_top, s.start) : debris_body_near(physics, s.start, CANNON_RADIUS))
            continue;
        // Set before the body is made, so a shot whose body fails is dropped rather than tried
        // again, and costs no slot.
        s.consumed = true;
        if (!make_ball_body(t.world, s)) continue;
        --avail;
        t.cells += 1;
    }
    std::erase_if(t.admission.shots, [](const ToolShot& s) { return s.consumed; });
}

// Counts the living balls and wrecks anew and only ever raises the recorded peaks.
void raise_ball_peaks(engine::World& world) {
    std::uint64_t balls = 0, wrecks = 0;
    world.each<const Ball>([&](engine::Entity, const Ball&) { ++balls; });
    world.each<const Wreck>([&](engine::Entity, const Wreck&) { ++wrecks; });
    auto& cannon = world.resource_mut<Cannon>();
    cannon.live_peak = std::max(cannon.live_peak, balls);
    auto& w = world.resource_mut<Wrecks>();
    w.live_peak = std::max(w.live_peak, wrecks);
}

// The cells of the pieces still waiting for their bodies go with their chunks as cells to check:
// after a restart a support search finds again what they still hold, instead of nothing.
void collect_waiting_pieces(const engine::World& world, std::uint64_t, persistence::QueuedWorkList& out) {
    const auto* admission = world.get_resource<Admission>();
    if (admission == nullptr) return;
    std::set<ChunkPos> touched;
    for (const PieceGroup& g : admission->groups)
        for (const st::DebrisPiece& piece : g.pieces)
            for (const st::PieceCell& c : piece.cells) {
                const ChunkPos chunk = voxel_core::chunk_pos_of(c.pos);
                const auto local = static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(c.pos)));
                out[chunk].marks.push_back({local, destruction::MARK_RECHECK});
                touched.insert(chunk);
            }
    // Each chunk's marks are ordered once, after the pieces have all added theirs.
    for (const ChunkPos& c : touched) destruction::order_marks(out[c]);
}

}  // namespace

// The number comes from the counter that also numbers piece groups. The flag is cleared because
// admit_shots skips and then erases consumed shots.
void queue_shot(Admission& admission, ToolShot shot) {
    shot.seq = ++admission.seq;
    shot.consumed = false;
    admission.shots.push_back(shot);
    admission.shots_peak = std::max<std::uint64_t>(admission.shots_peak, admission.shots.size());
}

void admit_debris(engine::World& world) {
    auto& admission = world.resource_mut<Admission>();
    auto& structural = world.resource_mut<destruction::StructuralState>();
    TickContext t{world, admission, structural, world.resource<runtime::SimTick>().value};
    // The exchange leaves the structural list empty, so a group is taken over once.
    for (st::DebrisGroup& g : std::exchange(structural.core.debris_groups, {})) {
        PieceGroup group;
        group.tick = g.cut_tick;
        for (st::DebrisPiece& p : g.pieces)
            if (admission.known_keys.insert(p.key).second) group.pieces.push_back(std::move(p));
        if (group.pieces.empty()) continue;
        group.seq = ++admission.seq;
        admission.groups.push_back(std::move(group));
    }
    const auto& stats = world.resource<DebrisStats>();
    const std::uint64_t live = live_debris_bodies(world);
    // With a cap of 100, 90 live bodies and 4 reserved pieces, 10 slots are free: 6 to share and 4
    // backed. With 15 reserved pieces nothing is shared and all 10 are backed, so some of them
    // must wait.
    const std::uint64_t free = stats.live_cap > live ? stats.live_cap - live : 0;
    std::uint64_t reserved = 0;
    for (const PieceGroup& g : admission.groups)
        for (const auto& p : g.pieces) reserved += p.reserved ? 1 : 0;
    std::uint64_t avail = free > reserved ? free - reserved : 0;
    t.backed = free - avail;
    if (!admission.shots.empty()) {
        admit_shots(t, avail);
        raise_ball_peaks(world);
    }
    // Tested against the cap and not the shared budget, because reserved pieces cost 0 and can go
    // ahead when that budget is spent.
    if (stats.live_cap > live && (!admission.groups.empty() || !structural.core.recheck.empty())) {
        std::vector<Candidate> candidates;
        for (std::size_t g = 0; g < admission.groups.size(); ++g) {
            const PieceGroup& group = admission.groups[g];
            for (std::size_t i = 0; i < group.pieces.size(); ++i) {
                const auto& p = group.pieces[i];
                const std::uint64_t cost = p.reserved ? 0 : 1;
                if (cost > avail) continue;
                candidates.push_back({false, g, i, p.ref_cell, priority_of(world, p.ref_cell, group.tick, t.now), group.seq, cost});
            }
        }
        for (const auto& [at, request] : structural.core.recheck) {
            // A group handed back asks for as many slots as it had pieces, but never for more
            // than the cap holds: a larger one would wait for good. Its search splits it anew.
            const std::uint64_t cost = std::min<std::uint64_t>(request.cost, stats.live_cap);
            // A request that needs more slots than are left stays in the list for a later tick.
            if (cost > avail) continue;
            candidates.push_back({true, 0, 0, at, priority_of(world, at, request.tick, t.now), 0, cost});
        }
        // Position, sequence number and piece index break ties, so equal priorities still come out
        // in a fixed order.
        std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return std::tuple{a.priority, a.position.x, a.position.y, a.position.z, a.seq, a.piece} <
                   std::tuple{b.priority, b.position.x, b.position.y, b.position.z, b.seq, b.piece};
        });
        // Each region its own label: the label of the simulation centre nearest to the piece.
        const auto* levels = world.get_resource<world::SimLevels>();
        const auto* regions = world.get_resource<world::SimRegions>();
        const bool labelled = levels != nullptr && regions != nullptr &&
                              std::any_of(regions->labels.begin(), regions->labels.end(), [](std::uint32_t l) { return l != 0; });
        // Without regions every candidate keeps label 0 and they share one budget.
        std::vector<std::uint32_t> labels(candidates.size(), 0);
        if (labelled) {
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                const BlockPos& at = candidates[i].position;
                const world::NearestAnchor anchor =
                    levels->nearest_anchor({voxel_core::chunk_pos_of(at).x, voxel_core::chunk_pos_of(at).z});
                labels[i] = anchor.index < regions->labels.size() ? regions->labels[anchor.index] : 0;
            }
            (void)admission.drr.sync_labels(regions->labels);
        } else {
            (void)admission.drr.sync_labels({});
        }
        std::vector<std::uint8_t> picked(candidates.size(), 0);
        // The estimate is what a candidate may cost; the second callback does the work and reports
        // what it really cost, 0 for a piece that was refused or must wait. Re-checks added by
        // hand_back during the round are not among the candidates and have to wait for a later
        // run.
        voxel_core::fluid::drr_round(
            admission.drr, avail, labels,
            [&](std::size_t i) { return voxel_core::fluid::DrrEstimate{labels[i], candidates[i].cost, 0}; },
            [&](std::size_t i) -> std::uint64_t {
                const Candidate& c = candidates[i];
                if (c.deferred) return admit_deferred(t, c.position);
                PieceGroup& group = admission.groups[c.group];
                return admit_piece(t, group, group.pieces[c.piece]);
            },
            picked);
        admission.cells_peak = std::max(admission.cells_peak, t.cells);
    }
    // Runs even with no free slot, so emptied pieces leave the list and groups that may not wait
    // are handed back.
    prune_groups(t);
}

namespace {

// The run's wall time goes to the "admit_ms" series.
void timed_admit(engine::World& world) {
    const std::int64_t start = platform::monotonic_ns();
    admit_debris(world);
    runtime::record_span_since(world, runtime::Span::Admit, start);
}

}  // namespace

void AdmitPlugin::build(engine::App& app) const {
    // An Admission put in beforehand keeps its queues and shares.
    if (!app.world().has_resource<Admission>()) app.insert_resource(Admission{});
    // The shares between groups of players go to level.json, as the fire's do.
    app.init_resource<persistence::KeptBudgetClasses>();
    // The lookup runs at each call, so no pointer into the world is kept, and a world without the
    // resource yields null.
    app.world().resource_mut<persistence::KeptBudgetClasses>().classes.push_back(
        {"admission", &persistence::DrrRows::admission, [](engine::World& w) -> voxel_core::fluid::Drr* {
             auto* admission = w.get_resource_mut<Admission>();
             return admission != nullptr ? &admission->drr : nullptr;
         }});
    // The pieces still waiting are saved with their chunks as cells to check.
    app.init_resource<persistence::MoreQueuedWork>();
    app.world().resource_mut<persistence::MoreQueuedWork>().keepers.push_back({collect_waiting_pieces, {}, {}});
    app.init_resource<Cannon>();
    app.init_resource<Wrecks>();
    app.add_systems(engine::FixedUpdate, engine::system(std::string(ADMIT_DEBRIS), timed_admit)
                                             .in_set(SimSet)
                                             .after(destruction::STRUCTURAL_COLLAPSE)
                                             .before(destruction::LOOSE_STEP));
}

}  // namespace server::debris
