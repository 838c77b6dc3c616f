#pragma once
// The light scenes' per-frame crop measures: the mean lumas of three named crops of a light
// world (the night field's torch, glow crystal and lantern walls; the cave's torch wall and its
// 1 m and 2 m rings), whose pixel lists are cast once per variant, camera and size and then
// reused, so a frame costs one pass over the lists. Each measure has its own process-wide table
// of slots behind its own lock, from which the checks read the figures after the capture.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "client/scene_harness/light_model.hpp"

namespace client::scene_harness {

enum class LightMetric : std::uint8_t { Glow = 0, Pool = 1 };

// The variant a measure reads and its three crops, in slot order.
struct LightMetricCrops {
    std::uint8_t variant;
    std::array<std::string_view, 3> names;
};
const LightMetricCrops& light_metric_crops(LightMetric metric);

struct LightMetricSlot {
    bool present = false;
    std::array<double, 3> lumas{};  // 0..255, in crop order
};

// One measure's table. The glow measure writes only while the table's key is the one it holds,
// so a measure of an earlier app cannot write into a later app's slot.
struct LightMetricTable {
    std::mutex lock;
    LightMetricSlot slot;
    std::uint64_t key = 0;
};
LightMetricTable& light_metric_table(LightMetric metric);

// The pixel lists of one (variant, camera, size), shared read-only by the frames that reuse them.
struct LightCropSet {
    std::uint8_t variant = 0;
    CameraTransform camera;
    std::uint32_t width = 0, height = 0;
    std::shared_ptr<const std::array<std::vector<std::uint32_t>, 3>> pixels;
};

// The mean luma of each list; an empty list gives 0.
std::array<double, 3> crop_set_lumas(const std::array<std::vector<std::uint32_t>, 3>& pixels,
                                     std::span<const std::uint8_t> frame);

// A measure's state between frames.
struct LightMetricState {
    std::optional<LightCropSet> crops;
    std::uint64_t key = 0;  // the glow measure's registration key
};

// One frame of a measure: nothing before a frame exists; the crop set cast on the first frame
// (or when the camera or size changed) and reused after; the slot written under the table's lock.
void light_metric_frame(LightMetric metric, LightMetricState& state, std::span<const std::uint8_t> frame,
                        std::uint32_t width, std::uint32_t height, const game::mirror::ClientWorld& world,
                        const CameraTransform& camera);

}  // namespace client::scene_harness
