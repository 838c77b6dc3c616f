#include "server/edits/decide.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "engine/log.hpp"
#include "server/edits/edit_checks.hpp"
#include "server/edits/tool_edits.hpp"
#include "server/fluids/edit_hold.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/wire/lookups.hpp"
#include "server/streaming/world_access.hpp"
#include "server/world/sim_levels.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace server::edits {

namespace {

constexpr std::string_view TARGET = "server::edits";

namespace blocks = voxel_core::blocks;
namespace edit = game::protocol::edit;
using Reason = std::optional<EditReject>;

constexpr std::uint8_t code_of(const Reason& reason) {
    return reason ? persistence::reason_code(*reason) : EDIT_ACCEPTED;
}

bool holds_nothing(BlockId b) { return b == blocks::AIR || b == blocks::FIRE; }

std::string describe_object_op(const game::protocol::ObjectOp& op) {
    return std::visit(
        [](const auto& o) -> std::string {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, edit::Place>) return fmt::format("Place({}, {})", o.kind, o.rotation);
            if constexpr (std::is_same_v<T, edit::Remove>) return fmt::format("Remove({})", o.id);
            if constexpr (std::is_same_v<T, edit::Interact>) return fmt::format("Interact({})", o.id);
        },
        op);
}

std::string describe_op(const game::protocol::EditOp& op) {
    return std::visit(
        [](const auto& o) -> std::string {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, edit::Set>) return fmt::format("Set({})", o.kind);
            if constexpr (std::is_same_v<T, edit::Pour>) return "Pour";
            if constexpr (std::is_same_v<T, edit::Ignite>) return "Ignite";
            if constexpr (std::is_same_v<T, edit::Cannon>) return "Cannon";
            if constexpr (std::is_same_v<T, edit::Wreck>) return "Wreck";
            if constexpr (std::is_same_v<T, edit::Object>) return "Object(" + describe_object_op(o.op) + ")";
        },
        op);
}

// Sequence, spectator and credit: the checks every operation passes first.
Reason common_reason(EditSession& s, const EditRequest& r, bool from_queue, bool spectator) {
    if (!from_queue) {
        s.last_edit_seq = std::max(s.last_edit_seq, r.seq);
    } else if (r.seq <= s.last_edit_seq) {
        return EditReject::Stale;
    } else {
        s.last_edit_seq = r.seq;
    }
    if (spectator) return EditReject::Spectator;
    // A retried parked edit was charged when it was first taken.
    if (from_queue) {
        if (s.edit_credit < EDIT_COST) return EditReject::Rate;
        s.edit_credit -= EDIT_COST;
    }
    return std::nullopt;
}

Reason place_reason(const EditWorld& w, BlockPos cell, BlockId block, BlockId now) {
    if (!holds_nothing(now)) return EditReject::Occupied;
    const ObjectBox box = cell_box(cell);
    if (game::objects::object_overlapping_box(w.objects, box)) return EditReject::Occupied;
    if (std::ranges::any_of(w.players, [&](const Vec3& feet) { return player_overlaps(feet, box); })) {
        return EditReject::Occupied;
    }
    if (!touches_solid(w.world, cell)) return EditReject::NoSupport;
    if (voxel_core::block_is_solid(block) && debris_in_cell(w.bodies, cell)) return EditReject::Debris;
    return std::nullopt;
}

Reason set_reason(const EditWorld& w, BlockPos cell, BlockId block, BlockId now) {
    if (block != blocks::AIR) return place_reason(w, cell, block, now);
    if (holds_nothing(now)) return EditReject::Air;
    return std::nullopt;
}

bool flammable(BlockId b) {
    return b == blocks::PLANKS || b == blocks::LOG || b == blocks::LEAVES || b == blocks::TNT ||
           b == blocks::LEAVES_DRY || b == blocks::BIRCH_LOG;
}

// Fire is set only where the world runs: fire beyond every simulated centre would wait there,
// neither spreading nor burning out. The centres are those of the tick's start, so a player who
// has just moved far is not one yet.
bool beyond_simulation(const EditWorld& w, BlockPos cell) {
    const auto* regions = w.app != nullptr ? w.app->get_resource<world::SimRegions>() : nullptr;
    if (regions == nullptr || !regions->anchor_mode) return false;
    const ChunkPos chunk = voxel_core::chunk_pos_of(cell);
    return voxel_core::world::nearest_anchor(regions->anchors, {chunk.x, chunk.z}).distance > regions->reach;
}

fluids::FluidSim* fluid_of(const EditWorld& w) {
    return w.app != nullptr ? w.app->get_resource_mut<fluids::FluidSim>() : nullptr;
}

// TNT lights at once; air catches only beside fuel the client can see.
Reason ignite_reason(const EditWorld& w, const EditClient& c, BlockPos cell, BlockId now) {
    if (now == blocks::TNT) return std::nullopt;
    if (now != blocks::AIR) return EditReject::ToolTarget;
    for (const auto& s : voxel_core::FACE_STEPS) {
        const auto n = streaming::block_at_if_chunk_known(w.world, c.stream.known_chunks,
                                                          {cell.x + s[0], cell.y + s[1], cell.z + s[2]});
        if (n && flammable(*n)) return std::nullopt;
    }
    return EditReject::ToolTarget;
}

// The fire's checks after the water's hold: an air cell holding water does not ignite (its mass,
// as fire reads it, since the level last published to the clients reads a film as dry and lags
// the cells both ways; a pour decided before it in the tick is in the cells already), nor one
// beyond the simulated world.
Reason ignite_after_hold_reason(const EditWorld& w, BlockPos cell) {
    if (w.world.block_at(cell) != blocks::AIR) return std::nullopt;
    if (fluids::fluid_mass_in(fluid_of(w), w.world, cell) != 0) return EditReject::ToolTarget;
    if (beyond_simulation(w, cell)) return EditReject::ToolTarget;
    return std::nullopt;
}

bool is_tool(const EditRequest& r) {
    return std::holds_alternative<edit::Cannon>(r.op) || std::holds_alternative<edit::Wreck>(r.op);
}

// Bounds, id, the client's chunk, reach and the operation's own checks.
Reason block_reason(const EditWorld& w, const EditClient& c, const EditRequest& r) {
    if (!in_edit_bounds(r.pos)) return EditReject::Range;
    const auto* set = std::get_if<edit::Set>(&r.op);
    if (set && !placeable_by_players(set->kind)) return EditReject::Id;
    const auto now = streaming::block_at_if_chunk_known(w.world, c.stream.known_chunks, r.pos);
    if (!now) return EditReject::NotLoaded;
    if (c.player == nullptr || !within_reach(c.player->pos, r.pos)) return EditReject::Reach;
    if (set) return set_reason(w, r.pos, set->kind, *now);
    if (std::holds_alternative<edit::Pour>(r.op)) {
        return voxel_core::block_is_solid(*now) ? std::optional(EditReject::PourSolid) : std::nullopt;
    }
    if (std::holds_alternative<edit::Ignite>(r.op)) return ignite_reason(w, c, r.pos, *now);
    // The cannon and the wrecking ball are decided by their own plugin (tool_verdict).
    if (is_tool(r)) return std::nullopt;
    return EditReject::ToolTarget;
}

void record_outcome(EditSession& s, const EditRequest& r, std::uint32_t tick, std::uint8_t code) {
    if (std::ranges::any_of(s.edit_outcomes, [&](const EditOutcome& o) { return o.request.seq == r.seq; })) return;
    if (s.edit_outcomes.size() >= EDIT_OUTCOMES_KEPT) s.edit_outcomes.pop_front();
    s.edit_outcomes.push_back(EditOutcome{r, tick, code});
}

void refuse(const EditWorld& w, const EditClient& c, const EditRequest& r, EditReject reason) {
    if (reason != EditReject::Stale) record_outcome(c.edits, r, w.tick, persistence::reason_code(reason));
    ++c.edits.reject_counts[persistence::reason_code(reason)];
    engine::log::debug(TARGET, "client {}: {} rejected: {}", c.client, describe_request(r), edit_reject_name(reason));
    // The client never held a cell out of range or in a chunk it lacks.
    if (reason != EditReject::Range && reason != EditReject::NotLoaded) c.stream.block_resyncs.push_back(r.pos);
}

void accept(EditWorld& w, const EditClient& c, const EditRequest& r) {
    record_outcome(c.edits, r, w.tick, EDIT_ACCEPTED);
    if (const auto* set = std::get_if<edit::Set>(&r.op)) {
        world::apply_block_edit(w.world, w.changes, r.pos, set->kind, world::ORIGIN_EDIT);
    } else if (std::holds_alternative<edit::Ignite>(r.op)) {
        const bool tnt = w.world.block_at(r.pos) == blocks::TNT;
        world::apply_block_edit(w.world, w.changes, r.pos, tnt ? blocks::TNT_LIT : blocks::FIRE, world::ORIGIN_EDIT);
    } else if (std::holds_alternative<edit::Pour>(r.op)) {
        // Into the cells at once, so that the edits after it in the tick meet the water.
        if (auto* fluid = fluid_of(w)) (void)fluids::pour_into_water(*fluid, w.world, r.pos);
    } else if (std::holds_alternative<edit::Cannon>(r.op)) {
        ++c.edits.cannon_shots;
    }
    ++c.edits.edits_accepted;
}

persistence::ObjectEdit object_edit_of(const EditRequest& r, const edit::Object& o) {
    persistence::ObjectEdit e;
    e.sequence = r.seq;
    e.cell = {r.pos.x, r.pos.y, r.pos.z};
    std::visit(
        [&](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, edit::Place>) {
                e.op = 0;
                e.kind = op.kind;
                e.rotation = op.rotation;
            } else {
                e.op = std::is_same_v<T, edit::Remove> ? 1 : 2;
                e.id = op.id;
            }
        },
        o.op);
    return e;
}

persistence::EditContext object_context(const EditWorld& w, const EditClient& c) {
    persistence::EditContext ctx;
    ctx.block_at = [&w](persistence::Cell cell) { return w.world.block_at({cell[0], cell[1], cell[2]}); };
    ctx.chunk_loaded = [&w](voxel_core::ChunkPos p) { return w.world.chunk_at(p) != nullptr; };
    ctx.held = [&c](voxel_core::ChunkPos p) { return c.stream.known_chunks.contains(p); };
    ctx.overlaps_player = [&w](const ObjectBox& box) {
        return std::ranges::any_of(w.players, [&](const Vec3& feet) { return player_overlaps(feet, box); });
    };
    ctx.debris_in_cell = [&w](persistence::Cell cell) { return debris_in_cell(w.bodies, {cell[0], cell[1], cell[2]}); };
    if (c.player != nullptr) {
        const Vec3 p = c.player->pos;
        ctx.player = persistence::PlayerPose{{p.x, p.y, p.z}, c.player->yaw, c.player->pitch};
    }
    return ctx;
}

// The object edit service decides, counts and reports the edit itself; only its outcome is kept.
void decide_object(EditWorld& w, const EditClient& c, const EditRequest& r, const edit::Object& o, Reason reason) {
    persistence::EditRecord record;
    const std::uint8_t code = persistence::edit_object_at(w.objects, w.object_state, object_edit_of(r, o),
                                                          code_of(reason), record, object_context(w, c));
    for (std::size_t i = 0; i < EDIT_REJECT_COUNT; ++i) c.edits.reject_counts[i] += record.counts[i];
    c.edits.edits_accepted += record.counts[persistence::EDIT_ACCEPTED_INDEX];
    for (const auto& [seq, ok] : record.acks) c.stream.pending_edit_results.push_back({seq, ok});
    if (code != persistence::reason_code(EditReject::Stale)) record_outcome(c.edits, r, w.tick, code);
}

// The tools' own plugin decides them; without it they have no target.
ToolVerdict tool_verdict(EditWorld& w, const EditClient& c, const EditRequest& r, bool waited) {
    const auto* tools = w.app != nullptr ? w.app->get_resource<ToolEdits>() : nullptr;
    if (tools == nullptr || !tools->decide) return {EditReject::ToolTarget, false};
    return tools->decide(*w.app, ToolEditCall{c.client, c.player, r, waited});
}

std::uint64_t session_key(engine::Entity e) { return (std::uint64_t{e.generation} << 32) | e.index; }

// The water's hold: true when it holds the edit back this tick. A held edit keeps the tick it was
// first held.
bool held_by_water(EditWorld& w, const EditClient& c, const EditRequest& r, const ParkedEdit* parked) {
    fluids::FluidSim* fluid = fluid_of(w);
    if (fluid == nullptr) return false;
    const bool held_before = parked != nullptr && parked->state == ParkState::HeldByFluids;
    const std::uint64_t since = held_before ? parked->since : fluid->tick;
    const auto now = w.world.block_at(r.pos);
    const fluids::HoldAsk ask{session_key(c.client), (std::uint64_t{c.client.index} << 32) | r.seq, since, r.pos,
                              std::holds_alternative<edit::Pour>(r.op), !now || voxel_core::block_is_solid(*now)};
    if (!fluids::water_holds_edit(*fluid, w.world, ask)) return false;
    if (!held_before) ++fluid->hold.held;
    c.edits.parked_edit = ParkedEdit{r, since, ParkState::HeldByFluids};
    return true;
}

enum class Taken : std::uint8_t { Decided, HeldByWater, WaitingForSlot };

// One edit, from the queue or the park (`parked`, its park already cleared).
Taken decide_one(EditWorld& w, const EditClient& c, const EditRequest& r, const ParkedEdit* parked = nullptr) {
    const bool from_queue = parked == nullptr;
    const bool waited = parked != nullptr && parked->state == ParkState::WaitingForToolSlot;
    Reason reason = common_reason(c.edits, r, from_queue, c.spectator);
    if (const auto* object = std::get_if<edit::Object>(&r.op)) {
        decide_object(w, c, r, *object, reason);
        return Taken::Decided;
    }
    if (!reason) reason = block_reason(w, c, r);
    if (!reason && !is_tool(r) && held_by_water(w, c, r, parked)) return Taken::HeldByWater;
    if (!reason && std::holds_alternative<edit::Ignite>(r.op)) reason = ignite_after_hold_reason(w, r.pos);
    if (!reason && is_tool(r)) {
        const ToolVerdict v = tool_verdict(w, c, r, waited);
        if (v.wait) {
            c.edits.parked_edit = ParkedEdit{r, w.tick, ParkState::WaitingForToolSlot};
            return Taken::WaitingForSlot;
        }
        reason = v.reason;
    }
    // A held edit decided at last, whether let through or refused.
    if (parked != nullptr && parked->state == ParkState::HeldByFluids) {
        if (auto* fluid = fluid_of(w)) fluids::hold_ended(fluid->hold, parked->since, fluid->tick);
    }
    if (reason) {
        refuse(w, c, r, *reason);
    } else {
        accept(w, c, r);
    }
    return Taken::Decided;
}

}  // namespace

std::string describe_request(const EditRequest& r) {
    return fmt::format("EditRequest {{ seq: {}, pos: ({}, {}, {}), op: {} }}", r.seq, r.pos.x, r.pos.y, r.pos.z,
                       describe_op(r.op));
}

void decide_client_edits(EditWorld& w, const EditClient& c) {
    EditSession& s = c.edits;
    s.edit_credit = std::min(s.edit_credit + EDIT_CREDIT_REFILL, EDIT_CREDIT_MAX);
    if (s.pending_edits.empty() && !s.parked_edit) return;
    std::ranges::stable_sort(s.pending_edits, {}, &EditRequest::seq);

    // The parked edit goes first; an edit that parks (held by the water or waiting for a tool
    // slot) stops the session behind it for this tick.
    bool stopped = false;
    bool decided = false;  // or parked waiting for a tool slot: the acknowledgement is due
    const auto take = [&](const EditRequest& r, const ParkedEdit* parked) {
        const Taken t = decide_one(w, c, r, parked);
        stopped = t != Taken::Decided;
        decided = decided || t != Taken::HeldByWater;
    };
    if (s.parked_edit) {
        const ParkedEdit parked = *s.parked_edit;
        s.parked_edit.reset();
        take(parked.request, &parked);
    }
    std::size_t done = 0;
    while (!stopped && done < s.pending_edits.size()) take(s.pending_edits[done++], nullptr);
    s.pending_edits.erase(s.pending_edits.begin(), s.pending_edits.begin() + static_cast<std::ptrdiff_t>(done));
    if (!decided) return;
    // The acknowledgement claims every edit up to it decided: a parked one is not yet.
    if (s.parked_edit) {
        const std::uint32_t seq = s.parked_edit->request.seq;
        c.stream.edit_ack = seq == 0 ? 0 : seq - 1;
    } else {
        c.stream.edit_ack = s.last_edit_seq;
    }
}

}  // namespace server::edits
