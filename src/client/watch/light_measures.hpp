#pragma once
// What the light watch measures on one read-back frame, off the main thread: the torch's reach on
// the ground, the kinks between the ground's light rings and the wall's colour at night, the
// stone wall's fine detail and glint by day, and over the far view the relief's contrast. The
// rays walk a private snapshot of the mirrored chunks (and for the far view a copy of the far
// tiles), so a frame is measured against the world as it stood when the frame was taken.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/scenes/kit/grid_walk.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/lod_store.hpp"

namespace client::watch::lightwatch {

// The watch's frames are taken with a 60-degree vertical field of view.
inline constexpr float TAN_HALF_FOV = 0.57735026f;
inline constexpr std::uint64_t MIN_PIXELS = 1000;
inline constexpr std::uint64_t MIN_RING_SAMPLES = 200;
inline constexpr float FAR_TILE_M = 256.0f;
inline constexpr std::uint32_t TILE_PX = 40;

struct LightCamera {
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 position{0.0f};
};

// The chunks the rays walk and, for the far view, the far tiles; shared read-only with a task.
struct LightSnapshot {
    game::mirror::ClientWorld world;
    game::mirror::LodStore lod;
};

// The unnormalised world direction through the centre of pixel (x, y).
glm::vec3 light_pixel_ray(const LightCamera& camera, float x, float y, std::uint32_t width, std::uint32_t height);

// The torch frame's rays look 64 m out.
inline constexpr float LIGHT_RAY_M = 64.0f;

// What stopped a light ray: a block (solid, glowing, or of a kind past the table) or water.
enum class LightHitKind : std::uint8_t { Block = 0, Water = 1 };
struct LightRayHit : scenes::kit::RayHit {
    LightHitKind kind = LightHitKind::Block;
    std::uint16_t block = 0;  // the hit cell's block; air under water
};

// A walk through the snapshot: solid and glowing blocks and water stop the ray; unmirrored
// chunks let it pass. A camera inside a stopping cell sees nothing.
LightRayHit cpu_light_ray(const game::mirror::ClientWorld& world, glm::vec3 origin, glm::vec3 direction, float max_distance);

// Puts into `into` shared references to every mirrored chunk of the block box from min(eye, site)
// - 16 to max(eye, site) + 16 (eye floored to a block, NaN as 0); what was there goes.
void snapshot_site_chunks(game::mirror::ClientWorld& into, const game::mirror::ClientWorld& from, glm::vec3 eye,
                          voxel_core::BlockPos site);
// Every chunk of `from`; and the far tiles brought in line with `tiles` (an unchanged tile is
// kept, not copied again; no tiles empties the copy).
void snapshot_all_chunks(game::mirror::ClientWorld& into, const game::mirror::ClientWorld& from);
void sync_lod_tiles(game::mirror::LodStore& into, const game::mirror::LodStore* tiles);

// 0.2126 R + 0.7152 G + 0.0722 B on the stored 0..255 values.
double luma255(const std::uint8_t* px);

// A ground sample: horizontal distance from the torch's centre line (m) and the pixel's luma.
struct GroundSample {
    float distance = 0.0f;
    double luma = 0.0;
};

// The median luma of each 0.25-m ring from 1 m (37 rings) with at least 200 samples.
std::array<std::optional<double>, 37> light_ring_medians(std::span<const GroundSample> samples);
// The largest |(r2 - r1) - ((r1 - r0) + (r3 - r2)) / 2| over runs of four rings that all have a
// median, on the 0..255 scale; none without such a run.
std::optional<double> light_ring_kink(std::span<const std::optional<double>> rings);
// The farthest 0.5-m ring within 13 m whose median stands 3 over the 13-15 m ring's (which needs
// 200 samples, else none): 0.5 x (its index + 1); 0 when none does.
std::optional<float> light_reach(std::span<const GroundSample> samples);
// Over the wall mask: the RMS of the 8-neighbour Laplacian of luma at pixels whose 3 x 3 is all
// wall, over the mean wall luma.
std::optional<double> shade_ratio(std::span<const std::uint8_t> rgba, std::span<const std::uint8_t> mask, std::uint32_t width,
                                  std::uint32_t height);
// The share of wall pixels brighter than twice the median's 1/8-luma bin centre.
std::optional<double> luma_histogram(std::span<const std::uint8_t> rgba, std::span<const std::uint8_t> mask);

// Buffers that travel with each torch task and come back with its result.
struct TorchScratch {
    std::vector<std::uint8_t> mask;
    std::vector<GroundSample> ground;
    std::vector<double> sort;
};

struct TorchInput {
    LightCamera camera;
    std::int32_t site_y = 0;
    std::array<voxel_core::BlockPos, 9> wall{};
    voxel_core::BlockPos torch;
    bool night = false;
};

struct TorchSample {
    std::optional<double> ring_kink_max;  // 0..1 luma
    bool wall_valid = false;
    std::array<double, 3> wall_rgb{};  // linear
    std::optional<double> stone_hf;
    std::optional<double> stone_glint;
    std::optional<float> reach_m;
    std::uint64_t ground_samples = 0;
    std::uint64_t wall_pixels = 0;
    std::uint64_t near_wall_pixels = 0;
};

// `rgba` is swapped to RGBA in place when `bgra`.
TorchSample measure_torch_frame(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, bool bgra,
                                const TorchInput& in, const game::mirror::ClientWorld& world, TorchScratch& scratch);

struct ReliefSample {
    std::optional<double> relief_contrast;
    std::uint64_t relief_tiles = 0;
};

// Whether the ray meets the world (chunks, then far tiles) at 256 m or more.
bool meets_world_far(const LightSnapshot& snap, glm::vec3 origin, glm::vec3 direction);

ReliefSample measure_relief_frame(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, bool bgra,
                                  const LightCamera& camera, const LightSnapshot& snap, std::vector<double>& scratch);

// Hue in degrees and saturation of a linear colour; a NaN channel is passed over.
std::pair<double, double> hue_and_saturation(double r, double g, double b);

}  // namespace client::watch::lightwatch
