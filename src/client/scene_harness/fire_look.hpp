#pragma once
// How fire looks in a finished capture, told by what each sampled pixel shows in the scene's
// world (its view ray walked through the blocks): in "fire" the flames cast no dark shadow on
// sunlit ground and fuel beside the fire reads darker than fuel far from it; in the two night
// light scenes the sky just around flames and blocks is no brighter than the sky a little
// further out.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/image_metrics.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

struct MeanCount {
    double mean = 0.0;
    std::uint64_t count = 0;
};

struct FireLook {
    MeanCount footprint;  // sunlit ground whose path to the sun crosses flames
    MeanCount open;       // sunlit ground in the clear, at the footprint's distances
    MeanCount charred;    // camera-facing sides of fuel that touches fire
    MeanCount clear;      // camera-facing sides of fuel with no fire around
};

struct HaloRing {
    MeanCount ring;
    double step = 0.0;
};

struct FireLookResult {
    std::vector<std::string> info;
    std::optional<std::string> failure;
};

bool is_fire_look_scene(std::string_view scene);

// Whether any of the nine cells (x + i, y + j, z + dz), i and j in -1..1, holds fire.
bool fire_in_slab(const game::mirror::ClientWorld& world, glm::ivec3 cell, std::int32_t dz);

// One raster pass of a chessboard distance transform over a `width` x `height` grid: each cell
// takes 1 + the least of its in-grid neighbours at `offsets` when that is smaller. Forward
// visits rows top down and left to right, else bottom up and right to left. The largest value
// stands for no seed and stays so.
void relax_distance_pass(std::span<std::uint32_t> distance, std::uint32_t width, std::uint32_t height, bool forward,
                         std::span<const glm::ivec2, 4> offsets);

FireLook measure_fire_look(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                           const CaptureCamera& camera, const game::mirror::ClientWorld& world, glm::vec3 sun);
HaloRing measure_halo_ring(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                           const CaptureCamera& camera, const game::mirror::ClientWorld& world);

// The measurement line, then the first failing test: enough samples of each class, no dark flame
// shadow, fuel beside fire darker than clear fuel.
FireLookResult judge_fire_look(const FireLook& look);
// The measurement line, then enough ring samples and a ring no brighter than the sky beyond it.
FireLookResult judge_halo_ring(std::string_view scene, const HaloRing& halo);

// Nothing for a scene it does not serve; else its measurement line and the first failing test's text.
FireLookResult fire_look_checks(std::string_view scene, std::span<const std::uint8_t> pixels, std::uint32_t width,
                                std::uint32_t height, const CaptureCamera& camera, const game::mirror::ClientWorld& world,
                                glm::vec3 sun);

}  // namespace client::scene_harness
