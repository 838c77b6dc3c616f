/*
 * Sample-level helpers: a sine without the maths library, the filter coefficient, peak scaling and
 * the conversion to 16-bit integers. normalise goes before to_pcm16, which clips whatever lies
 * beyond full scale.
 */
#include "tools/asset_gen/synth.hpp"

#include <cmath>

#include "base/numeric.hpp"

namespace tools::asset_gen {

float sine_turns(double p) {
    // Reduce to [-0.5, 0.5), then the parabola with its correction term.
    double f = p - std::floor(p + 0.5);
    const float x = static_cast<float>(f * 2.0);  // [-1, 1)
    const float ax = x < 0.0f ? -x : x;
    // Zero at x = -1, 0 and 1, and full height halfway: p = 0.25 gives x = 0.5 and y = 1.
    const float y = 4.0f * x * (1.0f - ax);
    const float ay = y < 0.0f ? -y : y;
    return 0.225f * (y * ay - y) + y;
}

float one_pole_coeff(float cutoff_hz, float rate) {
    const float w = 6.2831853f * cutoff_hz / rate;
    return w / (1.0f + w);
}

void normalise(std::span<float> samples, float peak) {
    float max = 0.0f;
    for (float s : samples) {
        const float a = s < 0.0f ? -s : s;
        if (a > max) max = a;
    }
    // Silent or empty input ends here, before the division by max.
    if (max <= 0.0f) return;
    const float k = peak / max;
    for (float& s : samples) s *= k;
}

std::vector<std::int16_t> to_pcm16(std::span<const float> samples) {
    std::vector<std::int16_t> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        float v = samples[i] * 32767.0f;
        v = v < -32767.0f ? -32767.0f : (v > 32767.0f ? 32767.0f : v);
        // The cast drops the fraction, so half is added away from zero first: 2.6 becomes 3.1,
        // then 3.
        out[i] = base::saturating_cast<std::int16_t>(v < 0.0f ? v - 0.5f : v + 0.5f);
    }
    return out;
}

}  // namespace tools::asset_gen
