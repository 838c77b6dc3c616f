#pragma once
// The far relief's measures on a capture of the overlook scenes: a camera ray that tells whether a
// pixel shows terrain and at what view depth (the mirrored blocks first, then a march over the far
// tiles' heights), the 40 x 40-pixel tiles that show terrain past 256 blocks, the median contrast
// of those tiles, and the luma step across the 256-block view depth where the near shading cascade
// ends. They keep no state and never fail; judging their values is the callers' (the relief probe
// and the relief shot below).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/scene_harness/image_metrics.hpp"
#include "client/scene_harness/look_checks.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/lod_store.hpp"

namespace client::scene_harness {

inline constexpr float RELIEF_FAR_DEPTH = 256.0f;
inline constexpr std::uint32_t RELIEF_TILE_PX = 40;
inline constexpr double CASCADE_SEAM_BOUND = 3.0 / 255.0;

// What the ray reads: the mirrored blocks and water (none known without a world) and, when
// present, the far tiles' column heights.
struct TerrainRayWorld {
    const game::mirror::ClientWorld* world = nullptr;
    const game::mirror::LodStore* far = nullptr;
};

struct TerrainHit {
    bool hit = false;
    float depth = 0.0f;  // along the camera's forward axis, in blocks
};

// A capture rectangle, x1 and y1 exclusive.
struct FarTile {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    friend bool operator==(const FarTile&, const FarTile&) = default;
};

struct SeamMeasure {
    bool found = false;
    double step = 0.0;  // luma, near side minus far side
    std::uint64_t columns = 0;
};

TerrainHit terrain_ray_depth(const CaptureCamera& camera, std::uint32_t width, std::uint32_t height, std::uint32_t px,
                             std::uint32_t py, const TerrainRayWorld& world);

// The tiles of rows [first_row, end_row) and columns [0, columns), row by row and left to right,
// whose centre pixel shows terrain at a depth of 256 or more.
std::vector<FarTile> relief_tiles(const CaptureCamera& camera, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t first_row, std::uint32_t end_row, std::uint32_t columns,
                                  const TerrainRayWorld& world);

// Every whole tile of the capture, through relief_tiles.
std::vector<FarTile> far_terrain_tiles(std::uint32_t width, std::uint32_t height, const CaptureCamera& camera,
                                       const TerrainRayWorld& world);

// The median over the tiles of each tile's luma standard deviation; none without tiles.
std::optional<double> median_tile_contrast(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                           std::span<const FarTile> tiles);

// Every 16th column from x = 8: where the ground crosses the 256-block depth, the 24 rows beyond
// and the 24 below are averaged over the usable columns, and the step is the offset between two
// parallel lines fitted to the two profiles.
SeamMeasure cascade_end_seam(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                             const CaptureCamera& camera, const TerrainRayWorld& world);

std::string cascade_seam_line(const SeamMeasure& seam);

// The overlook scenes' relief shot: enough terrain past 256 m and a seam measured over enough
// columns. Nothing for any other scene.
struct ReliefShot {
    std::string line;
    std::optional<std::string> failure;
};
std::optional<ReliefShot> relief_shot_step(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                           std::uint32_t height, const CaptureCamera& camera, const TerrainRayWorld& world);

// The same from the dispatcher's view record: its name, camera, size and far tiles.
std::optional<ReliefShot> relief_shot_step(std::span<const std::uint8_t> image, const SceneView& view,
                                           const game::mirror::ClientWorld& world);

bool is_relief_scene(std::string_view scene);

}  // namespace client::scene_harness
