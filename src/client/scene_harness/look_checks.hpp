#pragma once
// The material look scenes' checks on their capture: the entry that picks a family by the
// scene's name, the pixel rules they share, and the colours family (label E315), which
// measures the ground patches' mean colours through view rays onto their top plane.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "game/mirror/client_world.hpp"
#include "game/mirror/lod_store.hpp"

namespace client::scene_harness {

struct SceneView {
    std::string_view name;
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 eye{0.0f};
    std::uint32_t width = 0, height = 0;
    float sun_azimuth_deg = 0.0f, sun_elevation_deg = 0.0f;
    std::optional<std::filesystem::path> capture;  // the running capture; none outside a scene run
    std::optional<bool> contact_shadows;            // the scene camera's; none when no camera was seen
    std::span<const std::string_view> disabled;     // the run's --disable words
    const game::mirror::LodStore* far_tiles = nullptr;  // the far terrain shown; none without it
    float fog_distance = 0.0f;                          // metres beyond which terrain is fogged
    std::uint8_t fixture_kind = 0, fixture_variant = 0;
};

// sRGB byte to linear, and the luminance of linear red, green and blue.
double linear_channel(std::uint8_t byte);
double luminance(double r, double g, double b);

// The world direction of the view ray through a pixel's centre (60 degrees vertical), not normalised.
glm::dvec3 scene_pixel_ray(const SceneView& view, std::uint32_t column, std::uint32_t row);

// The colour patches whose four cells are not all loaded and holding the patch's block, in table order.
std::vector<std::string_view> misplaced_colour_patches(const game::mirror::ClientWorld& world);

struct LookCheck {
    std::vector<std::string> info;       // lines to log
    std::optional<std::string> failure;  // none: passed
};

LookCheck colours_checks(std::span<const std::uint8_t> pixels, const SceneView& view,
                         const game::mirror::ClientWorld& world);

// Nothing for a scene that is not a material look scene, or whose family is not built.
bool is_material_look_scene(std::string_view name);
LookCheck material_look_checks(std::span<const std::uint8_t> pixels, const SceneView& view,
                               const game::mirror::ClientWorld& world);

}  // namespace client::scene_harness
