#pragma once
// The creature species table, built into both programs (the client draws what the server simulates).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace life {

// Behaviour ids as stored in `Mind` and in the creature region files.
enum class Behaviour : std::uint8_t {
    Graze = 0,
    Wander = 1,
    Follow = 2,
    Rest = 3,
    Alert = 4,
    StepAway = 5,
    Flee = 6,
    Bed = 7,
    Watch = 8,
    Forage = 9,
    Pounce = 10,
};

struct Gait {
    std::string_view name;
    float speed = 0.0f;      // blocks per second
    float reference = 0.0f;  // the gait's reference value; nothing here reads it beyond the fingerprint
};

struct BehaviourWeight {
    float weight = 0.0f;
    float min_duration_s = 0.0f;
    Behaviour behaviour = Behaviour::Graze;
};

struct SpawnRule {
    std::vector<std::uint8_t> ground_classes;
    float chance = 0.0f;
    std::uint8_t max_step = 0;
    std::uint8_t stress_attempts = 0;
    std::uint8_t ground_blocks = 0;  // 0 grassy, 1 natural ground
};

struct HerdSpec {
    float spacing = 0.0f;
    std::uint8_t min_size = 0;
    std::uint8_t max_size = 0;
    std::uint8_t max_calves = 0;
};

struct SpeciesModel {
    std::string_view path;
    float reserved = 0.0f;  // held for the table's fingerprint; its use is not defined yet
    float scale = 0.0f;
};

struct Species {
    std::optional<float> active_below;  // sun elevation in degrees
    std::string_view name;
    std::vector<Gait> gaits;
    std::vector<BehaviourWeight> behaviours;
    std::vector<SpawnRule> spawn_rules;
    std::vector<SpeciesModel> models;
    std::array<std::string_view, 7> clips;
    float half_width = 0.0f;
    float height = 0.0f;
    float eye_height = 0.0f;
    float step_up = 0.0f;
    float sight = 0.0f;
    float fov = 0.0f;
    float hearing = 0.0f;
    float alert_distance = 0.0f;
    float step_away_distance = 0.0f;
    float flee_distance = 0.0f;
    std::optional<HerdSpec> herding;
    float hunger_rise = 0.0f;
    float feed_relief = 0.0f;
    float fatigue_rise = 0.0f;
    float rest_relief = 0.0f;
    float fear_calm = 0.0f;
    std::uint16_t home_radius = 0;
    std::uint8_t max_drop = 0;
};

inline constexpr std::uint16_t SPECIES_RED_DEER = 0;
inline constexpr std::uint16_t SPECIES_RED_FOX = 1;

// Both species in species order; the index is the 16-bit species number.
std::span<const Species> species_table();

// The species record, or null for a number outside the table.
const Species* species_at(std::uint16_t species);

}  // namespace life
