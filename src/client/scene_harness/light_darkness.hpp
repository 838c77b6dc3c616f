#pragma once
// The cave scenes' darkness checks (label E93): the cave parts no light reaches black on the
// bloom-off view and carrying no light, the torch-lit floor and wall in their luma band and hardly
// clipped, the camera's cell lit, and the torch-lit surfaces alike at noon and at midnight. Beside
// them the level-0 statistics of a half-resolution cell mask and the sample predicates the cave
// crops of the terrain scenes are built from.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/light_checks.hpp"
#include "client/scene_harness/light_model.hpp"

namespace client::scene_harness {

// The half-resolution cell of pixel `p` of an image `width` wide: ((p / width) / 2) * (width / 2)
// + (p % width) / 2, on 32-bit values. A width of 0 stops the program.
std::uint32_t half_cell_index(std::uint64_t p, std::uint32_t width);

struct LevelStats {
    std::uint64_t samples = 0;  // cells whose mask is 1
    double mean = 0.0;          // their mean luma, 0..1, each read at its cell's top-left pixel
    std::uint64_t cluster = 0;  // pixels (4 a cell) of the largest 4-connected group brighter than 16/255
};
// The level-0 cells of `mask` (one value per half-resolution cell, `half_width` a row, 1 marking
// a cell) read on `image` (RGBA8, `width` wide).
LevelStats cave_level_samples(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t half_width,
                              std::span<const std::uint16_t> mask);

// A sample's front cell within 4 blocks of the point.
struct NearOpeningSample {
    glm::vec3 point;
    bool operator()(const CropSample& s) const;
};
// A sample's front cell 20 blocks or more from the point.
struct DeepSample {
    glm::vec3 point;
    bool operator()(const CropSample& s) const;
};
// A lit sample, not on a light block's own face, whose half-resolution cell's value exceeds the
// threshold, within 4 blocks of an emitter cell.
struct NearEmitterSample {
    std::vector<float> values;  // one per half-resolution cell of the capture
    std::uint32_t width = 0;    // of the capture
    float threshold = 0.0f;
    std::vector<glm::ivec3> emitters;
    bool operator()(const CropSample& s) const;
};

// "light-cave" and "light-cave-noon" (E93) and "light-night-nolantern" (E94, light_lantern_off.hpp);
// none for any other scene, or when nothing failed.
std::optional<std::string> dark_light_checks(const LightCheckContext& ctx, std::vector<std::string>& info);

}  // namespace client::scene_harness
