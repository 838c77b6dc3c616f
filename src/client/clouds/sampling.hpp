#pragma once
// The cloud field evaluated on the CPU: density at a point and time, the kind
// under a point, a footprint-filtered density for long ray steps, and the
// share of sky light that crosses the layer. All pure.
//
// The layer: base 200 m, sampled up to 225 m; a low slab from 200 to 205 m
// only above coverage 0.65, the main slab from 205 m up 20 m per unit of
// coverage (at least 1 m).
#include <cstdint>
#include <optional>
#include <utility>

#include <glm/glm.hpp>

#include "client/clouds/filter.hpp"
#include "client/clouds/maps.hpp"

namespace client::clouds {

inline constexpr double LAYER_BASE = 200.0;
inline constexpr double LAYER_TOP = 225.0;
inline constexpr double FIELD_PERIOD = 1024.0;
inline constexpr double COS8 = 0.9902680687415704;
inline constexpr double SIN8 = 0.13917310096006544;

struct CoverSampling {
    double churn = 1.0;  // 1: the detail volume scrolls one 32 m period in 4000 s
    bool blocky = false;
    bool lock_cells = false;  // `large` drifts with the fine drift
};

// How far the two layers have been carried at a time: the fine drift follows
// the wind turned by 8 degrees, the coarse one the wind itself, slower.
struct CloudDrift {
    double fine_x = 0.0, fine_z = 0.0;
    double coarse_x = 0.0, coarse_z = 0.0;
};

// fmod into [0, period).
double wrap_period(double a, double period);

CloudWind cloud_wind(std::uint32_t seed);
// The fine drift's velocity: the wind turned by 8 degrees times 0.12.
glm::dvec2 fine_drift_rate(CloudWind wind);
CloudDrift cloud_drift(CloudWind wind, double t, bool lock_cells);

// Bilinear over a 256-wide map repeating every `period` metres.
float sample_map_2d(const std::vector<std::uint8_t>& map, double period, double x, double z);
// Trilinear over a volume of width n repeating every `period` metres.
float sample_volume_3d(const std::vector<std::uint8_t>& volume, std::uint32_t n, double period, double x, double y,
                       double z);

struct KindWeights {
    float w[3] = {0.0f, 0.0f, 0.0f};
};
KindWeights kind_weights(const std::vector<std::uint8_t>& kinds, double x, double z);
// 0, 1 or 2: the texel under the drifted point, unblended.
std::uint32_t cloud_kind_at(const CloudMaps& maps, double t, double x, double z);

float cover_at(const CloudMaps& maps, double t, glm::dvec3 p, CoverSampling s);

// The CPU cloud textures: the level pyramids of the four filtered maps beside the maps they came from.
struct CpuCloudTextures {
    const CloudMaps* maps = nullptr;
    Pyramid large;
    Pyramid medium;
    Pyramid detail;  // mean and spread
    Pyramid fine;
};
CpuCloudTextures cpu_cloud_textures(const CloudMaps& maps);

// Mean density over a horizontal footprint and the vertical interval [y - extent/2, y + extent/2].
float filtered_cover_at(const CpuCloudTextures& sampler, const CloudMaps& maps, double t, glm::dvec3 p, CoverSampling s,
                        double footprint, double extent);

struct PathSums {
    float total = 0.0f;
    float last_two_thirds = 0.0f;
    float last_third = 0.0f;
};
// density x step over 126 steps of the path; builds a sampler for the call when given none.
PathSums layer_path_sums(const CpuCloudTextures* sampler, const CloudMaps& maps, double t, glm::dvec3 entry,
                         glm::dvec3 dir, double length, CoverSampling s);

// The blocky style's light factor in [0.45, 1]: the 1 m cells walked along the ray.
float cover_field_sample(const CloudMaps& maps, const CpuCloudTextures& sampler, double t, glm::dvec3 p, glm::dvec3 dir,
                         CoverSampling s);

// The share of sky light reaching p from `dir` through the clouds: 1 clear, 0.45 fully dimmed.
float cloud_tau_at(const CpuCloudTextures& sampler, double t, glm::dvec3 p, glm::dvec3 dir, CoverSampling s);

// The point's place in a 1024 m tile of the plane across the direction, [0, 1) each. A vertical
// direction takes right = (0, 0, -1).
glm::dvec2 ray_tile_uv(glm::dvec3 p, glm::dvec3 dir);

}  // namespace client::clouds
