/*
 * Gives the camera a vertical weight: it sinks while a spring is charged and bumps down after the
 * landing of a spring leap. Two systems share CameraWeight. The fixed step compares the predicted
 * player with the previous sample and starts a bump, and the frame system eases the dip, plays the
 * bump and writes the offset before the camera follows. Both ask play_input_gate first and reset
 * the weight when it gives no player. The teleport count stored by the fixed step tells the frame
 * system whether the samples still apply.
 */
#include "client/play/spring_camera.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "client/order/frame_order.hpp"
#include "client/play/input.hpp"
#include "client/play/overlays.hpp"
#include "client/shell/flow_types.hpp"
#include "engine/state.hpp"
#include "engine/time.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/sound_cues.hpp"
#include "voxel_core/blocks.hpp"

namespace client::play {

namespace {

// Time constants of an exponential approach: after one of them about 63% of the gap is closed.
constexpr float DIP_TAU_S = 0.09f;
constexpr float RECOVER_TAU_S = 0.025f;
constexpr float BUMP_DOWN_S = 0.045f;
constexpr float BUMP_UP_S = 0.195f;
// Squared distance, so a move of more than 4 m between two samples counts as a jump.
constexpr float JUMP_SQ_M = 16.0f;
constexpr std::uint8_t FULL_CHARGE = 48;

// Expects 0 to 1 and maps the ends to themselves with a flat slope, so the bump starts and turns
// without a jerk.
float smoothstep(float x) { return (3.0f - 2.0f * x) * x * x; }

// Whether the own player's replicated state exists as exactly one entity, and its teleports.
std::optional<std::uint8_t> own_teleports(engine::World& world) {
    std::optional<std::uint8_t> teleports;
    std::size_t n = 0;
    world.query<const game::mirror::OwnPlayer, const game::protocol::PlayerState>().each(
        [&](engine::Entity, const game::mirror::OwnPlayer&, const game::protocol::PlayerState& s) {
            teleports = s.teleports;
            ++n;
        });
    return n == 1 ? teleports : std::nullopt;
}

}  // namespace

// Gives the player only while the controls act on one who is on foot or in the air. A missing
// screen state or focus resource does not close the gate, but a missing player does.
const game::client_net::PredictedPlayer* play_input_gate(const engine::World& world) {
    const auto* player = world.get_resource<game::client_net::PredictedPlayer>();
    if (!player) return nullptr;
    if (const auto* s = world.get_resource<engine::State<shell::Screen>>(); s && s->current != shell::Screen::Playing) return nullptr;
    if (overlays_take_input(world) || chat_open(world) || admin_open(world) || players_tab_open(world)) return nullptr;
    if (const auto* focus = world.get_resource<WindowFocus>(); focus && !focus->focused) return nullptr;
    const auto& m = player->current;
    if (m.in_boat || m.flying || m.swimming) return nullptr;
    return player;
}

// Whole seconds and the remainder are converted apart, because a nanosecond count above 2^53 does
// not fit a double exactly. Times before 1970 give 0.
double unix_seconds_of(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    if (ns < 0) return 0.0;
    return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

double unix_seconds_now() { return unix_seconds_of(std::chrono::system_clock::now()); }

std::optional<float> bump_amplitude(float v, float m) {
    if (!std::isfinite(v) || !(v < 0.0f)) return std::nullopt;
    return std::min(CAMERA_WEIGHT_MAX_M, std::max(0.02f, m * (std::min(1.0f, v / -24.0f) * 0.1f + 0.02f)));
}

float ground_factor(std::uint16_t block) {
    // Ids out of range are turned away before the table lookup and count as hard ground.
    if (block >= voxel_core::BLOCK_KIND_COUNT) return 1.0f;
    const auto* def = voxel_core::block_def(block);
    if (!def) return 1.0f;
    switch (def->material) {
        case voxel_core::Material::Soil:
        case voxel_core::Material::Granular:
        case voxel_core::Material::Foliage: return 0.75f;
        default: return 1.0f;
    }
}

void sample_spring_step(CameraWeight& w, const game::client_net::PredictedPlayer* player, bool present, std::uint8_t teleports,
                        float ground) {
    if (!player) {
        w.reset();
        return;
    }
    const auto& m = player->current;
    // Copied before the next line overwrites it, since every comparison below needs the older
    // sample.
    const std::optional<CameraSample> previous = w.last;
    w.last = CameraSample{player->seq, m.pos.x, m.pos.y, m.pos.z, m.vel.y, m.spring_leap, m.grounded};
    const auto context = [&] {
        w.context_present = present;
        w.context_teleports = teleports;
    };
    if (!previous) {
        context();
        return;
    }
    const float dx = m.pos.x - previous->x, dy = m.pos.y - previous->y, dz = m.pos.z - previous->z;
    // Continuous means the replicated state was there both times with the same teleport count, or
    // was missing both times.
    const bool same = (present && w.context_present && teleports == w.context_teleports) || (!present && !w.context_present);
    // A sequence number running backwards or a move such as 3 m on two axes (18 > 16) is no walked
    // step.
    const bool jumped = player->seq < previous->seq || dx * dx + dy * dy + dz * dz > JUMP_SQ_M;
    context();
    // The new sample stays as the base for the next step, but no dip or bump is carried across the
    // break.
    if (jumped || !same) {
        w.bump_active = false;
        w.weight = 0.0f;
        w.offset = 0.0f;
        return;
    }
    // The changed sequence number keeps a sample of the same step from counting as a landing.
    const bool landed = player->seq != previous->seq && previous->spring_leap && !previous->grounded && m.grounded;
    if (!landed) return;
    // The state keeps no speed of its last ground contact: the step before the landing gives it.
    if (const auto amplitude = bump_amplitude(previous->vel_y, ground)) {
        // A landing during a running bump starts it over with the new amplitude.
        w.bump_active = true;
        w.bump_elapsed = 0.0f;
        w.bump_amplitude = *amplitude;
    }
}

void update_weight_frame(CameraWeight& w, const game::client_net::PredictedPlayer* player, std::optional<std::uint8_t> teleports,
                         float dt) {
    if (!player || !w.last) {
        w.reset();
        return;
    }
    // A teleport can arrive after the last fixed step; the stored count then differs, and the
    // weight resets instead of easing at the new place.
    const bool context_ok = teleports ? (w.context_present && w.context_teleports == *teleports) : !w.context_present;
    if (!context_ok) {
        w.reset();
        return;
    }
    const auto& m = player->current;
    // A charge of 24 out of 48 gives half the dip; letting go sets the target to 0.
    const float g = m.spring_held ? static_cast<float>(std::min<std::uint8_t>(m.spring_charge, FULL_CHARGE)) / FULL_CHARGE : 0.0f;
    const float target = std::min(1.0f, g) * SPRING_DIP_MAX_M;
    // A bad frame time counts as no time, which leaves weight and bump where they are.
    if (!std::isfinite(dt) || dt < 0.0f) dt = 0.0f;
    const float tau = target > w.weight ? DIP_TAU_S : RECOVER_TAU_S;
    // The exponential makes the easing independent of the frame rate: two half steps towards the
    // same target equal one full step.
    w.weight = std::exp(-dt / tau) * (w.weight - target) + target;
    // The decay would never quite reach zero by itself.
    if (w.weight < 0.00001f && target == 0.0f) w.weight = 0.0f;
    float bump = 0.0f;
    if (w.bump_active) {
        w.bump_elapsed += dt;
        if (w.bump_elapsed < BUMP_S) {
            // Halfway down, at 0.0225 s, the bump has half its amplitude; it is full at 0.045 s
            // and then eases back.
            bump = w.bump_elapsed < BUMP_DOWN_S ? smoothstep(w.bump_elapsed / BUMP_DOWN_S)
                                                : 1.0f - smoothstep((w.bump_elapsed - BUMP_DOWN_S) / BUMP_UP_S);
            bump *= w.bump_amplitude;
        } else {
            w.bump_active = false;
        }
    }
    // Dip and bump share one limit, so a landing while charging cannot push the camera below it.
    // Negative is down.
    w.offset = -std::min(w.weight + bump, CAMERA_WEIGHT_MAX_M);
}

void SpringCameraPlugin::build(engine::App& app) const {
    using engine::system;
    app.init_resource<CameraWeight>();
    app.add_systems(engine::FixedUpdate, system("client::play::spring_camera::sample_spring_landing", [](engine::World& world) {
                                             const auto* player = play_input_gate(world);
                                             const std::optional<std::uint8_t> teleports = own_teleports(world);
                                             float ground = 1.0f;
                                             auto& w = world.resource_mut<CameraWeight>();
                                             const auto* mirror = world.get_resource<game::mirror::ClientWorld>();
                                             // The ground is looked up only when this step may end
                                             // a leap; otherwise the factor stays 1 and goes
                                             // unused.
                                             if (player && w.last && w.last->spring_leap && player->current.grounded && mirror) {
                                                 const auto& p = player->current.pos;
                                                 if (const auto block = game::mirror::ground_block_under(*mirror, {p.x, p.y, p.z}))
                                                     ground = ground_factor(*block);
                                             }
                                             sample_spring_step(w, player, teleports.has_value(), teleports.value_or(0), ground);
                                         }).after("client_net::predict_own_player"));
    app.add_systems(engine::PostUpdate, system("client::play::spring_camera::update_camera_weight", [](engine::World& world) {
                                            const auto* player = play_input_gate(world);
                                            const std::optional<std::uint8_t> teleports = own_teleports(world);
                                            const float dt = world.resource<engine::Time>().delta_secs();
                                            update_weight_frame(world.resource_mut<CameraWeight>(), player, teleports, dt);
                                        }).before(std::string(frame_order::FOLLOW_CAMERA)));
}

}  // namespace client::play
