/*
 * Turns the listener's position into a low-pass cutoff, a splash and a loop. update_muffle tests
 * the listener's cell and passes the result to muffle_step, which keeps the water state, the
 * running glide and the last cutoff sent in Muffle between calls. A change of state starts a new
 * glide, and a cutoff is queued when it differs from the last one sent.
 */
#include "client/sound/muffle.hpp"

#include <cmath>

#include "client/sound/plugin.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::sound {

float Glide::at(double t) const {
    // Equal times give equal ratios: from 20000 to 600 Hz, u = 0.5 gives 20000 * sqrt(0.03), about
    // 3464 Hz. `from` and `duration` must not be zero.
    const double u = std::clamp((t - start) / duration, 0.0, 1.0);
    // Returns `to` itself, so that muffle_step's exact comparison with the cutoff sent settles at
    // the end of a glide.
    if (u >= 0.99999997) return to;
    return static_cast<float>(from * std::pow(static_cast<double>(to) / from, u));
}

void muffle_step(Muffle& m, std::optional<bool> in_water, double now, const Vec3& listener, double sound_clock,
                 SoundRng& rng, SoundRequests& requests, AudioCommands& commands, bool tested) {
    bool under = false;
    bool changed = false;
    if (!tested) {
        changed = m.water_state == 1;  // out of the water, as without a world
    } else if (in_water) {
        under = *in_water;
        // State 2 counts as a change either way, so the first test settles on 0 or 1.
        changed = m.water_state == 2 || under != (m.water_state == 1);
    } else if (m.water_state != 0) {
        changed = true;  // no world: out of the water
    }
    if (changed) {
        // The old glide is read before it is replaced: turning back halfway down starts from about
        // 3464 Hz, without a jump.
        m.glide = Glide{now, MUFFLE_GLIDE_S, m.glide.at(now), under ? MUFFLED_HZ : OPEN_HZ};
        if (under) {
            // From state 2 nobody was seen entering the water, so there is no splash.
            if (m.water_state != 2) {
                SoundRequest splash;
                splash.sound = *sound_id("splash.small");
                splash.position = listener;
                splash.time = sound_clock;
                splash.seed = rng.next();
                splash.bank_category = 1;
                splash.tier = 0;
                (void)requests.push(splash);  // a full queue counts it in `dropped`
            }
            m.water_state = 1;
        } else {
            m.water_state = 0;
        }
    }
    // Untested, the next test is a first one again: it settles the state without a splash.
    if (!tested) m.water_state = 2;
    if (m.water_state == 1 && under) {
        // Pushed again on each frame under water, with the same key; each push also draws from the
        // shared rng.
        SoundRequest loop;
        loop.sound = *sound_id("underwater");
        loop.keyed = Keyed{0.0F, ~std::uint64_t{0}};
        loop.time = sound_clock;
        loop.seed = rng.next();
        loop.bank_category = 2;
        loop.tier = 1;
        (void)requests.push(loop);
    }
    const float v = m.glide.at(now);
    if (v != m.sent_hz) {
        AudioCommand c;
        c.kind = CommandKind::Param;
        c.param = ParamKind::Underwater;
        c.cutoff_hz = v;
        commands.queue.push_back(c);
        m.sent_hz = v;
    }
}

CellClass client_world_cells(engine::World& w) {
    const auto* world = w.get_resource<game::mirror::ClientWorld>();
    if (world == nullptr) return {};
    return [world](std::int32_t x, std::int32_t y, std::int32_t z) -> std::optional<std::uint8_t> {
        const game::mirror::BlockPos p{x, y, z};
        const auto block = world->block_at(p);
        if (!block) return std::nullopt;
        // A solid block of class 8 or above goes on to the fluid test, so a class cannot be
        // mistaken for 254 or 255.
        if (const voxel_core::BlockDef* def = voxel_core::block_def(*block); def != nullptr && def->solid) {
            const auto m = static_cast<std::uint8_t>(def->material);
            if (m < 8) return m;
        }
        return world->fluid_level(p) != 0 ? std::uint8_t{255} : std::uint8_t{254};
    };
}

void update_muffle(engine::World& w) {
    const Vec3 l = w.resource<Listener>().position;
    std::optional<bool> in_water;
    // Stays true without a world: `in_water` is then empty and muffle_step settles on state 0, not
    // 2.
    bool tested = true;
    if (const auto* world = w.get_resource<game::mirror::ClientWorld>()) {
        // Floor, not a plain cast: -0.5 lies in cell -1, and a cast would give 0.
        const game::mirror::BlockPos cell{static_cast<std::int32_t>(std::floor(l[0])), static_cast<std::int32_t>(std::floor(l[1])),
                                          static_cast<std::int32_t>(std::floor(l[2]))};
        // The mirror is there from the menu on, empty until a game's chunks arrive: a cell not in
        // yet is no test, so a game joined in water starts there without a splash.
        const auto chunk = world->chunks.find(voxel_core::chunk_pos_of(cell));
        tested = chunk != world->chunks.end() && chunk->second != nullptr;
        in_water = world->fluid_level(cell) != 0;
    }
    const auto* time = w.get_resource<engine::Time>();
    const double now = time ? time->elapsed_secs() : 0.0;
    muffle_step(w.resource_mut<Muffle>(), in_water, now, l, w.resource<SoundBank>().clock(), w.resource_mut<SoundRng>(),
                w.resource_mut<SoundRequests>(), w.resource_mut<AudioCommands>(), tested);
}

}  // namespace client::sound
