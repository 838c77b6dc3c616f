/*
 * Swaps the chunk material's emissive colour and exposure weight for set values while the support
 * view is on, and writes the held ones back when it goes off. The system passes the view's state
 * to apply every frame, and apply edits the material only when that state differs from applied_.
 * The held values live in the system object, so one object has to see both the opening and the
 * closing.
 */
#include "client/support_draw/terrain_tint.hpp"

#include <cstring>

#include "client/hud/support_view.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"

namespace client::support_draw {

namespace {

namespace block = render::chunk_block;

// Gives a zero value if the uniforms end before the whole of T; write_at likewise leaves a too
// short block untouched.
template <typename T>
T read_at(const renderer::Material& m, std::size_t offset) {
    T v{};
    if (m.uniforms.size() >= offset + sizeof(T)) std::memcpy(&v, m.uniforms.data() + offset, sizeof(T));
    return v;
}

template <typename T>
void write_at(renderer::Material& m, std::size_t offset, const T& v) {
    if (m.uniforms.size() >= offset + sizeof(T)) std::memcpy(m.uniforms.data() + offset, &v, sizeof(T));
}

}  // namespace

void TintTerrainForSupportView::apply(bool on, renderer::RenderAssets& assets, renderer::MaterialId id) {
    if (on == applied_) return;
    const renderer::Material* held = assets.material(id);
    // Not prepared yet: the next frame tries again.
    if (held == nullptr) return;
    // Asked for only once a change is due, so frames without one don't touch the material.
    renderer::Material* m = assets.edit_material(id);
    if (applied_) {
        write_at(*m, block::EMISSIVE, saved_emissive_);
        write_at(*m, block::EMISSIVE_EXPOSURE_WEIGHT, saved_weight_);
        applied_ = false;
        return;
    }
    // Both values are read before either is overwritten, or the tint itself would be restored
    // later.
    saved_emissive_ = read_at<glm::vec4>(*m, block::EMISSIVE);
    saved_weight_ = read_at<float>(*m, block::EMISSIVE_EXPOSURE_WEIGHT);
    write_at(*m, block::EMISSIVE, TERRAIN_TINT);
    write_at(*m, block::EMISSIVE_EXPOSURE_WEIGHT, 0.0f);
    applied_ = true;
}

void TintTerrainForSupportView::operator()(engine::World& w) {
    const auto& view = w.resource<hud::support_view::SupportView>();
    const auto* handle = w.get_resource<render::ChunkMaterial>();
    auto* stores = w.get_resource_mut<render::MeshAssets>();
    if (!handle || !stores || !stores->assets) return;
    apply(view.state != hud::support_view::ViewState::Off, *stores->assets, handle->handle);
}

}  // namespace client::support_draw
