#pragma once
// The asset loader: glTF documents read on the I/O pool, one per path, with
// their load state; scenes named by index ("path#Scene0"); and the scenes'
// instances under an entity with a SceneRoot, spawned once the document is in,
// announced with SceneInstanceReady on that entity.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "engine/app.hpp"
#include "engine/tasks.hpp"
#include "renderer/lit/material.hpp"
#include "renderer/loader/gltf.hpp"

namespace renderer::loader {

enum class LoadState : std::uint8_t { Loading, Loaded, Failed };

struct DocumentHandle {
    std::uint32_t index = 0xFFFFFFFFu;
    bool valid() const { return index != 0xFFFFFFFFu; }
    friend bool operator==(const DocumentHandle&, const DocumentHandle&) = default;
};

struct SceneHandle {
    DocumentHandle document;
    std::uint32_t scene = 0;
    friend bool operator==(const SceneHandle&, const SceneHandle&) = default;
};

// "path#SceneN" into the path and N; a label without "#Scene" names scene 0.
base::Result<std::pair<std::string, std::uint32_t>> parse_scene_label(std::string_view label);

// What the loader makes GPU assets with; without it instances get their nodes but draw nothing.
struct SceneRenderer {
    RenderAssets* assets = nullptr;
    std::function<MaterialId(const lit::LitMaterial&)> add_material;
};

// A skinned instance's own joint buffer and the material copy that binds it. The store frees
// neither, so the pair of a despawned instance waits for the next instance of its material.
struct SpareSkin {
    std::optional<std::uint32_t> material;  // the document's material; none for the fallback
    MaterialId copy;
    StorageId joints;
};

// The GPU side of a loaded document, made when its first instance is spawned.
struct DocumentGpu {
    bool made = false;
    std::vector<std::optional<TextureId>> textures;     // by image
    std::vector<std::uint64_t> texture_versions;         // the image version each holds
    std::vector<lit::LitMaterial> lit;                   // by material
    std::vector<MaterialId> materials;                   // by material, unskinned
    std::vector<std::vector<MeshId>> meshes;             // by mesh, by primitive
    MaterialId fallback;                                 // for primitives without a material
    // The skinned instances' own copies: (material index, copy).
    std::vector<std::pair<std::uint32_t, MaterialId>> instance_materials;
    std::vector<SpareSkin> spare_skins;  // of despawned instances, for the next ones
};

class AssetLoader {
public:
    explicit AssetLoader(std::filesystem::path root) : root_(std::move(root)) {}

    // Asks for the document at `path` (relative to the root); a path asked for before gives its handle.
    DocumentHandle load(std::string_view path);
    base::Result<SceneHandle> load_scene(std::string_view label);
    SceneHandle load_scene(std::string_view path, std::uint32_t scene) { return {load(path), scene}; }

    LoadState state(DocumentHandle h) const;
    const Document* document(DocumentHandle h) const;
    // For edits in place (mip chains); bump the image's version after one.
    Document* document_mut(DocumentHandle h);
    const std::string* path(DocumentHandle h) const;
    const std::filesystem::path& root() const { return root_; }

    // Starts the loads asked for on `io` and takes in those that finished; never waits.
    void poll(engine::TaskPool& io);
    // Each failure is logged once, here.
    std::size_t failures() const { return failures_; }

    // The document's GPU assets, made on first use; null until the document is loaded.
    DocumentGpu* gpu(DocumentHandle h, const SceneRenderer& renderer);
    // The lit material a document's material (or a skinned copy of it) was made from.
    const lit::LitMaterial* lit_of(MaterialId id) const;
    // Uploads again the images whose version moved, and edits the materials that sample them.
    void refresh_images(DocumentHandle h, const SceneRenderer& renderer);
    // Keeps a despawned skinned instance's pair for the next instance of the document.
    void spare_skin(DocumentHandle h, const SpareSkin& skin);

private:
    struct Entry {
        std::string path;
        LoadState state = LoadState::Loading;
        bool started = false;
        engine::Task<base::Result<std::shared_ptr<Document>>> task;
        std::shared_ptr<Document> document;
        DocumentGpu gpu;
    };
    std::filesystem::path root_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::uint32_t> by_path_;
    std::size_t failures_ = 0;
};

// The largest file a load reads.
inline constexpr std::size_t MAX_DOCUMENT_BYTES = std::size_t{256} << 20;

// Reads and parses one file (what a load runs on the I/O pool).
base::Result<std::shared_ptr<Document>> read_document(const std::filesystem::path& file);

// The GPU texture data of an image: its levels, sRGB when it is a colour image.
TextureData texture_data(const ImageData& image);
// The lit material of a document's material, its textures those of `gpu`.
lit::LitMaterial lit_material(const Document& doc, const MaterialData& m, const DocumentGpu& gpu);

// On a skinned instance's draw entity: the pair it holds, handed back when it goes.
struct InstanceSkin {
    DocumentHandle document;
    SpareSkin skin;
};

// On an entity: instantiate this scene below it.
struct SceneRoot {
    SceneHandle scene;
};

// Put on the SceneRoot entity once its scene was instantiated (or its document failed).
struct SceneInstance {
    bool spawned = false;
    std::vector<engine::Entity> nodes;  // by document node; none for nodes outside the scene
};

// Triggered on the SceneRoot entity when its instance is in place.
struct SceneInstanceReady {};

// Spawns the instance of every SceneRoot whose document is loaded.
void spawn_scene_instances(engine::World& w);

inline constexpr std::string_view SPAWN_SCENES = "renderer::loader::spawn_scene_instances";

// Inserts the loader (rooted at `root`), polls it and spawns scene instances in PreUpdate, and
// adds the hierarchy, animation and skinning plugins when missing.
struct AssetLoaderPlugin {
    std::filesystem::path root;
    std::string_view name() const { return "renderer::loader::AssetLoaderPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace renderer::loader
