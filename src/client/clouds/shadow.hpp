#pragma once
// The cloud shadow's main-world side: the R x R map replaces the one-texel placeholder once
// (R from the tier; tier low keeps the texel, which then follows the key light's share on the
// land), and every frame the tile frame along the key light, the camera's place in it and the
// eighth of the map the next shadow pass computes.
#include <cstdint>
#include <optional>
#include <string_view>

#include <glm/vec3.hpp>

#include "engine/app.hpp"
#include "renderer/assets.hpp"

namespace client::clouds {

// The map is computed an eighth a frame: a whole map takes this many frames drawn one after another.
inline constexpr std::uint32_t SHADOW_SLICES = 8;

// Resource: the frames counted by the shadow basis, for the slice.
struct ShadowSliceCounter {
    std::uint32_t frames = 0;
};
// Resource: what the flat texel last held.
struct FlatShadowWrite {
    std::optional<renderer::TextureId> image;
    std::uint8_t byte = 0;
};

// Resource: whether the device can lay texture masks on lights; decided once, when the device
// is first known. Without it (or false) neither the lights nor the materials get the map.
struct LightTextureSupport {
    bool usable = false;
};

void create_cloud_shadow_image(engine::World& w);
// Where the one chunk-viewing camera stands; none when there are no or several cameras, since
// the shadow map follows a single view.
std::optional<glm::vec3> sole_camera_position(engine::World& w);
void update_shadow_basis(engine::World& w);
void detect_light_texture_support(engine::World& w);
void fill_flat_cloud_shadow(engine::World& w);
// The map as a tiled mask on the sun and the moon and in the cloud-shadow slot of the block and
// water materials, while masks are usable; otherwise taken off both. Writes only what differs.
void attach_cloud_shadow(engine::World& w);

struct ShadowPlugin {
    std::string_view name() const { return "client::clouds::ShadowPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::clouds
