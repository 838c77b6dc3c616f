#pragma once
// Small sound synthesis helpers shared by the effect and music generators:
// noise, one-pole filters, a polynomial sine, envelopes. Plain float
// arithmetic only, so equal seeds give equal samples everywhere.
#include <cstdint>
#include <span>
#include <vector>

#include "base/hash.hpp"

namespace tools::asset_gen {

// sin(2 pi p) for any p, to about 1e-3.
float sine_turns(double p);

// White noise in [-1, 1].
class Noise {
public:
    explicit Noise(std::uint64_t seed) : rng_(seed) {}
    float next() { return static_cast<float>(rng_.next() >> 40) * (2.0f / 16777216.0f) - 1.0f; }
    float unit() { return static_cast<float>(rng_.next() >> 40) * (1.0f / 16777216.0f); }

private:
    base::SplitMix64 rng_;
};

// y += a (x - y); `a` for a cut-off frequency at the sound rate.
float one_pole_coeff(float cutoff_hz, float rate);

struct OnePole {
    float a = 1.0f;
    float y = 0.0f;
    float low(float x) { return y += a * (x - y); }
    float high(float x) { return x - low(x); }
};

// Scales to the given peak; silence stays silence.
void normalise(std::span<float> samples, float peak);

std::vector<std::int16_t> to_pcm16(std::span<const float> samples);

}  // namespace tools::asset_gen
