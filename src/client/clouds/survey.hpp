#pragma once
// The cloud survey: the cloud field of a list of seeds evaluated on the CPU
// at the spawn of a world over a span of cloud time, reported as JSON.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "client/clouds/maps.hpp"
#include "client/clouds/sampling.hpp"

namespace client::clouds {

struct SurveyRun {
    std::uint32_t cloud_seed = 0;
    std::uint64_t world_seed = 0;
    friend bool operator==(const SurveyRun&, const SurveyRun&) = default;
};

struct SurveySettings {
    std::vector<SurveyRun> runs;
    CoverSampling sampling;
    double days = 3.0;  // one day of cloud time is 3600 s
};

inline constexpr double SURVEY_STEP_S = 10.0;
inline constexpr std::uint32_t SURVEY_STARTS = 20;
inline constexpr double SURVEY_DAY_S = 3600.0;

struct SeedReport {
    double overcast_share = 0.0;
    double wait_overcast_s = 0.0;
    double in_range_share = 0.0;
    double first_in_range_s = 0.0;
    double arrival_in_view = 0.0;
    double change_1200_max = 0.0;
    double change_1200_hourly_min = 0.0;
    double split_5km_share = 0.0;
    double travel = 0.0;
    double corr_transit = 0.0;
    double start_fair_s = 0.0;
    double start_clear_s = 0.0;
    double spawn_x = 0.0;
    double spawn_z = 0.0;
    double corr_120 = 0.0;
    double corr_300 = 0.0;
    std::uint64_t spawn_seed = 0;
    double wind_mps = 0.0;
    double kinds[3] = {0.0, 0.0, 0.0};  // sheet, cumulus, wisp
    std::uint32_t cloud_seed = 0;
};

// Ascending in IEEE total order; the middle value, the mean of the middle two, NaN when empty.
double median_of(std::vector<double> values);

// The correlation of the field at t and t + lag at points carried by the fine drift; NaN when no
// point is cloudy at either time.
double survey_ring(const CloudMaps& maps, std::span<const glm::dvec3> points, double t, double lag, CoverSampling s);

// The number of steps of a span: round(span / 10), saturated.
std::uint64_t survey_steps(double span_s);

SeedReport survey_seed(const SurveySettings& settings, std::uint64_t world_seed, double span_s, std::uint32_t cloud_seed);
SeedReport survey_seed(const SurveySettings& settings, std::uint64_t world_seed, double span_s, std::uint32_t cloud_seed,
                       glm::dvec2 spawn);

base::json::Value seed_report_json(const SeedReport& r);

// The runs on survey_workers() threads, then the medians and checks. A worker that throws makes
// the whole survey fail.
base::Result<base::json::Value> run_cloud_survey(const SurveySettings& settings);
// As many workers as the processors the calling thread may use (a taskset's or a container's
// share, not the machine's count); at least 1.
std::size_t survey_workers();
// The same with the thread count and the spawn finder given (the tests).
using SpawnFinder = glm::dvec2 (*)(std::uint64_t world_seed);
// x and z of the terrain-v5 generator's spawn column centre.
glm::dvec2 world_spawn(std::uint64_t world_seed);
base::Result<base::json::Value> run_cloud_survey(const SurveySettings& settings, std::size_t threads, SpawnFinder spawn);

// Two-space indent, keys as built (sorted), no trailing newline, non-finite numbers as null.
std::string survey_report_text(const base::json::Value& report);

}  // namespace client::clouds
