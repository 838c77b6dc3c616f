#pragma once
// Under water the world sounds muffled: the under-water low-pass glides to 600 Hz, a splash
// marks the way in and a loop plays while the listener stays there.
#include <cstdint>
#include <optional>

#include "client/sound/commands.hpp"
#include "client/sound/voices.hpp"
#include "engine/app.hpp"

namespace client::sound {

inline constexpr float MUFFLED_HZ = 600.0F;
inline constexpr float OPEN_HZ = 20000.0F;
inline constexpr double MUFFLE_GLIDE_S = 0.15;

// A cutoff moving at a constant ratio per second.
struct Glide {
    double start = 0.0;
    double duration = 1.0;
    float from = OPEN_HZ;
    float to = OPEN_HZ;
    float at(double t) const;
};

// Resource.
struct Muffle {
    Glide glide;
    float sent_hz = OPEN_HZ;
    std::uint8_t water_state = 2;  // 0 above water, 1 under, 2 not tested yet
};

// One frame: `in_water` is none without a world to test; `tested` is false while the world
// holds no chunk at the listener.
void muffle_step(Muffle& m, std::optional<bool> in_water, double now, const Vec3& listener, double sound_clock,
                 SoundRng& rng, SoundRequests& requests, AudioCommands& commands, bool tested = true);

// The mirror's cells as the sound sees them (254 air, 255 water, 0..7 a material class).
CellClass client_world_cells(engine::World& w);

// The system: the listener's cell in the mirror decides.
void update_muffle(engine::World& w);

}  // namespace client::sound
