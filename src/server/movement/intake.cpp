/*
 * Turns client messages into queued inputs. on_input_batch passes each message through the gate,
 * looks up the sender's InputSession and rights, and hands the batch to take_input_batch, which
 * first decides on the batch as a whole and then cleans and queues its inputs one by one. What
 * lands in the queue therefore has finite angles, is cleaned and strictly rises in seq.
 */
#include "server/movement/intake.hpp"

#include <algorithm>
#include <cmath>

#include "engine/log.hpp"
#include "fmt/format.h"
#include "game/replication/messages.hpp"
#include "server/movement/session_rights.hpp"
#include "server/players/gate.hpp"
#include "voxel_core/movement/step.hpp"

namespace server::movement {

namespace {

constexpr std::string_view TARGET = "server::movement";

using game::protocol::PlayerInput;

// 5 gives 1, 0 stays 0, -128 gives -1.
std::int8_t sign_of(std::int8_t v) { return static_cast<std::int8_t>((v > 0) - (v < 0)); }

}  // namespace

bool angles_finite(const PlayerInput& in) { return std::isfinite(in.yaw) && std::isfinite(in.pitch); }

PlayerInput clean_input(const PlayerInput& raw) {
    PlayerInput in = raw;
    in.yaw = voxel_core::movement::wrap_angle(raw.yaw);
    in.pitch = std::clamp(raw.pitch, -MAX_PITCH, MAX_PITCH);
    in.buttons = static_cast<std::uint16_t>(raw.buttons & voxel_core::movement::BUTTON_MASK);
    in.forward = sign_of(raw.forward);
    in.strafe = sign_of(raw.strafe);
    return in;
}

std::string input_debug(const PlayerInput& in) {
    return fmt::format("PlayerInput {{ seq: {}, forward: {}, strafe: {}, yaw: {}, pitch: {}, buttons: {}, fly_mult: {} }}",
                       in.seq, in.forward, in.strafe, in.yaw, in.pitch, in.buttons, in.fly_mult);
}

void take_input_batch(InputSession& s, std::span<const PlayerInput> batch, SenderRights rights, engine::Entity client) {
    if (rights.spectator) {
        ++s.counters.spectator_dropped;
        engine::log::debug(TARGET, "client {}: input from a spectator dropped", client);
        return;
    }
    // Comes before the angle loop, so that loop looks at 8 inputs at most.
    if (batch.size() > MAX_BATCH) {
        ++s.counters.oversized_batches;
        engine::log::debug(TARGET, "client {}: batch of {} inputs dropped", client, batch.size());
        return;
    }
    // Every input is checked before any is queued: a bad batch changes nothing.
    for (const PlayerInput& raw : batch) {
        if (angles_finite(raw)) continue;
        ++s.counters.non_finite_batches;
        engine::log::debug(TARGET, "client {}: non-finite input {}, batch dropped", client, input_debug(raw));
        return;
    }
    for (const PlayerInput& raw : batch) {
        PlayerInput in = clean_input(raw);
        // With last_input_seq 7, a batch of 6, 7, 8, 9 queues 8 and 9. Standing before the
        // counters, this also keeps a resent input from being counted twice.
        if (in.seq <= s.last_input_seq) continue;  // clients resend their newest inputs
        // A wrapped yaw or a clamped pitch does not count as cleaned.
        if (in.forward != raw.forward || in.strafe != raw.strafe || in.buttons != raw.buttons) {
            ++s.counters.cleaned;
            engine::log::debug(TARGET, "client {}: out-of-range input {} clamped", client, input_debug(raw));
        }
        // The input itself is kept and queued; only its multiplier is reset.
        if (in.fly_mult != voxel_core::movement::FLY_MULT_ONE && !rights.admin) {
            in.fly_mult = voxel_core::movement::FLY_MULT_ONE;
            ++s.counters.fly_mult_clamped;
            engine::log::debug(TARGET, "client {}: fly multiplier from a non-admin session clamped", client);
        }
        // Moves on even if this input is later pushed out of the queue, so a resend of it is not
        // taken again.
        s.last_input_seq = in.seq;
        // push_back does not check for room: with 16 held it would overwrite the front and make
        // the size 17.
        if (s.input_queue.size() == QUEUE_CAPACITY) {
            s.input_queue.pop_front();
            ++s.counters.queue_overflows;
            engine::log::debug(TARGET, "client {}: input queue full, oldest dropped", client);
        }
        s.input_queue.push_back(in);
    }
}

void on_input_batch(engine::World& world) {
    using game::replication::FromClient;
    for (const FromClient<game::protocol::InputBatch>& m : world.read<FromClient<game::protocol::InputBatch>>()) {
        players::ClientSession* session = players::sender_session(world, m.client, players::ClientMessageKind::Input);
        if (session == nullptr) continue;
        InputSession* input = world.get_mut<InputSession>(m.client);
        if (input == nullptr) continue;
        take_input_batch(*input, m.message.inputs, rights_of(world, m.client), m.client);
    }
}

}  // namespace server::movement
