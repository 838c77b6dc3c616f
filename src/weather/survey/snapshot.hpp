#pragma once
// The last four steps of a survey as a client would hold them (packed cells and packed storms),
// with a square index of the storms so that a point sample meets only the storms that can reach
// it; and the survey's point samplers over those snapshots.
#include <array>
#include <cstdint>
#include <vector>

#include "weather/grid.hpp"
#include "weather/storms.hpp"
#include "weather/survey/world.hpp"

namespace weather::survey {

inline constexpr double COVER_SQUARE_M = 4000.0;
inline constexpr std::size_t SAMPLE_VALUES = 7;  // u, v, cover, tau, rain, temp, wet

struct CoverEntry {
    std::int32_t sx = 0;
    std::int32_t sz = 0;
    std::uint32_t storm = 0;
};

struct Snapshot {
    bool valid = false;
    std::uint32_t step = 0;
    std::vector<PackedTile> tiles;  // area order
    std::vector<PackedStorm> storms;  // by id
    std::vector<CoverEntry> cover_index;  // by (sz, sx), then storm
    std::vector<float> rain;  // per area cell
};

struct SnapshotRing {
    SurveyArea area;
    std::array<Snapshot, 4> slots;
    // The slot holding step k, or null.
    const Snapshot* at(std::uint32_t k) const;
};

struct SurveySample {
    float u = 0.0f;
    float v = 0.0f;
    float cover = 0.0f;
    float tau = 0.0f;
    float rain = 0.0f;
    float temp = 0.0f;
    float wet = 0.0f;
};

SnapshotRing new_snapshot_ring(const SurveyArea& area);
// Records the world's step and writes the sample of every area cell centre (area order).
void take_survey_snapshot(SnapshotRing& ring, const SurveyWorld& world, std::vector<SurveySample>& samples);

SurveySample sample_survey_w(const SurveyArea& area, const Snapshot* k, const Snapshot* next, double x, double z,
                             std::uint64_t tick);
SurveySample sample_survey_w_at(const SnapshotRing& ring, double x, double z, std::uint64_t tick);

struct Wind3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};
Wind3 survey_wind_at(const SnapshotRing& ring, double x, double z, float height, std::uint64_t tick);

// The centre of area cell i (tile order, then cell index), in metres.
std::pair<double, double> area_cell_centre(const SurveyArea& area, std::size_t i);

}  // namespace weather::survey
