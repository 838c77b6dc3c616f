/*
 * Replays recorded input frames on a movement state and measures how far a rebuilt state lies from
 * the earlier prediction. replay_start picks the first frame still held in the ring, apply_frames
 * steps the state from there, and count_correction turns the difference into statistics and a
 * visual offset.
 */
#include "game/client_net/prediction.hpp"

#include <algorithm>
#include <cmath>

#include "game/mirror/move_world.hpp"
#include "game/protocol/player_movement.hpp"

namespace game::client_net {

// With after = 10 and n = 12 the replay starts at 11. With n = 300 it starts at 173, because the
// ring has overwritten the frames before that.
std::uint32_t replay_start(std::uint32_t after, std::uint32_t n) {
    const std::uint32_t next = after == UINT32_MAX ? after : after + 1;
    const std::uint32_t oldest = n > INPUT_RING - 1 ? n - static_cast<std::uint32_t>(INPUT_RING - 1) : 0u;
    return std::max(next, oldest);
}

void apply_frames(MoveState& state, const InputHistory& history, std::uint32_t first, std::uint32_t last,
                  const StepContext& ctx) {
    if (ctx.world == nullptr) return;
    const mirror::ClientMoveWorld world(*ctx.world, ctx.objects);
    for (std::uint32_t n = first; n <= last && n != 0; ++n) {
        // The wind over a glider, as the server computes it for the same input.
        voxel_core::movement::Vec3f wind{};
        if (ctx.weather != nullptr) {
            const weather::Wind w = ctx.weather->wind_at(state.pos.x, state.pos.y, state.pos.z, n);
            wind = {w.x, w.y, w.z};
        }
        const auto report = voxel_core::movement::movement_step(state, protocol::move_input_of(history.frame(n)), world, wind);
        if (ctx.stats != nullptr) {
            if (state.swimming && !state.flying) ++ctx.stats->swim_ticks;
            if (state.in_boat) ++ctx.stats->boat_ticks;
            if (report.pushed) ++ctx.stats->pushed_ticks;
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
    // The negated test also leaves out a NaN error, which would otherwise spoil the offset for
    // good.
    if (!(err > CORRECTION_MIN_M)) return Correction{err, false};
    ++stats.corrections_gt_1cm;
    if (err > 0.05f) ++stats.corrections_gt_5cm;
    if (err > 2.0f) ++stats.corrections_gt_2m;
    stats.max_correction_m = std::max(stats.max_correction_m, err);
    // The offset is old minus new, so adding it to the rebuilt position gives the place drawn
    // before; corrections that follow each other add up.
    offset.value.x += dx;
    offset.value.y += dy;
    offset.value.z += dz;
    return Correction{err, true};
}

}  // namespace game::client_net
