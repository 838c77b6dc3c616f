/*
 * Holds the running state of the survey and the rows reported from it. A SurveyStats starts in
 * classify_cells, grows with each accumulate_survey_step and is read by the two result functions.
 * Its raw counts are in cells and steps, while the rows carry shares, minutes and days. NaN stands
 * for no data in ranges, maxima and medians alike.
 */
#pragma once
// What the survey's weather looks like: cells grouped into climate belts by temperature and
// moisture level, with rain shares, rain events (showers or fronts), wet spells and storm
// births per belt and over all land, and the shapes of the storms seen.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "voxel_core/worldgen/kind.hpp"
#include "weather/survey/snapshot.hpp"
#include "weather/survey/world.hpp"

namespace weather::survey::belts {

inline constexpr std::uint64_t BELT_CELLS_MIN = 20;

// The default comparison looks at t_level first and then m_level, which sets the order of the
// belts and thus of the reported rows.
struct BeltKey {
    std::uint8_t t_level = 0;
    std::uint8_t m_level = 0;
    friend auto operator<=>(const BeltKey&, const BeltKey&) = default;
};

// wet counts cell-steps, so one wet step over 50 cells adds 50. showers and fronts hold one length
// in minutes per closed event, and minutes is their sum.
struct Belt {
    BeltKey key;
    std::uint64_t cells = 0;
    std::uint64_t wet = 0;
    std::uint64_t events = 0;
    double minutes = 0.0;
    std::uint64_t storms = 0;
    std::vector<float> showers;
    std::vector<float> fronts;
};

// Starts and last-wet marks are step numbers, and they mean something only while the matching
// in_event or in_spell flag is set.
struct CellState {
    bool in_event = false;
    std::uint32_t event_start = 0;
    std::uint32_t last_wet = 0;
    float event_rain = 0.0f;
    float event_storm_rain = 0.0f;
    bool in_spell = false;
    std::uint32_t spell_start = 0;
    std::uint32_t spell_last = 0;
    std::uint32_t wet_steps = 0;
    std::uint32_t showers = 0;
    std::uint32_t fronts = 0;
    std::uint32_t longest_spell = 0;
};

// Test for it with std::isnan, since NaN compares unequal even to itself.
inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct Range {
    double min = NaN;
    double max = NaN;
    void add(double v);
};

struct SurveyStats {
    // Empty for water; otherwise an index into belts. It has the same length and order as
    // cell_state.
    std::vector<std::optional<std::uint32_t>> belt_of_cell;
    std::vector<Belt> belts;
    std::vector<CellState> cell_state;
    std::uint64_t wet_first_half = 0;
    std::uint64_t wet_second_half = 0;
    std::uint64_t ungated = 0;
    std::uint64_t non_finite = 0;
    std::uint64_t thunderstorms = 0;
    // Used only to find the halfway point; the other rates divide by steps_done.
    std::uint64_t planned_steps = 0;
    std::uint64_t steps_done = 0;
    Range mature_top;
    Range cg_per_min;
    Range core_km;
    double shower_top_max = NaN;
    double life_max = NaN;
};

// The rain figures a belt row and the global row share.
struct EventShares {
    double rain_share = 0.0;
    double events_per_day = 0.0;
    double mean_event_min = 0.0;
    double showers_median_min = 0.0;
    double fronts_median_min = 0.0;
    double storms_per_day = 0.0;
};

struct BeltRow {
    std::uint8_t t_level = 0;
    std::uint8_t m_level = 0;
    std::uint64_t cells = 0;
    EventShares shares;
};

struct GlobalRow {
    std::uint64_t area_cells = 0;
    std::uint64_t land_cells = 0;
    EventShares shares;
    std::uint64_t showers = 0;
    std::uint64_t fronts = 0;
    // Wet share of land in the first and second half of the planned run, for seeing whether rain
    // drifts over time.
    double rain_share_halves[2] = {0.0, 0.0};
    double moist_wet_share = 0.0;
    double arid_share = 0.0;
    std::uint64_t moist_wet_cells = 0;
    double front_seen = 0.0;
    double shower_seen = 0.0;
    double longest_spell_min = 0.0;
    std::uint64_t ungated = 0;
    std::uint64_t non_finite = 0;
    std::uint64_t evicted = 0;
    std::uint64_t thunderstorms = 0;
    Range mature_top_y;
    Range cg_per_min;
    Range core_km;
    double shower_top_y = NaN;
    double life_min = NaN;
};

// Levels of a terrain-v5 point from its climate bands.
BeltKey v5_belt_key(float t, float m);

SurveyStats classify_cells(const SurveyWorld& world, std::uint64_t planned_steps);
void accumulate_survey_step(SurveyStats& stats, const SurveyWorld& world, const std::vector<SurveySample>& samples);
std::vector<BeltRow> belt_results(const SurveyStats& stats);
GlobalRow global_results(const SurveyStats& stats, std::uint64_t evicted);

double median_of(std::vector<float> values);
void merge_belt_stats(Belt& into, const Belt& from);

}  // namespace weather::survey::belts
