#include "game/client_net/prediction.hpp"

#include <algorithm>
#include <cmath>

namespace game::client_net {

MoveState move_state_of(const protocol::PlayerState& s) {
    const auto bit = [](std::uint8_t v, int i) { return ((v >> i) & 1u) != 0; };
    MoveState m;
    m.pos = s.pos;
    m.vel = s.vel;
    m.glider_heading = s.glider_heading;
    m.grounded = bit(s.flags, 0);
    m.flying = bit(s.flags, 1);
    m.in_water = bit(s.flags, 2);
    m.boat = bit(s.flags, 3);
    m.boat_latch = bit(s.flags, 4);
    m.gliding = bit(s.flags, 5);
    m.glide_latch = bit(s.flags, 6);
    m.glide_closed = bit(s.flags, 7);
    m.stun = s.stun;
    m.spring_flags = {bit(s.spring_flags, 0), bit(s.spring_flags, 1)};
    m.spring_delay = s.spring_delay;
    m.spring_charge = s.spring_charge;
    m.spring_launch_charge = s.spring_launch_charge;
    return m;
}

std::uint32_t replay_start(std::uint32_t after, std::uint32_t n) {
    const std::uint32_t next = after == UINT32_MAX ? after : after + 1;
    const std::uint32_t oldest = n > INPUT_RING - 1 ? n - static_cast<std::uint32_t>(INPUT_RING - 1) : 0u;
    return std::max(next, oldest);
}

void apply_frames(MoveState& state, const InputHistory& history, std::uint32_t first, std::uint32_t last,
                  const StepContext& ctx) {
    if (ctx.movement == nullptr || !ctx.movement->step || ctx.world == nullptr) return;
    for (std::uint32_t n = first; n <= last && n != 0; ++n) {
        // The wind over a glider comes from the weather view's wind, which stays zero until the
        // weather's gust factor exists.
        const protocol::Vec3 wind{};
        const bool pushed = ctx.movement->step(state, source_of(history.frame(n)), *ctx.world, ctx.objects, wind);
        if (ctx.stats != nullptr) {
            if (state.in_water && !state.flying) ++ctx.stats->swim_ticks;
            if (state.boat) ++ctx.stats->boat_ticks;
            if (pushed) ++ctx.stats->pushed_ticks;
        }
        if (n == UINT32_MAX) break;
    }
}

Correction count_correction(const MoveState& predicted, const MoveState& rebuilt, mirror::ClientNetStats& stats,
                            CorrectionOffset& offset) {
    const float dx = predicted.pos.x - rebuilt.pos.x;
    const float dy = predicted.pos.y - rebuilt.pos.y;
    const float dz = predicted.pos.z - rebuilt.pos.z;
    const float err = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(err > CORRECTION_MIN_M)) return Correction{err, false};
    ++stats.corrections_gt_1cm;
    if (err > 0.05f) ++stats.corrections_gt_5cm;
    if (err > 2.0f) ++stats.corrections_gt_2m;
    stats.max_correction_m = std::max(stats.max_correction_m, err);
    offset.value.x += dx;
    offset.value.y += dy;
    offset.value.z += dz;
    return Correction{err, true};
}

}  // namespace game::client_net
