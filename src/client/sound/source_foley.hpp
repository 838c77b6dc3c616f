#pragma once
// The sounds of people: every player's steps, landings, swim strokes, water entries, paddle
// strokes and hull wash, the local player's tools, and placed blocks. The local player's own
// sounds have no position (they belong to the listener) and may use the request list's last
// places; everyone else's sound where they happen.
#include <cstdint>
#include <optional>

#include "client/sound/bank.hpp"
#include "client/sound/voices.hpp"
#include "engine/app.hpp"
#include "game/mirror/client_world.hpp"

namespace client::sound::sources {

inline constexpr std::uint32_t OWN_PLAYER = 0xFFFFFFFFU;
inline constexpr float STRIDE_M = 1.5F;
inline constexpr float STROKE_M = 1.2F;
inline constexpr float PADDLE_M = 1.5F;
inline constexpr double FOLEY_RANGE_M = 32.0;
inline constexpr std::size_t PLACEMENTS_A_FRAME = 8;
inline constexpr std::size_t SETS_A_FRAME = 16;

// Movement flags as the player state packs them.
inline constexpr std::uint8_t ON_GROUND = 1U << 0;
inline constexpr std::uint8_t SILENT_MOVE = 1U << 1;
inline constexpr std::uint8_t IN_WATER = 1U << 2;
inline constexpr std::uint8_t IN_BOAT = 1U << 3;

struct Stride {
    bool has_previous = false;
    Vec3 previous{};
    float walk = 0.0F;
    float swim = 0.0F;
    float paddle = 0.0F;
    float previous_vy = 0.0F;
    float previous_speed = 0.0F;
    std::uint8_t previous_flags = 0;
};

// Resource: the local player's stride.
struct OwnFoley {
    Stride stride;
};
// Component of every other player.
struct Foley {
    Stride stride;
};

struct FoleyEvents {
    std::optional<Vec3> step;
    std::optional<float> landed;   // impact speed
    std::optional<Vec3> stroke;
    std::optional<float> entered;  // speed into the water
    std::optional<Vec3> paddle;
    std::optional<float> hull;     // horizontal speed
};

struct FoleySource {
    std::uint32_t player = OWN_PLAYER;
    Vec3 velocity{};
    bool positional = false;
};

FoleyEvents foley_stride(Stride& s, const Vec3& p, const Vec3& v, std::uint8_t flags);

// The events' requests; steps and landings need the mirror and are left out without one.
void emit_foley(const game::mirror::ClientWorld* world, const FoleyEvents& e, const Vec3& position, const FoleySource& source,
                const SoundBank& bank, SoundRng& rng, SoundRequests& requests);

void foley_block(engine::App& app);

}  // namespace client::sound::sources
