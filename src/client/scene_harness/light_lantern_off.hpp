#pragma once
// The night field's lantern-off checks (label E94): the water beside the pool lantern clearly
// brighter in the "light-night" capture than in this one without the lantern, compared on the
// samples the lantern itself does not hide, and grass blades beside a torch clearly brighter
// than blades far from any light, told from the ground by the blade probe's two views.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/light_checks.hpp"
#include "client/scene_harness/light_model.hpp"

namespace client::scene_harness {

// The cell of the night field's pool lantern.
inline constexpr glm::ivec3 POOL_LANTERN_CELL{0, 65, -5};

// The blade probe's views of the capture's view: without the blades and with them (RGBA8).
struct BladeViews {
    std::shared_ptr<const std::vector<std::uint8_t>> blade_free;
    std::shared_ptr<const std::vector<std::uint8_t>> bladed;
};

// The samples `crop` accepts whose pixel's camera ray does not meet `cell` before the sample's
// front cell, in list order.
std::vector<CropSample> samples_clear_of_block(std::span<const CropSample> samples, const LightCrop& crop,
                                               const LightCheckContext& ctx, glm::ivec3 cell);

// The 0..1 luma of the bladed view at each pixel inside it where the two views differ by more
// than 1 in R, G or B, in order.
std::vector<double> blade_pixel_lumas(std::span<const std::uint64_t> pixels, std::span<const std::uint8_t> bladed,
                                      std::span<const std::uint8_t> blade_free);

// "light-night-nolantern"'s water and grass checks; none when nothing failed.
std::optional<std::string> lantern_off_checks(const LightCheckContext& ctx, const BladeViews& blades,
                                              std::vector<std::string>& info);

}  // namespace client::scene_harness
