#pragma once
// The survey's search for six weather situations: for each, one place on dry ground and one
// step at which it begins there, so that a tester (or a new world) can be put into it.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "server/weather/survey/ground.hpp"
#include "weather/survey/snapshot.hpp"
#include "weather/survey/world.hpp"

namespace server::world_weather::survey {

inline constexpr std::size_t ROLE_COUNT = 6;
inline constexpr std::array<std::string_view, ROLE_COUNT> ROLE_NAMES = {"rain",  "shower", "firerain",
                                                                         "glide", "storm",  "under"};
inline constexpr std::uint32_t ROLE_TRIES = 50;

struct RoleHit {
    std::uint8_t state = 2;  // 2 no hit yet, 0 hit, 1 hit with a walk
    std::uint64_t s = 0;
    float heading = 0.0f;
    float exit_s = 0.0f;
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::uint32_t tries = 0;
};

struct WindowCell {
    std::uint64_t index = 0;
    double x = 0.0;
    double z = 0.0;
};

struct RoleSearch {
    std::vector<WindowCell> window_cells;
    double min_x = 0.0, min_z = 0.0, max_x = 0.0, max_z = 0.0;
    weather::survey::SurveyParams clock;
    std::array<RoleHit, ROLE_COUNT> hits{};
};

RoleSearch init_role_search(const weather::survey::SurveyWorld& world);
bool any_role_open(const RoleSearch& search);
// After step k of the world: looks for hits at step X = k - 2.
void evaluate_roles(RoleSearch& search, const weather::survey::SnapshotRing& ring, const ground::Generator& gen,
                    std::uint32_t k);

// The distance from a disc's centre at which its rain edge falls to a tenth.
float rain_edge_radius(float R);

struct StormDisc {
    double x = 0.0;
    double z = 0.0;
    float radius = 0.0f;
    float strength = 0.0f;
    float factor = 0.0f;
    bool mature = false;
    bool thunder = false;
};
std::optional<StormDisc> storm_disc_at(const weather::PackedStorm& storm, const weather::PackedStorm* next,
                                       std::uint32_t offset_ticks);
float disc_rain_at(const StormDisc& disc, double x, double z);

struct WalkOut {
    float heading = 0.0f;
    float exit_s = 0.0f;
};
std::optional<WalkOut> shower_walk_out(const weather::PackedStorm& storm, const weather::PackedStorm* twin,
                                       std::uint32_t offset_ticks, double gx, double gz);

}  // namespace server::world_weather::survey
