/*
 * Turns a rendered frame into three mean lumas and publishes them for later reading.
 * light_metric_frame keeps the pixel lists in the caller's state, recasts them when the view
 * changes, averages the frame over them and stores the result in the measure's process-wide table.
 */
#include "client/scene_harness/light_metrics.hpp"

#include "voxel_core/worldgen/light_fixtures.hpp"

namespace client::scene_harness {
namespace {

// The order of the names fixes the slot order; the flicker check relies on the torch's wall coming
// first.
constexpr LightMetricCrops GLOW{voxel_core::worldgen::LIGHT_NIGHT, {"torch-wall", "glow-crystal-wall", "lantern-wall"}};
constexpr LightMetricCrops POOL{voxel_core::worldgen::LIGHT_CAVE, {"torch-wall", "torch-ring-1m", "torch-ring-2m"}};

bool same_view(const LightCropSet& set, const CameraTransform& camera, std::uint32_t width, std::uint32_t height) {
    // Compared exactly, so even the smallest camera movement causes a new cast.
    return set.width == width && set.height == height && set.camera.translation == camera.translation &&
           set.camera.rotation == camera.rotation;
}

}  // namespace

const LightMetricCrops& light_metric_crops(LightMetric metric) { return metric == LightMetric::Glow ? GLOW : POOL; }

LightMetricTable& light_metric_table(LightMetric metric) {
    static LightMetricTable tables[2];
    // The enum's values serve as indices, so a further measure needs a larger array.
    return tables[static_cast<std::size_t>(metric)];
}

std::array<double, 3> crop_set_lumas(const std::array<std::vector<std::uint32_t>, 3>& pixels,
                                     std::span<const std::uint8_t> frame) {
    std::array<double, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
        double sum = 0.0;
        for (const std::uint32_t i : pixels[k]) {
            // Not bounds-checked: the lists must have been cast for a view no larger than the
            // frame, which light_metric_frame ensures.
            const std::uint8_t* p = frame.data() + std::size_t{4} * i;
            sum += static_cast<double>(0.2126f * static_cast<float>(p[0]) + 0.7152f * static_cast<float>(p[1]) +
                                       0.0722f * static_cast<float>(p[2])) /
                   255.0;
        }
        out[k] = pixels[k].empty() ? 0.0 : sum * 255.0 / static_cast<double>(pixels[k].size());
    }
    return out;
}

void light_metric_frame(LightMetric metric, LightMetricState& state, std::span<const std::uint8_t> frame,
                        std::uint32_t width, std::uint32_t height, const game::mirror::ClientWorld& world,
                        const CameraTransform& camera) {
    if (frame.size() < std::size_t{width} * height * 4 || width == 0 || height == 0) return;
    const LightMetricCrops& crops = light_metric_crops(metric);
    if (!state.crops || state.crops->variant != crops.variant || !same_view(*state.crops, camera, width, height)) {
        state.crops = LightCropSet{crops.variant, camera, width, height,
                                   std::make_shared<const std::array<std::vector<std::uint32_t>, 3>>(
                                       named_light_crop(world, camera, width, height, crops.variant, crops.names))};
    }
    const std::array<double, 3> lumas = crop_set_lumas(*state.crops->pixels, frame);
    LightMetricTable& table = light_metric_table(metric);
    const std::lock_guard hold(table.lock);
    // The key is compared under the same lock as the write, so it cannot change in between. The
    // pool measure writes without this test.
    if (metric == LightMetric::Glow && table.key != state.key) return;
    table.slot = {true, lumas};
}

}  // namespace client::scene_harness
