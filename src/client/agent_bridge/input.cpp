/*
 * Feeds an agent's input to the client's InputSource for a number of ticks and follows it until
 * the server acknowledges it. player_input stores a held sample and one operation in AgentInput.
 * input_outcome_system then writes that sample, or a neutral one, to InputSource;
 * input_sequence_system counts the input once it has a sequence number; input_ack_system compares
 * the server's last_input with the final number. The first two must run on either side of the step
 * that numbers the input, since one notes the newest number and the other looks for a higher one.
 * The operation ends through end_input_operation, which releases the controls and fills the Bridge
 * record.
 */
#include "client/agent_bridge/input.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "client/agent_bridge/bridge.hpp"
#include "client/agent_bridge/status.hpp"
#include "client/hud/placement.hpp"
#include "client/shell/flow_types.hpp"
#include "engine/state.hpp"
#include "game/client_net/prediction.hpp"
#include "game/devbridge/control.hpp"
#include "game/mirror/remote.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/client.hpp"
#include "ui_toolkit/input.hpp"

namespace client::agent_bridge::input {

namespace {

using base::json::Value;
using game::client_net::InputSource;
using game::devbridge::BridgeError;
using game::devbridge::INVALID_PARAMS;
using game::devbridge::MethodResult;
using game::devbridge::REFUSED;
using game::devbridge::refuse;

// Button bits of the input frame that the agent path reads back.
constexpr std::size_t B_FLY = 2, B_BOAT = 5;
// The order is fixed by the button bits: the index of a key here is its index in
// InputSource::buttons, so `fly` must stay at B_FLY (2) and `boat` at B_BOAT (5).
constexpr std::string_view BUTTON_KEYS[] = {"jump", "sprint", "fly", "up", "down", "boat"};

constexpr game::devbridge::MethodRecord INPUT_METHODS[] = {
    {"player.input", player_input, "Normal input, 1..128 emitted ticks", R"({"ticks":1})", true},
    {"player.edit", player_edit, "Normal validated block edit; enqueue is not success", R"({"pos":[0,0,0],"block":0})",
     true},
    {"operation.cancel", operation_cancel, "Stop input; no rollback of forwarded actions", R"({"operation_id":1})",
     true},
};

// The neutral sample: the view and the fly flag kept, every other control released.
InputSource neutral(float yaw, float pitch, bool fly) {
    InputSource s;
    s.yaw = yaw;
    s.pitch = pitch;
    s.speed = game::client_net::SPEED_ONE;
    s.buttons[B_FLY] = fly;
    return s;
}

// An unset number becomes an empty Value and not 0, so it stays apart from a real sequence number.
Value optional_u32(const std::optional<std::uint32_t>& v) { return v ? Value(*v) : Value(); }

// Samples that were emitted are not taken back, so every state but `succeeded` warns that they may
// still apply. An operation that timed out after 3 of 10 ticks answers emitted 3, requested 10 and
// `forwarded_input_may_apply` true.
Value input_result(const InputOperation& op, std::string_view state, std::string_view reason) {
    Value v = Value::object();
    v.set("emitted", op.emitted);
    v.set("emitted_counts", "requested held input samples only");
    v.set("first_sequence", optional_u32(op.first_sequence));
    v.set("forwarded_input_may_apply", state != "succeeded");
    v.set("last_sequence", optional_u32(op.last_sequence));
    v.set("reason", reason);
    v.set("release_sequence", optional_u32(op.release_sequence));
    v.set("requested", op.requested);
    v.set("rollback", false);
    return v;
}

// Without a history this is 0, which never exceeds a base sequence, so input_sequence_system
// counts nothing.
std::uint32_t newest_sequence(const engine::World& world) {
    const auto* history = world.get_resource<game::client_net::InputHistory>();
    return history ? history->seq : 0;
}

// A JSON integer with no sign or fraction in lo..hi.
std::optional<std::uint64_t> plain_integer(const Value* v, std::uint64_t lo, std::uint64_t hi) {
    const auto n = game::devbridge::json_u64(v);
    if (!n || *n < lo || *n > hi) return std::nullopt;
    return n;
}

// A missing axis is 0, the released position, while no value means a wrong one that the caller
// must refuse: -1, 0 and 1 pass, 2 does not.
std::optional<std::int8_t> axis(const Value* v) {
    if (!v) return std::int8_t{0};
    if (!v->is_integer()) return std::nullopt;
    const auto n = v->as_i64();
    if (!n || *n < -1 || *n > 1) return std::nullopt;
    return static_cast<std::int8_t>(*n);
}

}  // namespace

game::devbridge::MethodTable input_methods() { return INPUT_METHODS; }

// All three must hold: the Playing screen, a connected client and a predicted player. A missing
// state resource counts as not ready.
bool input_ready(const engine::World& world) {
    const auto* screen = world.get_resource<engine::State<shell::Screen>>();
    const auto* link = world.get_resource<engine::State<game::replication::ClientState>>();
    return screen && screen->current == shell::Screen::Playing && link &&
           link->current == game::replication::ClientState::Connected &&
           world.has_resource<game::client_net::PredictedPlayer>();
}

// Drops the lease alone. The held sample and the operation stay until the caller or the next
// check_input_lease clears them.
void clear_control_lease(engine::World& world) {
    if (auto* control = world.get_resource_mut<game::devbridge::Control>()) control->lease.reset();
}

// Does nothing without an operation, so callers need not ask first. Otherwise the operation leaves
// AgentInput, the controls are released with view and fly flag kept, and the Bridge record is
// completed: `state` becomes its state, `reason` goes into its result.
void end_input_operation(engine::World& world, std::string_view state, std::string_view reason) {
    auto* agent = world.get_resource_mut<AgentInput>();
    if (!agent || !agent->operation) return;
    // Moved out before the reset because the result below still needs its counts and sequence
    // numbers.
    const InputOperation op = std::move(*agent->operation);
    agent->operation.reset();
    if (auto* source = world.get_resource_mut<InputSource>()) {
        *source = neutral(source->yaw, source->pitch, source->buttons[B_FLY]);
    }
    auto* bridge = world.get_resource_mut<Bridge>();
    if (!bridge) return;
    auto it = bridge->operations.find(op.operation_id);
    // A record that is gone or has already ended is left alone, so the first outcome stands.
    if (it == bridge->operations.end() || !it->second.running()) return;
    it->second.state = std::string(state);
    it->second.result = input_result(op, state, reason);
}

// Tells whether a lease is active, and clears agent input that does not belong to its holder. With
// the same holder nothing is touched. With another holder, or none stored yet, the old input and
// operation are dropped and the answer is still true, as the new holder may act. With no lease the
// same is dropped and the answer is false.
bool check_input_lease(engine::World& world) {
    const std::string* holder = active_lease_holder(world);
    auto* agent = world.get_resource_mut<AgentInput>();
    if (!agent) return false;
    if (holder && agent->holder && *agent->holder == *holder) return true;
    const bool found = holder != nullptr;
    agent->held.reset();
    agent->holder.reset();
    end_input_operation(world, "interrupted", "control_expired");
    return found;
}

// Builds a complete sample or refuses at the first wrong param, and changes nothing in the world.
// Yaw and pitch that are left out keep the current view; axes and buttons that are left out are
// released, and that includes fly, which is not copied from `current`.
std::expected<InputSource, BridgeError> parse_input_params(const game::devbridge::Params& p, const InputSource& current) {
    InputSource s;
    const auto forward = axis(p.find("forward"));
    if (!forward) return refuse(INVALID_PARAMS, "forward: -1, 0 or 1");
    const auto strafe = axis(p.find("strafe"));
    if (!strafe) return refuse(INVALID_PARAMS, "strafe: -1, 0 or 1");
    auto yaw = game::devbridge::read_param(p, "yaw", " radians");
    if (!yaw) return std::unexpected(yaw.error());
    auto pitch = game::devbridge::read_param(p, "pitch", " radians");
    if (!pitch) return std::unexpected(pitch.error());
    for (std::size_t i = 0; i < std::size(BUTTON_KEYS); ++i) {
        const Value* v = p.find(BUTTON_KEYS[i]);
        if (!v) continue;
        const auto b = v->as_bool();
        if (!v->is_bool() || !b) return refuse(INVALID_PARAMS, std::string(BUTTON_KEYS[i]) + ": boolean");
        s.buttons[i] = *b;
    }
    const float y = yaw->value_or(current.yaw);
    const float pt = pitch->value_or(current.pitch);
    // Has to come before the wrap and the clamp, since neither can bring a NaN into range.
    if (!std::isfinite(y) || !std::isfinite(pt)) return refuse(INVALID_PARAMS, "invalid input");
    s.yaw = game::client_net::wrap_yaw(y);
    // A pitch beyond the limit is not refused but ends at PITCH_LIMIT, up or down.
    s.pitch = std::clamp(pt, -game::client_net::PITCH_LIMIT, game::client_net::PITCH_LIMIT);
    s.move_z = *forward;
    s.move_x = *strafe;
    s.speed = game::client_net::SPEED_ONE;
    return s;
}

// Starts one operation and returns at once with its record; the systems further down do the
// emitting. Whatever can refuse comes before AgentInput is filled, so a refused call leaves no
// half-started input.
MethodResult player_input(engine::World& world, const Value& params) {
    if (!input_ready(world)) return refuse(REFUSED, std::string(NOT_READY));
    // Has to come before the busy test: it ends the operation of an earlier lease holder, which
    // would otherwise block the new one with `action_busy`.
    if (!check_input_lease(world)) return refuse(REFUSED, "control_expired");
    auto p = game::devbridge::require_params_object(params, {"ticks", "forward", "strafe", "yaw", "pitch", "jump",
                                                             "sprint", "fly", "up", "down", "boat", "timeout_ms"});
    if (!p) return std::unexpected(p.error());
    AgentInput& agent = world.resource_mut<AgentInput>();
    if (agent.operation) return refuse(REFUSED, "action_busy");
    const auto ticks = plain_integer(p->find("ticks"), 1, MAX_TICKS);
    if (!ticks) return refuse(INVALID_PARAMS, "ticks: 1..128");
    std::uint64_t timeout_ms = DEFAULT_TIMEOUT_MS;
    if (const Value* t = p->find("timeout_ms")) {
        const auto n = plain_integer(t, 100, 10000);
        if (!n) return refuse(INVALID_PARAMS, "timeout_ms: 100..10000");
        timeout_ms = *n;
    }
    const InputSource& current = world.resource<InputSource>();
    auto sample = parse_input_params(*p, current);
    if (!sample) return std::unexpected(sample.error());

    Bridge& bridge = world.resource_mut<Bridge>();
    const auto now = Clock::now();
    auto id = begin_operation(bridge, now);
    if (!id) return std::unexpected(id.error());
    Value result = operation_record_json(bridge.run_id, *id, bridge.operations.at(*id), now);

    const std::string* holder = active_lease_holder(world);
    AgentInput& filled = world.resource_mut<AgentInput>();
    // Stored because check_input_lease compares it at each step; without it the new operation
    // would be ended as expired at the next one.
    filled.holder = holder ? std::optional<std::string>(*holder) : std::nullopt;
    // `held` outlasts the operation: after the last tick its view and fly flag still shape the
    // neutral sample.
    filled.held = *sample;
    InputOperation op;
    // One deadline covers both the emitting and the wait for the server, so a long `ticks` leaves
    // less time for the acknowledgement.
    op.deadline = now + std::chrono::milliseconds(timeout_ms);
    op.sample = *sample;
    op.operation_id = *id;
    op.requested = static_cast<std::uint32_t>(*ticks);
    filled.operation = op;
    return result;
}

// The id of the active input operation ends it and releases the controls. Any other id is looked
// up among the Bridge's records, where a running one is just marked.
MethodResult operation_cancel(engine::World& world, const Value& params) {
    auto p = game::devbridge::require_params_object(params, {"operation_id"});
    if (!p) return std::unexpected(p.error());
    const auto id = game::devbridge::json_u64(p->find("operation_id"));
    if (!id) return refuse(INVALID_PARAMS, "operation_id required");
    const auto* agent = world.get_resource<AgentInput>();
    if (agent && agent->operation && agent->operation->operation_id == *id) {
        end_input_operation(world, "cancelled", "requested");
    } else {
        Bridge& bridge = world.resource_mut<Bridge>();
        auto it = bridge.operations.find(*id);
        if (it == bridge.operations.end()) return refuse(REFUSED, "operation_missing");
        // A record that has already ended keeps its state but gets the same reply, so `cancelled`
        // repeats the id and does not prove that anything was still running.
        if (it->second.running()) it->second.state = "cancelled";
    }
    Value v = Value::object();
    v.set("cancelled", *id);
    v.set("capture_slot_retained_until_cleanup", true);
    v.set("rollback", false);
    return v;
}

// Sets one given cell. Unlike player_use it casts no ray and picks no target; the current look
// direction is merely sent along.
MethodResult player_edit(engine::World& world, const Value& params) {
    if (!input_ready(world)) return refuse(REFUSED, std::string(NOT_READY));
    auto p = game::devbridge::require_params_object(params, {"pos", "block"});
    if (!p) return std::unexpected(p.error());
    const Value* pos = p->find("pos");
    if (!pos) return refuse(INVALID_PARAMS, "pos required");
    std::array<std::int32_t, 3> cell{};
    const auto* items = pos->as_array();
    bool ok = items && items->size() == 3;
    // `ok` in the condition stops at the first bad element and also keeps a missing or wrongly
    // sized array from being indexed.
    for (std::size_t i = 0; ok && i < 3; ++i) {
        const Value& e = (*items)[i];
        const auto n = e.is_integer() ? e.as_i64() : std::nullopt;
        // Compared as 64-bit numbers before the cast: 2147483647 passes, 2147483648 is refused and
        // not turned into another cell.
        ok = n && *n >= std::numeric_limits<std::int32_t>::min() && *n <= std::numeric_limits<std::int32_t>::max();
        if (ok) cell[i] = static_cast<std::int32_t>(*n);
    }
    if (!ok) {
        return refuse(INVALID_PARAMS, "`pos` must be [x, y, z] integers, got " + game::devbridge::compact_json(*pos));
    }
    // The upper bound is the largest 16-bit value, so the cast to uint16 below loses nothing.
    const auto block = plain_integer(p->find("block"), 0, 65535);
    if (!block) return refuse(INVALID_PARAMS, "block id required (0 breaks)");
    const auto& view = world.resource<InputSource>();
    const glm::vec3 look = client::hud::look_direction(view.yaw, view.pitch);
    auto sent = client::hud::send_edit(world, voxel_core::BlockPos{cell[0], cell[1], cell[2]},
                               game::protocol::edit::Set{static_cast<std::uint16_t>(*block)}, look);
    if (!sent) return refuse(sent.error().code, sent.error().message);
    return std::move(*sent);
}

// Keys and buttons count at every call for as long as they are down, while cursor and wheel count
// through their messages. There is no early return, because the messages must be read even when a
// key has already decided the answer.
bool physical_input_seen(engine::World& world) {
    bool seen = false;
    if (const auto* keys = world.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>()) {
        seen = seen || !keys->pressed.empty();
    }
    if (const auto* buttons = world.get_resource<ui_toolkit::ButtonInput<ui_toolkit::MouseButton>>()) {
        seen = seen || !buttons->pressed.empty();
    }
    // Every message is read, so none is left for the next step.
    if (world.has_resource<engine::Messages<ui_toolkit::CursorMoved>>()) {
        for (const auto& m : world.read<ui_toolkit::CursorMoved>()) {
            if (!(m.delta.x == 0.0f && m.delta.y == 0.0f)) seen = true;  // a NaN counts as movement
        }
    }
    if (world.has_resource<engine::Messages<ui_toolkit::MouseWheel>>()) {
        for (const auto& m : world.read<ui_toolkit::MouseWheel>()) {
            if (!(m.amount.x == 0.0f && m.amount.y == 0.0f)) seen = true;
        }
    }
    return seen;
}

// Chooses what InputSource holds for the coming input. The order is the priority: physical input,
// then the lease, then the deadline, then the ticks still to emit, and last a neutral sample.
void input_outcome_system(engine::World& world) {
    if (!world.has_resource<AgentInput>()) return;
    if (physical_input_seen(world)) {
        // The lease goes as well, so the agent needs a new one before player_input accepts
        // anything again.
        clear_control_lease(world);
        world.resource_mut<AgentInput>().held.reset();
        end_input_operation(world, "interrupted", "physical_takeover");
        return;
    }
    if (!check_input_lease(world)) return;
    auto* source = world.get_resource_mut<InputSource>();
    if (!source) return;
    const std::uint32_t s = newest_sequence(world);
    AgentInput& agent = world.resource_mut<AgentInput>();
    if (agent.operation) {
        InputOperation& op = *agent.operation;
        if (Clock::now() >= op.deadline) {
            // A boat press that was emitted at least once may already have acted, so its timeout
            // is `outcome_unknown`. With no tick emitted, or without the boat button, it is
            // `failed`.
            const bool unknown = op.sample.buttons[B_BOAT] && op.emitted > 0;
            end_input_operation(world, unknown ? "outcome_unknown" : "failed", "input_timeout");
            return;
        }
        // The mark for input_sequence_system, renewed at each step: with 41 noted here and 42
        // found there a tick is counted, with 41 found again none is.
        op.base_sequence = s;
        // Once the requested ticks are out, the operation stays for its acknowledgement and
        // control falls through to the neutral sample, which releases the buttons and axes.
        if (op.emitted < op.requested) {
            *source = op.sample;
            return;
        }
    }
    if (agent.held) {
        *source = neutral(agent.held->yaw, agent.held->pitch, agent.held->buttons[B_FLY]);
    } else {
        *source = neutral(source->yaw, source->pitch, source->buttons[B_FLY]);
    }
}

void input_sequence_system(engine::World& world) {
    auto* agent = world.get_resource_mut<AgentInput>();
    if (!agent || !agent->operation) return;
    const std::uint32_t s = newest_sequence(world);
    InputOperation& op = *agent->operation;
    if (s <= op.base_sequence) return;
    if (op.emitted < op.requested) {
        // One step adds one tick even if the number rose by more: from 41 to 43 `emitted` grows by
        // 1 and 43 is recorded.
        ++op.emitted;
        if (!op.first_sequence) op.first_sequence = s;
        op.last_sequence = s;
    } else if (op.sample.buttons[B_BOAT] && !op.release_sequence) {
        // The requested ticks are out, so the sample just numbered was neutral, and its number
        // marks the release of the boat button. With 2 ticks numbered 41 and 42, the release is
        // 43.
        op.release_sequence = s;
    }
}

void input_ack_system(engine::World& world) {
    if (!world.has_resource<AgentInput>()) return;
    if (!check_input_lease(world)) return;
    AgentInput& agent = world.resource_mut<AgentInput>();
    if (!agent.operation) return;
    const InputOperation& op = *agent.operation;
    // The same deadline as in input_outcome_system, but here the result is unknown whatever was
    // emitted; the system that sees it pass first decides the state.
    if (Clock::now() >= op.deadline) {
        end_input_operation(world, "outcome_unknown", "ack_timeout");
        return;
    }
    if (op.emitted != op.requested) return;
    // A boat press counts as done once its release has arrived too: after ticks 41 and 42 with
    // release 43 it waits for 43, any other input for 42.
    const std::optional<std::uint32_t> target = op.sample.buttons[B_BOAT] ? op.release_sequence : op.last_sequence;
    if (!target) return;
    bool acknowledged = false;
    world.query<const game::protocol::PlayerState>().with<game::mirror::OwnPlayer>().each(
        [&](const game::protocol::PlayerState& s) {
            // Not an equality, because the server may have passed the target between two looks.
            if (s.last_input >= *target) acknowledged = true;
        });
    if (acknowledged) end_input_operation(world, "succeeded", "server_acknowledged_input");
}

}  // namespace client::agent_bridge::input
