/*
 * Loads documents and pictures in the background, puts their contents on the GPU once, and spawns
 * their scenes as entities. load only records a path and returns a handle; poll starts the read on
 * the IO pool and collects it on a later call. spawn_scene_instances then takes roots that have no
 * instance yet, has gpu make the shared textures, materials and meshes, and walks the node tree
 * under each root. Skinned draws need a joint buffer and material of their own; such pairs return
 * to a spare list when a draw gives them up, and a later instance reuses them.
 */
#include "renderer/loader/asset_loader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "platform/fd.hpp"
#include "renderer/image/png.hpp"
#include "renderer/animation/player.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/skinning/skinning.hpp"

namespace renderer::loader {

// Splits at the last '#': "a.glb#Scene2" gives "a.glb" and 2, and a label without '#' means scene
// 0.
base::Result<std::pair<std::string, std::uint32_t>> parse_scene_label(std::string_view label) {
    const std::size_t hash = label.rfind('#');
    if (hash == std::string_view::npos) return std::pair{std::string(label), 0u};
    const std::string_view tag = label.substr(hash + 1);
    constexpr std::string_view SCENE = "Scene";
    std::uint32_t n = 0;
    if (!tag.starts_with(SCENE) || tag.size() == SCENE.size())
        return base::fail(base::ErrorKind::InvalidArgument, "not a scene label: " + std::string(label));
    const char* first = tag.data() + SCENE.size();
    const char* last = tag.data() + tag.size();
    const auto [end, ec] = std::from_chars(first, last, n);
    // Overflow sets ec, and trailing characters as in "Scene2x" leave end short of last; both are
    // refused.
    if (ec != std::errc{} || end != last) return base::fail(base::ErrorKind::InvalidArgument, "not a scene label: " + std::string(label));
    return std::pair{std::string(label.substr(0, hash)), n};
}

namespace {

// A picture as a document of one colour image and nothing else, decoded by our PNG reader.
base::Result<std::shared_ptr<Document>> picture_document(std::span<const std::uint8_t> png, std::string name) {
    auto decoded = image::decode_png(png);
    if (!decoded) return std::unexpected(decoded.error());
    auto doc = std::make_shared<Document>();
    ImageData& img = doc->images.emplace_back();
    img.name = std::move(name);
    img.width = decoded->width;
    img.height = decoded->height;
    // Marks the pixels as sRGB, so texture_data picks Srgba8 for them.
    img.srgb = true;
    img.data = std::move(decoded->pixels);
    return doc;
}

}  // namespace

base::Result<std::shared_ptr<Document>> read_document(const std::filesystem::path& file) {
    auto bytes = platform::read_file(file, MAX_DOCUMENT_BYTES);
    if (!bytes) return std::unexpected(bytes.error());
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    // A .png is a picture (the UI's), held as a document of one image.
    if (file.extension() == ".png") return picture_document(data, file.filename().string());
    // The extension test is exact, so every other name, ".PNG" included, is parsed as GLB.
    return parse_glb(data);
}

// The handle is an index into entries_, so entries must keep their places. The same path string
// gives the same handle, and reading waits for the next poll.
DocumentHandle AssetLoader::load(std::string_view path) {
    const std::string key(path);
    if (const auto it = by_path_.find(key); it != by_path_.end()) return {it->second};
    const auto index = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back({});
    entries_.back().path = key;
    by_path_.emplace(key, index);
    return {index};
}

// The scene number is not checked here, because the document may not be read yet;
// spawn_scene_instances checks it.
base::Result<SceneHandle> AssetLoader::load_scene(std::string_view label) {
    auto parsed = parse_scene_label(label);
    if (!parsed) return std::unexpected(parsed.error());
    return SceneHandle{load(parsed->first), parsed->second};
}

// A handle out of range reads as Failed rather than Loading, so nobody waits on it.
LoadState AssetLoader::state(DocumentHandle h) const {
    return h.index < entries_.size() ? entries_[h.index].state : LoadState::Failed;
}

const Document* AssetLoader::document(DocumentHandle h) const {
    return h.index < entries_.size() ? entries_[h.index].document.get() : nullptr;
}

// Whoever changes an image through this must change its version too, or refresh_images will not
// upload it again.
Document* AssetLoader::document_mut(DocumentHandle h) {
    return h.index < entries_.size() ? entries_[h.index].document.get() : nullptr;
}

const std::string* AssetLoader::path(DocumentHandle h) const {
    return h.index < entries_.size() ? &entries_[h.index].path : nullptr;
}

// Each entry takes at least two calls: one starts its task, a later one collects the result.
// Loaded and Failed are final here, so a failed path is not tried again.
void AssetLoader::poll(engine::TaskPool& io) {
    for (Entry& e : entries_) {
        if (e.state != LoadState::Loading) continue;
        if (!e.started) {
            e.started = true;
            // The full path is captured by value, so the task does not depend on entries_, which
            // may grow while it runs.
            e.task = io.spawn([file = root_ / e.path] { return read_document(file); });
            continue;
        }
        auto done = e.task.poll();
        // An empty result means the task is still running; a present one holds either the document
        // or the error.
        if (!done) continue;
        if (*done) {
            e.document = std::move(**done);
            e.state = LoadState::Loaded;
        } else {
            e.state = LoadState::Failed;
            ++failures_;
            engine::log::warn("asset loader", "{}: {}; what shows it stays empty", e.path, done->error().message);
        }
    }
}

// The levels lie one after another in image.data at 4 bytes a pixel, each side halving down to 1.
// An 8×2 image takes 64 bytes, then 16 for 4×1, 8 for 2×1 and 4 for 1×1.
TextureData texture_data(const ImageData& image) {
    TextureData t;
    t.desc = {TextureKind::Tex2D, image.srgb ? PixelFormat::Srgba8 : PixelFormat::Rgba8, image.width, image.height, 1,
              image.levels};
    std::size_t at = 0;
    std::uint32_t w = image.width, h = image.height;
    for (std::uint32_t level = 0; level < image.levels; ++level) {
        const std::size_t n = std::size_t{w} * h * 4;
        // Stops at the first level the data does not hold in full, so no upload reads past the
        // end.
        if (at + n > image.data.size()) break;
        t.uploads.push_back({level, 0, {image.data.begin() + static_cast<std::ptrdiff_t>(at),
                                        image.data.begin() + static_cast<std::ptrdiff_t>(at + n)}});
        at += n;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    return t;
}

// Resolves image indices through gpu.textures, so the textures must be added before this is
// called.
lit::LitMaterial lit_material(const Document& doc, const MaterialData& m, const DocumentGpu& gpu) {
    lit::LitMaterial out;
    out.base_color = m.base_color;
    out.metallic = m.metallic;
    out.perceptual_roughness = m.roughness;
    out.emissive = m.emissive;
    out.alpha_cutoff = m.alpha_cutoff;
    out.alpha = m.alpha == MaterialData::Alpha::Mask ? lit::AlphaMode::Mask
                : m.alpha == MaterialData::Alpha::Blend ? lit::AlphaMode::Blend
                                                        : lit::AlphaMode::Opaque;
    out.cull = m.double_sided ? CullMode::None : CullMode::Back;
    const auto tex = [&](const std::optional<std::uint32_t>& image) -> std::optional<TextureId> {
        // A slot with no image, or an index beyond the textures, leaves the material untextured
        // there.
        if (!image || *image >= gpu.textures.size()) return std::nullopt;
        return gpu.textures[*image];
    };
    out.base_color_texture = tex(m.base_color_image);
    out.metallic_roughness_texture = tex(m.metallic_roughness_image);
    out.normal_texture = tex(m.normal_image);
    out.occlusion_texture = tex(m.occlusion_image);
    out.emissive_texture = tex(m.emissive_image);
    // One sampler for the material: its base colour image's, with levels only where there are levels.
    const ImageData* lead = m.base_color_image && *m.base_color_image < doc.images.size() ? &doc.images[*m.base_color_image] : nullptr;
    if (lead && lead->sampler) out.sampler = *lead->sampler;
    out.sampler.mipmapped = lead != nullptr && lead->levels > 1;
    // Anisotropy is raised unless the image's own sampler asks for nearest filtering; an image
    // without a sampler gets it too.
    if (out.sampler.mipmapped && !(lead->sampler && lead->sampler->min == Filter::Nearest)) out.sampler.max_anisotropy = 16.0f;
    return out;
}

// Makes the document's GPU objects on the first call after loading and returns the same ones
// afterwards. It gives null while the document is not loaded or the renderer cannot take assets
// yet, so callers may simply ask again later.
DocumentGpu* AssetLoader::gpu(DocumentHandle h, const SceneRenderer& r) {
    if (h.index >= entries_.size() || entries_[h.index].state != LoadState::Loaded || r.assets == nullptr || !r.add_material)
        return nullptr;
    Entry& e = entries_[h.index];
    DocumentGpu& g = e.gpu;
    if (g.made) return &g;
    const Document& doc = *e.document;
    // Textures go first because lit_material looks them up. The arrays here run parallel to the
    // document's, so one index serves both.
    for (const ImageData& img : doc.images) {
        g.textures.push_back(r.assets->add_texture(texture_data(img)));
        g.texture_versions.push_back(img.version);
    }
    for (const MaterialData& m : doc.materials) {
        g.lit.push_back(lit_material(doc, m, g));
        g.materials.push_back(r.add_material(g.lit.back()));
    }
    // Stands in for primitives that name no material.
    g.fallback = r.add_material(lit::LitMaterial{});
    for (const MeshDataSet& mesh : doc.meshes) {
        std::vector<MeshId> ids;
        for (const PrimitiveData& p : mesh.primitives) ids.push_back(r.assets->add_mesh(p.mesh));
        g.meshes.push_back(std::move(ids));
    }
    g.made = true;
    return &g;
}

// Finds the description behind a material id. A skinned instance's copy leads back to the document
// material it was made from, whose own skinned flag is not set by the copying. The fallback and
// its skinned copies are in neither list and give null.
const lit::LitMaterial* AssetLoader::lit_of(MaterialId id) const {
    for (const Entry& e : entries_) {
        const DocumentGpu& g = e.gpu;
        for (std::size_t m = 0; m < g.materials.size(); ++m)
            if (g.materials[m] == id) return &g.lit[m];
        for (const auto& [index, copy] : g.instance_materials)
            if (copy == id) return &g.lit[index];
    }
    return nullptr;
}

// Takes back the buffer and material of a removed skinned draw, for Spawner::node to hand out
// again.
void AssetLoader::spare_skin(DocumentHandle h, const SpareSkin& skin) {
    if (h.index >= entries_.size() || !entries_[h.index].gpu.made) return;
    auto& spare = entries_[h.index].gpu.spare_skins;
    // Held once: two live instances must never pose one buffer.
    if (std::none_of(spare.begin(), spare.end(), [&](const SpareSkin& s) { return s.joints == skin.joints; })) spare.push_back(skin);
}

// Uploads again the images whose version has changed and updates the samplers of materials that
// use them. The document must keep the image and material counts it had when gpu made its objects,
// since both sides are indexed in step. If this call is the one that makes them, the versions
// already match and nothing more happens.
void AssetLoader::refresh_images(DocumentHandle h, const SceneRenderer& r) {
    DocumentGpu* g = gpu(h, r);
    if (g == nullptr) return;
    const Document& doc = *entries_[h.index].document;
    std::vector<bool> moved(doc.images.size(), false);
    for (std::size_t i = 0; i < doc.images.size(); ++i) {
        if (g->texture_versions[i] == doc.images[i].version || !g->textures[i]) continue;
        r.assets->set_texture(*g->textures[i], texture_data(doc.images[i]));
        g->texture_versions[i] = doc.images[i].version;
        moved[i] = true;
    }
    for (std::size_t m = 0; m < doc.materials.size(); ++m) {
        const MaterialData& md = doc.materials[m];
        bool uses = false;
        for (const auto& slot : {md.base_color_image, md.metallic_roughness_image, md.normal_image, md.occlusion_image, md.emissive_image})
            if (slot && *slot < moved.size() && moved[*slot]) uses = true;
        if (!uses) continue;
        // Rebuilt before resample runs, which reads the sampler from here; a new level count can
        // switch mipmapping on or off.
        g->lit[m] = lit_material(doc, md, *g);
        // Editing makes the renderer bind the new texture views, with the sampler the levels call for.
        const auto resample = [&](MaterialId id) {
            if (Material* edit = r.assets->edit_material(id))
                for (MaterialTexture& t : edit->textures) t.sampler = g->lit[m].sampler;
        };
        resample(g->materials[m]);
        // Copies waiting in the spare list are still listed here, so they are up to date when
        // reused.
        for (const auto& [index, copy] : g->instance_materials)
            if (index == m) resample(copy);
    }
}

namespace {

// Spawns one scene's node tree, depth first, for a single root. It fills instance.nodes by
// document node index and notes the skinned draws, whose joints can be resolved only once the walk
// is over.
struct Spawner {
    engine::World& w;
    DocumentHandle document;
    const Document& doc;
    DocumentGpu* gpu;
    const SceneRenderer* renderer;
    SceneInstance& instance;
    std::vector<std::uint8_t> seen;

    void node(std::uint32_t index, engine::Entity parent) {
        // A node is spawned once, under the first parent that reaches it; this also ends the
        // recursion if the children form a cycle.
        if (index >= doc.nodes.size() || seen[index]) return;
        seen[index] = 1;
        const NodeData& n = doc.nodes[index];
        const engine::Entity e = w.spawn(n.transform, hierarchy::Visibility{true});
        if (!n.name.empty()) w.insert(e, hierarchy::Name{n.name});
        w.set_parent(e, parent);
        instance.nodes[index] = e;
        // Without GPU objects the hierarchy is still spawned, but with no draws.
        if (n.mesh && gpu != nullptr) {
            const MeshDataSet& mesh = doc.meshes[*n.mesh];
            for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
                const PrimitiveData& prim = mesh.primitives[p];
                // One entity per primitive, since each may have its own material; as a child it
                // follows the node's transform.
                const engine::Entity draw = w.spawn(hierarchy::Transform{}, hierarchy::Visibility{true});
                w.set_parent(draw, e);
                MaterialId material = prim.material ? gpu->materials[*prim.material] : gpu->fallback;
                if (prim.skinned && n.skin) {
                    // An instance poses its own joints: its own buffer and material, a gone
                    // instance's pair when one waits.
                    SpareSkin pair{prim.material, {}, {}};
                    // A spare fits only if its copy came from the same material; two primitives
                    // without a material match as well.
                    const auto spare = std::find_if(gpu->spare_skins.begin(), gpu->spare_skins.end(),
                                                    [&](const SpareSkin& s) { return s.material == prim.material; });
                    if (spare != gpu->spare_skins.end()) {
                        pair = *spare;
                        // Removed from the list so that no other live instance can take the same
                        // buffer.
                        gpu->spare_skins.erase(spare);
                    } else {
                        pair.joints = renderer->assets->add_storage(skinning::JOINT_BUFFER_BYTES);
                        lit::LitMaterial lm = prim.material ? gpu->lit[*prim.material] : lit::LitMaterial{};
                        // Set on a local copy, so the shared material still serves unskinned
                        // primitives.
                        lm.skinned = true;
                        pair.copy = renderer->add_material(lm);
                        if (Material* edit = renderer->assets->edit_material(pair.copy))
                            edit->shared_storage.push_back({skinning::joint_buffer_point(), pair.joints});
                        // Registered so that refresh_images and lit_of can find the copy; a reused
                        // pair is already listed.
                        if (prim.material) gpu->instance_materials.emplace_back(*prim.material, pair.copy);
                    }
                    material = pair.copy;
                    // The joint list starts empty, because a joint's node may come later in the
                    // walk.
                    w.insert(draw, skinning::SkinnedMesh{{}, doc.skins[*n.skin].inverse_binds, pair.joints, {}});
                    // Carries the pair, so that removing this component can return it to the
                    // document's spares.
                    w.insert(draw, InstanceSkin{document, pair});
                    skinned.push_back({draw, *n.skin});
                }
                w.insert(draw, hierarchy::MeshDraw{gpu->meshes[*n.mesh][p], material});
            }
        }
        for (const std::uint32_t c : n.children) node(c, e);
    }

    // Each skinned draw with the index of its skin, read after the walk to fill in the joints.
    std::vector<std::pair<engine::Entity, std::uint32_t>> skinned;
};

}  // namespace

// Gives each root a SceneInstance once its document has loaded or failed. That component takes the
// root out of the query, so a root is handled once; roots still loading are looked at again on the
// next run.
void spawn_scene_instances(engine::World& w) {
    AssetLoader* loader = w.get_resource_mut<AssetLoader>();
    if (loader == nullptr) return;
    // Collected first, because spawning and inserting would change the world while the query is
    // iterating it.
    std::vector<std::pair<engine::Entity, SceneHandle>> waiting;
    w.query<const SceneRoot>().without<SceneInstance>().each(
        [&](engine::Entity e, const SceneRoot& r) { waiting.emplace_back(e, r.scene); });
    const SceneRenderer* renderer = w.get_resource<SceneRenderer>();
    for (const auto& [root, scene] : waiting) {
        const LoadState state = loader->state(scene.document);
        if (state == LoadState::Loading) continue;
        const Document* doc = loader->document(scene.document);
        if (state == LoadState::Failed || doc == nullptr) {
            // The empty instance marks the root as done, which keeps a failed document from being
            // looked up every run.
            w.insert(root, SceneInstance{});
            continue;
        }
        if (scene.scene >= doc->scenes.size()) {
            engine::log::warn("asset loader", "{} has no scene {}; the instance stays empty", *loader->path(scene.document),
                              scene.scene);
            w.insert(root, SceneInstance{});
            continue;
        }
        DocumentGpu* gpu = renderer ? loader->gpu(scene.document, *renderer) : nullptr;
        SceneInstance instance;
        instance.spawned = true;
        // Nodes that this scene does not reach keep the none entity.
        instance.nodes.assign(doc->nodes.size(), engine::Entity::none());
        Spawner s{w, scene.document, *doc, gpu, renderer, instance, std::vector<std::uint8_t>(doc->nodes.size(), 0), {}};
        for (const std::uint32_t r : doc->scenes[scene.scene].roots) s.node(r, root);
        for (const auto& [draw, skin] : s.skinned) {
            auto* m = w.get_mut<skinning::SkinnedMesh>(draw);
            // Pushed in the skin's own order, which keeps each joint in step with its inverse bind
            // matrix.
            for (const std::uint32_t j : doc->skins[skin].joints) m->joints.push_back(instance.nodes[j]);
        }
        // The animation player sits on the scene's first root node; every node is a target of it.
        if (!doc->animations.empty() && !doc->scenes[scene.scene].roots.empty()) {
            const engine::Entity player = instance.nodes[doc->scenes[scene.scene].roots.front()];
            w.insert(player, animation::AnimationPlayer{});
            w.insert(player, animation::AnimationTransitions{});
            for (std::uint32_t i = 0; i < instance.nodes.size(); ++i)
                if (instance.nodes[i] != engine::Entity::none()) w.insert(instance.nodes[i], animation::AnimationTarget{player, i});
        }
        // Moved only now, since the spawner and the loops above use instance.nodes. The trigger
        // comes after, so whoever handles it finds the instance on the root.
        w.insert(root, std::move(instance));
        w.trigger(SceneInstanceReady{}, root);
    }
}

void AssetLoaderPlugin::build(engine::App& app) const {
    app.insert_resource(AssetLoader(root));
    // When a draw loses its InstanceSkin, its joint buffer and material copy go back to the
    // document's spares.
    app.world().on_remove<InstanceSkin>([](engine::World& w, engine::Entity e) {
        auto* loader = w.get_resource_mut<AssetLoader>();
        const auto* skin = w.get<InstanceSkin>(e);
        if (loader != nullptr && skin != nullptr) loader->spare_skin(skin->document, skin->skin);
    });
    // Each plugin this one relies on is added only if the app does not have it yet.
    if (!app.is_added(hierarchy::HierarchyPlugin{}.name())) app.add_plugin(hierarchy::HierarchyPlugin{});
    if (!app.is_added(animation::AnimationPlugin{}.name())) app.add_plugin(animation::AnimationPlugin{});
    if (!app.is_added(skinning::SkinningPlugin{}.name())) app.add_plugin(skinning::SkinningPlugin{});
    // Chained so that polling comes first: a document that finishes loading can be spawned in the
    // same PreUpdate.
    app.add_systems(engine::PreUpdate,
                    engine::chain(engine::system("renderer::loader::poll_loads",
                                                 [](engine::World& w) {
                                                     auto* loader = w.get_resource_mut<AssetLoader>();
                                                     auto* pools = w.get_resource_mut<engine::TaskPools>();
                                                     if (loader && pools) loader->poll(pools->io);
                                                 }),
                                  engine::system(std::string(SPAWN_SCENES), spawn_scene_instances)));
}

}  // namespace renderer::loader
