#pragma once
// The app's meshes, textures and materials as CPU data with a version each;
// prepare uploads what changed since the GPU copy was made.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "renderer/resources.hpp"

namespace renderer {

struct MeshIdTag {};
struct MaterialIdTag {};
struct TextureIdTag {};
struct StorageIdTag {};
using MeshId = Handle<MeshIdTag>;
using MaterialId = Handle<MaterialIdTag>;
using TextureId = Handle<TextureIdTag>;
using StorageId = Handle<StorageIdTag>;

// A run of a mesh's indices whose triangles all face one way along an axis, from planes that lie
// within [low, high] on it (mesh space). Back faces are culled, so an eye behind every one of
// those planes sees none of them and the run need not be drawn.
struct FacingRange {
    IndexRange indices;
    std::uint8_t axis = 0;  // 0 x, 1 y, 2 z
    bool positive = true;   // the faces' normal points along +axis
    float low = 0.0f;
    float high = 0.0f;
};

struct MeshData {
    VertexLayout layout;
    std::vector<std::uint8_t> vertices;
    std::vector<std::uint32_t> indices;  // empty: draw the vertices in order
    // 16-bit indices, used in place of indices when these are not empty.
    std::vector<std::uint16_t> short_indices;
    // The CPU copy is freed once the GPU holds the mesh; nothing reads it back.
    bool render_only = false;
    // Ascending, apart: the runs that a camera's colour and prepass draws leave out while it
    // stands behind them; indices outside every run are always drawn.
    std::vector<FacingRange> facing;
};

struct TextureData {
    TextureDesc desc;
    std::vector<TextureUpload> uploads;
    bool generate_mips = false;
    // The uploads are freed once the GPU holds the texture.
    bool render_only = false;
    // A texture another part of the renderer made and owns (an environment cube the lit
    // renderer draws, say): materials bind it as it is; it is never uploaded or freed here.
    TextureHandle external;
};

// Transmissive items draw between the opaque and the transparent ones, once the lit renderer
// copied the opaque colour: their shaders may read that copy (UNIT_OPAQUE_COPY), never the
// colour they draw into.
enum class Phase : std::uint8_t { Opaque, Transparent, Transmissive };

struct MaterialTexture {
    std::uint32_t unit = 0;
    TextureId texture;
    SamplerDesc sampler;
};

struct MaterialStorage {
    std::uint32_t binding = 0;
    std::vector<std::uint8_t> bytes;
};

// A storage-buffer asset bound by a material at a binding; several
// materials may share one.
struct SharedStorage {
    std::uint32_t binding = 0;
    StorageId storage;
};

// Bytes written into part of a storage-buffer asset.
struct StorageWrite {
    StorageId storage;
    std::size_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// A material draws with one pipeline of the cache and binds its uniform block
// at MATERIAL_BINDING, its storage buffers and textures at their own numbers.
struct Material {
    std::string pipeline;
    Phase phase = Phase::Opaque;
    std::vector<std::uint8_t> uniforms;
    std::vector<MaterialStorage> storage;
    std::vector<MaterialTexture> textures;
    std::vector<SharedStorage> shared_storage;
};

// Fixed uniform block bindings shared by every shader (common/blocks.glsl).
inline constexpr std::uint32_t VIEW_BINDING = 0;
inline constexpr std::uint32_t FRAME_BINDING = 1;
inline constexpr std::uint32_t OBJECT_BINDING = 2;
inline constexpr std::uint32_t MATERIAL_BINDING = 3;

template <typename T>
struct Versioned {
    T value;
    std::uint64_t version = 1;
};

// How many meshes and textures were added, replaced and removed since the start: readers that
// want the events of a frame keep the last totals they saw.
struct AssetEventTotals {
    std::uint64_t mesh_added = 0;
    std::uint64_t mesh_modified = 0;
    std::uint64_t mesh_removed = 0;
    std::uint64_t texture_events = 0;
};

class RenderAssets {
public:
    MeshId add_mesh(MeshData data) {
        ++events_.mesh_added;
        return meshes_.insert({std::move(data)});
    }
    // Replaces the data; the GPU copy is remade at the next prepare.
    bool set_mesh(MeshId id, MeshData data);
    // The GPU copy is freed at the next prepare.
    void remove_mesh(MeshId id) {
        if (!meshes_.remove(id)) return;
        removed_meshes_.push_back(id);
        ++events_.mesh_removed;
    }
    // Removes the mesh as remove_mesh does and hands back its CPU copy (empty once released), so
    // its producer can build the next mesh into the same room.
    MeshData take_mesh(MeshId id) {
        MeshData data;
        if (auto* m = meshes_.get(id)) data = std::move(m->value);
        remove_mesh(id);
        return data;
    }
    std::vector<MeshId> take_removed_meshes() { return std::exchange(removed_meshes_, {}); }
    // Frees the CPU copy of a render-only mesh once it was uploaded; its version stays.
    void release_mesh_data(MeshId id);
    void release_texture_data(TextureId id);

    TextureId add_texture(TextureData data) {
        ++events_.texture_events;
        return textures_.insert({std::move(data)});
    }
    // Replaces the data; the GPU copy is remade when next asked for, and materials that bind it
    // see the new one once they are edited.
    bool set_texture(TextureId id, TextureData data);
    // For external textures only: the renderer keeps no copy of them to free.
    void remove_texture(TextureId id) {
        if (textures_.remove(id)) ++events_.texture_events;
    }
    // An uploaded texture's GPU copy is freed at the next prepare.
    void drop_texture(TextureId id) {
        if (!textures_.remove(id)) return;
        removed_textures_.push_back(id);
        ++events_.texture_events;
    }
    std::vector<TextureId> take_removed_textures() { return std::exchange(removed_textures_, {}); }

    MaterialId add_material(Material m) { return materials_.insert({std::move(m)}); }
    const Material* material(MaterialId id) const;
    // Write-on-change: every edit bumps the version, so prepare re-uploads it.
    Material* edit_material(MaterialId id);

    // A storage buffer of size bytes, all zero; its size never changes.
    StorageId add_storage(std::size_t size) { return storages_.insert(size); }
    const std::size_t* storage_size(StorageId id) const { return storages_.get(id); }
    // Queues a write; prepare applies the queued writes in the order they were made,
    // before the frame draws. False when the bytes fall outside the buffer.
    bool write_storage(StorageId id, std::size_t offset, std::vector<std::uint8_t> bytes);
    std::vector<StorageWrite> take_storage_writes() { return std::exchange(storage_writes_, {}); }

    const AssetEventTotals& event_totals() const { return events_; }

    const Versioned<MeshData>* mesh(MeshId id) const { return meshes_.get(id); }
    const Versioned<TextureData>* texture(TextureId id) const { return textures_.get(id); }
    const Versioned<Material>* material_entry(MaterialId id) const { return materials_.get(id); }

private:
    SlotMap<MeshIdTag, Versioned<MeshData>> meshes_;
    SlotMap<TextureIdTag, Versioned<TextureData>> textures_;
    SlotMap<MaterialIdTag, Versioned<Material>> materials_;
    SlotMap<StorageIdTag, std::size_t> storages_;
    std::vector<StorageWrite> storage_writes_;
    std::vector<MeshId> removed_meshes_;
    std::vector<TextureId> removed_textures_;
    AssetEventTotals events_;
};

}  // namespace renderer
