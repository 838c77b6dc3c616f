#pragma once
// The cave scenes' darkness by sky light: a camera ray for every 2 x 2 pixels through the
// mirrored world, the sky-light level of the open cell in front of the surface each meets, the
// cells well inside a patch of one level, and the pixel colours compared level by level. The deep
// scenes ("cave-deep-...") judge their level-0 pixels: enough of them, near black on average and
// no bright cluster among them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/scene_harness/image_metrics.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

inline constexpr std::uint64_t CAVE_MIN_SAMPLES = 100;
inline constexpr double CAVE_LEVEL0_MAX_LUMA = 2.0 / 255.0;
inline constexpr double CAVE_CLUSTER_LUMA = 16.0;  // /255
inline constexpr std::uint64_t CAVE_CLUSTER_MAX_PX = 64;

// One cell of the half-resolution grid: the sky level of the surface its pixel shows, if any.
struct LevelSample {
    std::uint8_t has_level = 0;
    std::uint8_t level = 0;
};

// The level of every cell (W/2 x H/2, rows outer), each from its top-left pixel's ray.
std::vector<LevelSample> cave_level_grid(const CaptureCamera& camera, std::uint32_t width, std::uint32_t height,
                                         const game::mirror::ClientWorld& world);

// Keeps the cells off the grid's border whose four neighbours carry the same level.
std::vector<LevelSample> interior_levels(std::span<const LevelSample> grid, std::uint32_t cols, std::uint32_t rows);

// The deep scenes' verdict on a filtered grid; logs its lines to `info`.
std::optional<std::string> cave_level_verdict(std::string_view scene, std::span<const std::uint8_t> image,
                                              std::uint32_t width, std::uint32_t height,
                                              std::span<const LevelSample> filtered, std::vector<std::string>& info);

// Whether the scene is one the deep checks judge: a name beginning with "cave-deep-".
bool is_deep_cave_scene(std::string_view scene);

// The whole check of a deep cave scene; none for other scenes and on a pass.
std::optional<std::string> cave_checks(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                       std::uint32_t height, const CaptureCamera& camera,
                                       const game::mirror::ClientWorld& world, std::vector<std::string>& info);

}  // namespace client::scene_harness
