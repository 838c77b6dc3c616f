#pragma once
// The sounds the own player's movement cues call for, chosen from the mirrored ground and water
// under the player. The client's foley queues them on the sound engine's request list.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "game/mirror/client_world.hpp"
#include "game/protocol/wire.hpp"

namespace game::mirror {

struct MovementCues {
    bool step = false;
    protocol::Vec3 foot;
    std::optional<float> landing;  // impact speed, m/s
    std::optional<protocol::Vec3> swim;
    std::optional<float> splash;   // strength
    std::optional<protocol::Vec3> paddle;
    std::optional<float> hull;     // speed, m/s
};

inline constexpr std::uint64_t HULL_VOICE_KEY = 0xB0A7000000000000ULL;

struct SoundPick {
    std::string_view id;
    protocol::Vec3 pos;
    float gain_db = 0.0f;
    bool continuous = false;  // the hull: one voice, updated every frame
};

// The solid block a position stands on: the cell just below, then the four cells 0.3 m around.
std::optional<std::uint16_t> ground_block_under(const ClientWorld& world, protocol::Vec3 pos);

// In queueing order; steps and landings need the mirror and are skipped without it.
std::vector<SoundPick> movement_sound_picks(const ClientWorld* world, const MovementCues& cues, protocol::Vec3 player);

}  // namespace game::mirror
