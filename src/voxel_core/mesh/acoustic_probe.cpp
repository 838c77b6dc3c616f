/*
 * Averages one probe's hits, smooths a level over up to four calls, and blends the two reverb
 * sizes around the mean distance. Each call advances the history held in the probe, so calls on
 * one probe must not overlap.
 */
#include "voxel_core/mesh/acoustic_probe.hpp"

#include <algorithm>
#include <cmath>

namespace voxel_core::mesh {

ProbeSummary acoustic_probe(ProbeSamples& probe, float enclosure) {
    ProbeSummary out;
    out.enclosure = enclosure;
    float dist_sum = 0.0f;
    float refl_sum = 0.0f;
    for (const ProbeSample& s : probe.samples) {
        dist_sum += s.distance;
        refl_sum += s.reflectivity;
    }
    if (!probe.samples.empty()) {
        const auto n = static_cast<float>(probe.samples.size());
        out.mean_distance = dist_sum / n;
        out.mean_reflectivity = refl_sum / n;
    }

    // 0.5011872 is -3 dB as a power ratio.
    const float value = out.mean_reflectivity * 0.5011872f * (enclosure * enclosure);
    // With no samples this still stores 0, which pulls the smoothed level down.
    probe.level_history[probe.next_slot % 4] = value;
    probe.next_slot = (probe.next_slot + 1) % 4;
    probe.history_count = std::min<std::uint32_t>(probe.history_count + 1, 4);
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < probe.history_count; ++i) sum += probe.level_history[i];
    const float mean = sum / static_cast<float>(probe.history_count);
    out.level = mean > 0.0f ? std::max(20.0f * std::log10(mean), -120.0f) : -120.0f;

    const float d = out.mean_distance;
    if (d > 0.0f) {
        const float h = std::clamp(d, 2.0f, 25.0f);
        const std::size_t band = h <= 4.0f ? 0 : h <= 10.0f ? 1 : 2;
        const float a = REVERB_BAND_EDGES[band];
        const float b = REVERB_BAND_EDGES[band + 1];
        // Blends on a log scale: 6 blocks falls in band 1 (4 to 10), t = ln 1.5 / ln 2.5, about
        // 0.44, so weights 1 and 2 get 0.56 and 0.44.
        const float t = std::log(h / a) / std::log(b / a);
        out.reverb_weights[band] = 1.0f - t;
        out.reverb_weights[band + 1] = t;
    }
    return out;
}

}  // namespace voxel_core::mesh
