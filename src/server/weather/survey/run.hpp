#pragma once
// The headless weather survey: the survey world around the generator's spawn, stepped for the
// asked hours while its statistics are kept and its six roles are searched.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "server/weather/survey/roles.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "weather/survey/belts.hpp"
#include "weather/survey/world.hpp"

namespace server::world_weather::survey {

struct SurveyResult {
    weather::survey::SurveyParams params;
    std::vector<weather::survey::belts::BeltRow> belts;
    weather::survey::belts::GlobalRow global;
    std::array<std::optional<RoleHit>, ROLE_COUNT> roles;
};

struct SurveyRequest {
    std::uint64_t seed = 0;
    voxel_core::worldgen::WorldgenKind kind{};
    std::uint32_t area_km = 64;
    std::uint32_t hours = 200;
    std::uint64_t threads = 1;
};

std::expected<SurveyResult, std::string> run_weather_survey(const SurveyRequest& request);

}  // namespace server::world_weather::survey
