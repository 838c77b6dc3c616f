#pragma once
// The pool probe's checks (label E97): the capture against the same view shot while the point
// lights of the pool were still held dark. The pool must not lift the whole frame by more than
// a third, nor brighten the torch ring or the wall in front of the hidden pocket torch beyond
// fixed factors; it must keep the debris's lit side clearly brighter than its far side, and
// the torch's ring must not jump from one shot of the series to the next.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/scene_harness/light_checks.hpp"

namespace client::scene_harness {

// One shot of the pool series: the mean lumas of "torch-wall", "torch-ring-1m" and
// "torch-ring-2m" on it (0 for a crop without pixels); invalid until the shot came back.
struct PoolRecord {
    bool valid = false;
    std::array<double, 3> lumas{};
};

// Filled by the pool shots of a scene run; read by the checks after the capture.
struct PoolProbeStore {
    std::mutex lock;
    bool active = false;  // the run installed the probe
    std::shared_ptr<const std::vector<std::uint8_t>> pool_off;  // RGBA8, the first shot: the pool held dark
    std::vector<PoolRecord> records;
};
PoolProbeStore& pool_probe_store();

// The crop measured on the capture and, at the same pixels, on `second`; none for a crop the
// list lacks or one without a sample.
std::optional<std::pair<CropStats, CropStats>> crop_stats_pair(const LightCheckContext& ctx, std::span<const std::uint8_t> second,
                                                               std::string_view name);

// The largest relative change of a luma between two consecutive valid shots; none under 20
// such pairs.
std::optional<double> pool_edge_flight(std::span<const PoolRecord> records);

// "light-cave" and "light-debris" with the probe installed; none otherwise.
std::optional<std::string> pool_probe_checks(const LightCheckContext& ctx, std::vector<std::string>& info);

}  // namespace client::scene_harness
