#pragma once
// The weather heard at the listener: three rain beds (open sky, a roof, leaves) crossfaded by
// what stands above the listener, a wind gust bed, and a thunderclap for each strike, heard
// once the sound has travelled and dulled by the distance.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "client/sound/bank.hpp"
#include "client/sound/voices.hpp"
#include "engine/app.hpp"
#include "game/mirror/weather_view.hpp"
#include "voxel_core/chunk.hpp"

namespace client::weather::sound {

inline constexpr std::uint8_t SHELTER_OPEN = 0, SHELTER_ROOF = 1, SHELTER_LEAVES = 2;
inline constexpr std::int32_t SHELTER_REACH = 64;  // blocks looked at above the listener
inline constexpr double PROBE_EVERY_S = 0.25;
inline constexpr std::uint64_t BED_KEY = 0xA3B2ULL << 48;
inline constexpr std::uint64_t GUST_KEY = 0xA3B3ULL << 48;
inline constexpr std::size_t THUNDER_QUEUE = 32;
inline constexpr double THUNDER_RANGE_M = 25000.0;

// Resource.
struct RainBeds {
    double next_probe = 0.0;
    std::array<float, 3> weights{};  // open, roof, leaves
    float level = 0.0f;              // linear amplitude
    std::uint8_t shelter = SHELTER_OPEN;
};

struct ThunderClap {
    std::uint32_t due = 0;  // low 32 bits of the weather tick
    float distance = 0.0f;
    std::uint32_t seed = 0;
    friend bool operator==(const ThunderClap&, const ThunderClap&) = default;
};

// Resource: pending claps, oldest first, at most 32.
struct Thunder {
    std::vector<ThunderClap> queue;
    Thunder() { queue.reserve(THUNDER_QUEUE); }
};

// The block id at a position, none where no chunk is loaded.
using BlockAt = std::function<std::optional<std::uint16_t>(voxel_core::BlockPos)>;

// What stands over the listener's block within 64 blocks: the first solid block decides.
std::uint8_t shelter_above(const BlockAt& block_at, const glm::vec3& listener);

// The rain loudness the beds move to: from -38 dB for the lightest rain to 0 dB, 0 without rain.
float rain_level_target(float rain);

// Weights and level one frame of dt seconds closer to the shelter's and the rain's.
void crossfade(RainBeds& beds, float target_level, float dt);

// The beds' gains in dB (open, roof, leaves); -inf for a silent one.
std::array<float, 3> bed_gains_db(const RainBeds& beds);

// The gust bed's gain in dB under the shelter, -inf in a calm.
float gust_gain_db(const std::optional<glm::vec3>& wind, std::uint8_t shelter);

// The air's low-pass over the distance, 200..20 000 Hz.
float thunder_cutoff_hz(float distance);
float thunder_gain_db(float distance);

// A strike heard at the listener joins the queue (the oldest leaves a full one); false for one
// out of range.
bool queue_strike(Thunder& thunder, const game::mirror::StrikeSeen& strike, const glm::vec3& listener);

// Plays a due clap into the request queue; true while it is to stay queued.
bool play_due_thunder(std::uint32_t now, float cutoff_cap, const client::sound::SoundBank& bank,
                      client::sound::SoundRequests& requests, const ThunderClap& clap);

void update_rain_beds(engine::World& w);
void queue_thunder(engine::World& w);

// Registered by the weather plugin.
void add_weather_sound_systems(engine::App& app, engine::SystemSet weather_set, std::string_view after_sample);

}  // namespace client::weather::sound
