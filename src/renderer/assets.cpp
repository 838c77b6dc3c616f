/*
 * Looks assets up by handle and changes them in place; an unknown handle changes nothing and gives
 * false or null. Replacing or editing a value raises its version, which marks the GPU copy as
 * stale, while freeing CPU bytes leaves the version alone.
 */
#include "renderer/assets.hpp"

namespace renderer {

bool RenderAssets::set_mesh(MeshId id, MeshData data) {
    auto* m = meshes_.get(id);
    if (m == nullptr) return false;
    m->value = std::move(data);
    ++m->version;
    ++events_.mesh_modified;
    return true;
}

bool RenderAssets::set_texture(TextureId id, TextureData data) {
    auto* t = textures_.get(id);
    if (t == nullptr || t->value.external.valid()) return false;
    t->value = std::move(data);
    ++t->version;
    ++events_.texture_events;
    return true;
}

// Layout and facing runs stay readable afterwards.
void RenderAssets::release_mesh_data(MeshId id) {
    auto* m = meshes_.get(id);
    if (m == nullptr || !m->value.render_only) return;
    // Swapped with empty lists: `= {}` would only clear them and keep the room.
    std::vector<std::uint8_t>().swap(m->value.vertices);
    std::vector<std::uint32_t>().swap(m->value.indices);
    std::vector<std::uint16_t>().swap(m->value.short_indices);
}

void RenderAssets::release_texture_data(TextureId id) {
    auto* t = textures_.get(id);
    if (t == nullptr || !t->value.render_only) return;
    std::vector<TextureUpload>().swap(t->value.uploads);
}

const Material* RenderAssets::material(MaterialId id) const {
    const auto* m = materials_.get(id);
    return m == nullptr ? nullptr : &m->value;
}

bool RenderAssets::write_storage(StorageId id, std::size_t offset, std::vector<std::uint8_t> bytes) {
    const std::size_t* size = storages_.get(id);
    // Testing offset first keeps the unsigned subtraction from wrapping: with size 16, offset 12
    // takes up to 4 bytes, offset 16 only an empty write, and 17 fails.
    if (size == nullptr || offset > *size || bytes.size() > *size - offset) return false;
    storage_writes_.push_back({id, offset, std::move(bytes)});
    return true;
}

Material* RenderAssets::edit_material(MaterialId id) {
    auto* m = materials_.get(id);
    if (m == nullptr) return nullptr;
    // Counts as a change even if the caller writes nothing; material() reads without that.
    ++m->version;
    return &m->value;
}

}  // namespace renderer
