#pragma once
// The terrain's faint blue glow while the support view is on: the block
// instance of the chunk material takes a fixed emissive colour, unexposed, and
// gets back exactly what it held when the view closes.
#include <glm/glm.hpp>

#include "engine/world.hpp"
#include "renderer/assets.hpp"

namespace client::support_draw {

// 0.7 × the linear value of sRGB (58, 134, 255), alpha 0.
inline constexpr glm::vec4 TERRAIN_TINT{0.029618f, 0.166878f, 0.7f, 0.0f};

class TintTerrainForSupportView {
public:
    void operator()(engine::World& w);
    // One frame against a material store: on is the support view's state not being off.
    void apply(bool on, renderer::RenderAssets& assets, renderer::MaterialId block);

private:
    bool applied_ = false;
    glm::vec4 saved_emissive_{0.0f};
    float saved_weight_ = 0.0f;
};

}  // namespace client::support_draw
