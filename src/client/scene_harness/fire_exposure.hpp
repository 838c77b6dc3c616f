#pragma once
// The hut fire's exposure in daylight: the pixels whose view ray first meets a fire block must
// be bright (their 90th-percentile luma at least 220/255) but not clipped (at most 10 % with a
// channel at 255).
#include <optional>
#include <string>

#include "client/scene_harness/fire_checks.hpp"

namespace client::scene_harness {

struct ExposureVerdict {
    std::string line;  // the measured values, empty when there were too few samples to measure
    std::optional<std::string> failure;
};

ExposureVerdict fire_exposure_check(const FireCheckContext& ctx);

}  // namespace client::scene_harness
