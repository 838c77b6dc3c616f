#pragma once
// Two outdoor checks on the capture: the stone crops (E241) of "stone-wall" and "materials", which
// cut out the pixels that show a stone kind, log their texture measures and want enough interior
// pixels; and the steps shading of "steps", which sorts ground and wall pixels into lighting
// classes by rays into the fixture world and wants ambient occlusion at the steps' foot, shadows
// neither black nor blue and shaded walls that are not black. Each returns a failure text or none
// and appends its measurement lines to `info`.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/scene_harness/block_list.hpp"
#include "client/scene_harness/look_checks.hpp"
#include "client/scene_harness/stone_measures.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

inline constexpr std::uint64_t CROP_MIN_INTERIOR = 1000;
inline constexpr double CROP_GLINT_MAX = 0.005;  // logged only

struct CropMeasure {
    std::optional<double> high_frequency, glint;
    std::uint64_t pixels = 0, interior = 0;
};

// The crop of `block`: a coarse search on every 8th pixel, then every pixel of its box, 8 wider.
CropMeasure measure_crop(std::span<const std::uint8_t> pixels, const SceneView& view,
                         const game::mirror::ClientWorld& world, voxel_core::BlockId block);

// Only "stone-wall" (stone) and "materials" (stone, cobblestone); none for other scenes.
std::optional<std::string> stone_crops_step(std::span<const std::uint8_t> pixels, const SceneView& view,
                                            const game::mirror::ClientWorld& world, std::vector<std::string>& info);

// The structures' footprint of the steps fixture, world x and z, both ends included.
struct FootRect {
    float x0, x1, z0, z1;
};
inline constexpr std::array<FootRect, 5> STEPS_FOOTPRINT{{
    {-7, 1, -4, 2},
    {-7, 1, -10, -4},
    {3, 9, -12, -11},
    {9, 10, -12, -6},
    {12, 14, -5, -3},  // the 2 x 2 pillar
}};
inline constexpr std::int32_t STEPS_GROUND_PLANE = 65;
inline constexpr double STEPS_FACES_MIN = 0.29, STEPS_FACES_MIN_BLOOM = 0.36;

// The distance in x-z from (x, z) to the nearest rectangle of the footprint.
double footprint_distance(float x, float z);

// The five lighting classes and the pillar's shaded faces (along x, along z), as means.
struct StepsClasses {
    std::array<ShadeRegion, 5> regions{};
    ShadeRegion pillar_x, pillar_z;
};
StepsClasses classify_steps(std::span<const std::uint8_t> pixels, const SceneView& view,
                            const game::mirror::ClientWorld& world);

// Only "steps"; bit 0 of `variant_bits` (bloom on) raises the faces bound.
std::optional<std::string> steps_shading_step(std::span<const std::uint8_t> pixels, const SceneView& view,
                                              const game::mirror::ClientWorld& world, std::uint32_t variant_bits,
                                              std::vector<std::string>& info);

// The "stone-wall" scene's wall: 18 stone cells at z -8, x 0..5, y 65..67, row by row.
BlockList stone_wall_cells();

}  // namespace client::scene_harness
