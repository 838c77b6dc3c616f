#pragma once
// Reduces one acoustics probe's ray hits to reverb weights, means and a smoothed level.
#include <array>
#include <cstdint>
#include <vector>

namespace voxel_core::mesh {

struct ProbeSample {
    float distance = 0.0f;  // blocks
    float reflectivity = 0.0f;
};

// Owned by the acoustics worker and kept between probes.
struct ProbeSamples {
    std::vector<ProbeSample> samples;
    std::array<float, 4> level_history{};
    std::uint32_t history_count = 0;  // 0..4
    std::uint32_t next_slot = 0;      // 0..3
};

// Reverb sizes keyed to these edges, in blocks.
inline constexpr std::array<float, 4> REVERB_BAND_EDGES{2.0f, 4.0f, 10.0f, 25.0f};

struct ProbeSummary {
    std::array<float, 4> reverb_weights{};
    float enclosure = 0.0f;
    float mean_distance = 0.0f;
    float mean_reflectivity = 0.0f;
    float level = -120.0f;  // dB
};

ProbeSummary acoustic_probe(ProbeSamples& probe, float enclosure);

}  // namespace voxel_core::mesh
