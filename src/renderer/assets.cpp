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

bool RenderAssets::write_storage(StorageId id, std::size_t offset, std::vector<std::uint8_t> bytes) {
    const std::size_t* size = storages_.get(id);
    if (size == nullptr || offset > *size || bytes.size() > *size - offset) return false;
    storage_writes_.push_back({id, offset, std::move(bytes)});
    return true;
}

Material* RenderAssets::edit_material(MaterialId id) {
    auto* m = materials_.get(id);
    if (m == nullptr) return nullptr;
    ++m->version;
    return &m->value;
}

}  // namespace renderer
