#pragma once
// The light scenes' CPU view of a capture: a camera ray through every second pixel that stops
// at the first solid, light or water cell (or the debris body of the debris scene), the block
// light and sky light of the air cell in front of each hit face, the named crops of each light
// world variant (rings about its emitters, wall faces, water and grass), and the crops' mean
// luma and colour on the captured bytes. Plain functions of the scene world and the camera.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/light/sky.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "game/mirror/chunk_cursor.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/light/block_light.hpp"
#include "voxel_core/light/sky_light.hpp"

namespace client::scene_harness {

// Rays end 64 blocks out.
inline constexpr float LIGHT_RAY_REACH = 64.0f;

enum class CropHit : std::uint8_t { Block = 0, Water = 1, Debris = 2 };

struct CropSample {
    std::uint64_t pixel = 0;  // y * width + x
    glm::ivec3 cell{0};       // the hit cell; for the debris body the cell in front of its face
    glm::ivec3 normal{0};     // entered face, towards the camera; zero for the debris body
    glm::vec3 point{0.0f};
    CropHit kind = CropHit::Block;
    // Debris only: 1 a side face turned towards the facing point, 0 one turned away, 2 top or bottom.
    std::uint8_t facing = 0;
    std::uint16_t block = 0;        // blocks and water; 0 where the chunk is not loaded
    std::uint8_t block_light = 0;   // filled by light_crop_flood
    std::optional<std::uint8_t> sky;  // filled by light_crop_flood for the cave variants

    glm::ivec3 front() const { return cell + normal; }
};

// The light scenes' debris body as the rays see it: a box from the origin to `size` in the
// body's frame.
struct DebrisBox {
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 translation{0.0f};
    glm::vec3 size{2.0f};
    glm::vec3 facing_point{0.5f, 65.5f, 0.5f};
};

// Fire, lantern, glow crystal, magma and torch.
constexpr bool is_light_block(std::uint16_t id) { return id >= 26 && id <= 30; }

// The cell reads of the rays: the chunk under the walk kept until the walk leaves it.
struct LightRayCells {
    explicit LightRayCells(const game::mirror::ClientWorld& world) : cursor(world) {}
    game::mirror::MirrorChunkCursor cursor;

    std::uint16_t block(glm::ivec3 c);  // 0 where the chunk is not loaded
    std::uint8_t fluid(glm::ivec3 c);   // 0..15
    // Solid, a light block, an unknown id or holding water.
    bool stops(glm::ivec3 c);
};

// The same stop test as bits: one bit a cell over the box about every cell that stops, laid out
// from each chunk's bits once when made and read by every ray; a walk that has left the box for
// good ends there. The world must not change while it lives.
class LightStopMasks {
public:
    explicit LightStopMasks(const game::mirror::ClientWorld& world);
    // Only the chunks that hold a cell of the box from `lo` to `hi`: the rays that never leave it
    // meet the same stops.
    LightStopMasks(const game::mirror::ClientWorld& world, glm::ivec3 lo, glm::ivec3 hi);
    LightStopMasks(const LightStopMasks&) = delete;
    LightStopMasks& operator=(const LightStopMasks&) = delete;

    bool stops(glm::ivec3 c) const { return in_box(c) && boxed_stops(c); }

    // walk_cells with this stop test: the same hit, or none.
    scenes::kit::RayHit walk(glm::vec3 origin, glm::vec3 direction, float max_distance) const;

    LightRayCells cells;  // the blocks of the hits

private:
    bool in_box(glm::ivec3 c) const {
        // Unsigned differences: a cell far outside cannot overflow into the box.
        return static_cast<std::uint32_t>(c.x) - static_cast<std::uint32_t>(lo_.x) < size_.x &&
               static_cast<std::uint32_t>(c.y) - static_cast<std::uint32_t>(lo_.y) < size_.y &&
               static_cast<std::uint32_t>(c.z) - static_cast<std::uint32_t>(lo_.z) < size_.z;
    }
    bool boxed_stops(glm::ivec3 c) const {
        const std::size_t row = (std::size_t{static_cast<std::uint32_t>(c.y) - static_cast<std::uint32_t>(lo_.y)} * size_.z +
                                 (static_cast<std::uint32_t>(c.z) - static_cast<std::uint32_t>(lo_.z))) *
                                    row_words_ +
                                static_cast<std::uint32_t>((c.x >> voxel_core::CHUNK_SHIFT) - chunk_x0_);
        return ((bits_[row] >> (static_cast<std::uint32_t>(c.x) & 31u)) & 1u) != 0;
    }

    // Every stopping cell lies in the box from lo_ of size_; none stops when it is empty.
    glm::ivec3 lo_{0};
    glm::uvec3 size_{0u};
    // Rows along x of one word for each chunk from chunk x chunk_x0_ on, z rows within y layers.
    std::int32_t chunk_x0_ = 0;
    std::uint32_t row_words_ = 0;
    std::vector<std::uint32_t> bits_;
};

// The first surface the ray through pixel (x, y) meets; none past 64 blocks or when the
// camera's own cell stops the ray.
std::optional<CropSample> cpu_light_ray(const game::mirror::ClientWorld& world, const CameraTransform& camera,
                                        std::uint32_t width, std::uint32_t height, const DebrisBox* debris,
                                        std::uint32_t x, std::uint32_t y);
std::optional<CropSample> cpu_light_ray(LightStopMasks& masks, const CameraTransform& camera, std::uint32_t width,
                                        std::uint32_t height, const DebrisBox* debris, std::uint32_t x, std::uint32_t y);

// The hits of the rays through pixels (2i, 2j), j outer; empty under 2 x 2 pixels.
std::vector<CropSample> light_crop_grid(const game::mirror::ClientWorld& world, const CameraTransform& camera,
                                        std::uint32_t width, std::uint32_t height, const DebrisBox* debris);

// The work space of a batch of block light readouts, allocated once per batch.
struct LightFloodScratch {
    std::unique_ptr<voxel_core::light::LightFloodScratch> flood = std::make_unique<voxel_core::light::LightFloodScratch>();
};
// The block light level (largest colour channel) at a cell, from a local flood of the light
// blocks about it; with `neighbours` the brightest of the cell and its six face neighbours.
std::uint8_t flood_block_light(const game::mirror::ClientWorld& world, glm::ivec3 cell, bool neighbours,
                               LightFloodScratch& scratch);

// The work space of a batch of sky light readouts: the search's queue and the column tops read
// so far (none for a column not all loaded). The world must not change during the batch.
struct SkyLightWorkspace {
    voxel_core::light::SkyQueryState query;
    std::unordered_map<light::ColumnPos, std::optional<light::ColumnHeights>, light::ColumnPosHash> tops;
};
// The sky level at a cell; none while a chunk column about it is not all loaded.
std::optional<std::uint8_t> compute_sky_light(SkyLightWorkspace& ws, const game::mirror::ClientWorld& world,
                                              glm::ivec3 cell);

// Fills every sample's block light (one flood per distinct front cell) and, with `sky`, its sky light.
void light_crop_flood(const game::mirror::ClientWorld& world, std::span<CropSample> samples, bool sky);

struct LightCrop {
    std::string name;
    std::function<bool(const CropSample&)> predicate;
};

// The crops of a light world variant in list order: three rings (1, 2, 4 m) and the faces of
// each emitter, then the variant's named crops. 30, 30, 38, 34 and 6 of them.
std::vector<LightCrop> light_crops(std::uint8_t variant);

struct CropStats {
    std::uint64_t samples = 0;
    double luma = 0.0, r = 0.0, g = 0.0, b = 0.0;  // means on the bytes' 0..255 scale
};

// Luma of R, G, B bytes: 0.2126 R + 0.7152 G + 0.0722 B.
double byte_luma(const std::uint8_t* rgb);

// The crop's mean luma and colour over the samples it selects, read from `image` (RGBA8 of the
// capture's size); all zero when it selects none.
CropStats measure_crop(const LightCrop& crop, std::span<const CropSample> samples, std::span<const std::uint8_t> image);

// The crop's log line: "crop NAME luma L rgb R G B samples N", or its "n/a" form.
std::string crop_line(std::string_view scene, std::string_view crop, const CropStats& stats);

// The pixel lists of three named crops of a variant over an unlit sample grid; a name the
// variant lacks is a programming error.
std::array<std::vector<std::uint32_t>, 3> named_light_crop(const game::mirror::ClientWorld& world,
                                                           const CameraTransform& camera, std::uint32_t width,
                                                           std::uint32_t height, std::uint8_t variant,
                                                           const std::array<std::string_view, 3>& names);

}  // namespace client::scene_harness
