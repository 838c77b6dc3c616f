#pragma once
// The weather at a point from packed tiles and the storm lists of two steps: the one sampling
// that the server's queries and every client compute alike.
#include <cstdint>
#include <span>

#include "weather/grid.hpp"
#include "weather/storms.hpp"

namespace weather {

struct SampleView {
    std::span<const PackedTile> tiles;
    std::span<const PackedStorm> storms_k;     // step K, sorted by id
    std::span<const PackedStorm> storms_next;  // step K + 1, sorted by id
    std::uint32_t K = NO_STEP;
    bool anywhere = false;
};

struct SampleAxis {
    std::int32_t cell = 0;
    float frac = 0.0f;
};
// The cell below a coordinate (clamped to 1e9 m, 0 when not finite) and the fraction toward the next.
SampleAxis sample_axis(float v);

const PackedStorm* find_storm_by_id(std::span<const PackedStorm> list, std::uint16_t id);
// One storm's cloud, depth and rain over w at (x, z), s seconds into the step and fraction f of it,
// interpolated toward its twin of the next step when it has one.
void overlay_storm(W& w, float& storm_rain, const PackedStorm& storm, const PackedStorm* twin, float f, float s, float x,
                   float z);
// Rain falls only from thick, dense enough cloud.
float rain_gate(const W& w);

W sample_w_at(const SampleView& view, float x, float z, std::uint64_t wtick);
// The same over tiles found by key and step (the client's view keeps its tiles by region).
W sample_w_at(const TileFinder& tiles, const SampleView& view, float x, float z, std::uint64_t wtick);

}  // namespace weather
