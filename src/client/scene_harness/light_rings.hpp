#pragma once
// The torch ring checks (label E240): the floor's luma about each torch of a light world, binned
// by distance, must fall off smoothly (no kink between rings) and show no ring at 8.5-9 m
// brighter than unlit ground; how far the pool reaches is logged. The radial bins, reach and kink
// are plain functions of (distance, luma) samples.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/scene_harness/light_checks.hpp"

namespace client::scene_harness {

struct RingSample {
    float d = 0.0f;     // horizontal distance in blocks
    double luma = 0.0;  // 0..255
};

// Present with at least 200 samples; the median of its lumas.
struct RingBin {
    bool present = false;
    double median = 0.0;
};

// Bins `width` wide over [from, to): round((to - from) / width) of them, at least 1, the last
// taking what lies beyond it.
std::vector<RingBin> light_ring_samples(std::span<const RingSample> samples, float width, float from, float to);

// The outer edge of the farthest 0.5 m bin within 13 m whose median stands 3 above the 13-15 m
// bin's; 0 when none does; none without a 13-15 m bin.
std::optional<float> light_ring_reach(std::span<const RingSample> samples);

// The largest |(m2 - m1) - ((m1 - m0) + (m3 - m2)) / 2| over runs of four present bins, with
// the index of its run's third bin (the later run on a tie); none without such a run.
std::optional<std::pair<double, std::size_t>> light_ring_kink(std::span<const RingBin> bins);

// "light-night", "light-night-top" and "light-cave"; none for any other scene, or when nothing failed.
std::optional<std::string> torch_ring_checks(const LightCheckContext& ctx, std::vector<std::string>& info);

}  // namespace client::scene_harness
