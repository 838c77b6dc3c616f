#include "renderer/assets.hpp"

namespace renderer {

bool RenderAssets::set_mesh(MeshId id, MeshData data) {
    auto* m = meshes_.get(id);
    if (m == nullptr) return false;
    m->value = std::move(data);
    ++m->version;
    return true;
}

const Material* RenderAssets::material(MaterialId id) const {
    const auto* m = materials_.get(id);
    return m == nullptr ? nullptr : &m->value;
}

Material* RenderAssets::edit_material(MaterialId id) {
    auto* m = materials_.get(id);
    if (m == nullptr) return nullptr;
    ++m->version;
    return &m->value;
}

}  // namespace renderer
