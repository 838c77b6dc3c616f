#pragma once
// The faults of a long run, sampled once a second while a metrics file is asked for: creatures
// inside blocks or below the world, creatures that want to go somewhere but stay, long swims,
// and how many creatures are resident.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/json/value.hpp"
#include "engine/world.hpp"

namespace server::creatures {

struct SoakTrack {
    float anchor_x = 0.0f, anchor_z = 0.0f;  // where the current stuck window began
    std::uint16_t window = 0;                // samples in the current window, 0 when none is open
    std::uint16_t water_run = 0;             // consecutive samples swimming
};

struct SoakSamples {
    std::vector<float> samples;  // resident creatures, one a sample taken with a client connected
    std::unordered_map<engine::Entity, SoakTrack> tracks;
    std::uint64_t checked = 0, in_solid = 0, below_floor = 0, stuck_windows = 0, stuck = 0;
    std::uint32_t run_count = 0;
    std::uint32_t near_peak = 0;
    std::uint16_t water_s_max = 0;
};

inline constexpr std::uint32_t SOAK_EVERY = 64;   // runs a sample
inline constexpr std::uint16_t STUCK_WINDOW = 31;  // samples a window spans, ends included

void sample_soak(engine::World& world);
base::json::Value soak_report(const SoakSamples& s);

}  // namespace server::creatures
