/*
 * Carries the support view's mesh from the HUD's overlay entity into the renderer's mesh store and
 * has it drawn with a material of its own. The material is registered when the lit renderer is set
 * up, and until then nothing is uploaded. After that, upload_support_overlay compares the version
 * on each overlay entity with the one recorded in UploadedOverlays, and adds, replaces or removes
 * the stored mesh to match. That record ties an entity to its mesh id, so it has to change
 * together with the store. The plugin also schedules the terrain tint, which shares no data with
 * the upload.
 */
#include "client/support_draw/support_overlay.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/app/render_hooks.hpp"
#include "client/hud/support_view.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/draw.hpp"
#include "client/support_draw/terrain_tint.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/commands.hpp"
#include "engine/stages.hpp"
#include "renderer/lit/lit_renderer.hpp"

namespace client::support_draw {

namespace {

using hud::support_view::SupportMesh;
using hud::support_view::SupportOverlay;

// Resource: the overlay's material, made once with the lit renderer.
struct OverlayMaterial {
    renderer::MaterialId id;
};

// Resource: the meshes the store holds for overlay entities, and the version each shows.
struct UploadedOverlays {
    // An entry exists only while the entity has a mesh in the store; an overlay without faces has
    // none.
    struct Entry {
        engine::Entity entity;
        renderer::MeshId mesh;
        // The overlay version last uploaded. While it equals the component's version the mesh
        // isn't rebuilt, so a new mesh is noticed only if its version changes.
        std::uint64_t version = 0;
    };
    std::vector<Entry> entries;
};

// A quad is four vertices in a row, and its first three corners give the normal. Corners (0,0,0),
// (1,0,0), (1,1,0) give (0,0,1), so the order of corners decides the side it points to. The three
// must not lie on one line, or there is no length to normalise.
glm::vec3 face_normal(const SupportMesh& m, std::size_t quad) {
    const glm::vec3 a = m.positions[quad * 4], b = m.positions[quad * 4 + 1], c = m.positions[quad * 4 + 2];
    return glm::normalize(glm::cross(b - a, c - a));
}

// Copies into space that is already there: out must hold at least at + n bytes, as nothing is
// grown here.
void put(std::vector<std::uint8_t>& out, std::size_t at, const void* p, std::size_t n) { std::memcpy(out.data() + at, p, n); }

void upload_support_overlay(engine::World& w) {
    auto& uploaded = w.resource_mut<UploadedOverlays>();
    auto* store = w.get_resource_mut<render::MeshAssets>();
    const auto* material = w.get_resource<OverlayMaterial>();
    // A despawned overlay gives its mesh back.
    std::erase_if(uploaded.entries, [&](const UploadedOverlays::Entry& e) {
        if (w.is_alive(e.entity) && w.has<SupportOverlay>(e.entity)) return false;
        if (store && store->assets) store->assets->remove_mesh(e.mesh);
        return true;
    });
    // Despawned overlays are handled before this return. Leaving here records no version, so a
    // waiting overlay is tried again on the next frame.
    if (!store || !store->assets || !material) return;
    engine::Commands commands = w.commands();
    // Components are changed through commands, not directly, because the world's entities are
    // being walked at this point.
    w.each<const SupportOverlay>([&](engine::Entity e, const SupportOverlay& overlay) {
        auto it = std::find_if(uploaded.entries.begin(), uploaded.entries.end(),
                               [&](const UploadedOverlays::Entry& u) { return u.entity == e; });
        if (it != uploaded.entries.end() && it->version == overlay.version) return;
        if (!overlay.mesh || overlay.mesh->indices.empty()) {
            // Nothing to show: the entity keeps no draw until a mesh has faces.
            if (it != uploaded.entries.end()) {
                store->assets->remove_mesh(it->mesh);
                // Erasing makes the iterator invalid, so nothing below may use it. With the entry
                // gone, a later mesh with faces takes the path of a first upload.
                uploaded.entries.erase(it);
            }
            commands.entity(e).remove<render::MeshDraw>();
            return;
        }
        renderer::MeshData data = overlay_mesh_data(*overlay.mesh);
        if (it == uploaded.entries.end()) {
            const renderer::MeshId id = store->assets->add_mesh(std::move(data));
            uploaded.entries.push_back({e, id, overlay.version});
            commands.entity(e).insert(render::MeshDraw{id, material->id});
            // Set on a first upload only; a replaced mesh keeps the marker the entity already has.
            commands.entity(e).insert(render::NoShadow{});
            return;
        }
        // The vertex data has been moved away by the time a replacement is refused, so it is built
        // again for the new mesh. The draw inserted below then carries whichever id the entry ends
        // up with.
        if (!store->assets->set_mesh(it->mesh, std::move(data))) {
            it->mesh = store->assets->add_mesh(overlay_mesh_data(*overlay.mesh));
        }
        it->version = overlay.version;
        commands.entity(e).insert(render::MeshDraw{it->mesh, material->id});
    });
}

}  // namespace

// Packs each vertex into 48 bytes: position at 0, normal at 12, texture coordinate at 24, colour
// at 32. Every four vertices share one face normal, so vertices 4 to 7 use that of quad 1.
// Positions must come in fours, with a colour for each.
renderer::MeshData overlay_mesh_data(const SupportMesh& m) {
    renderer::MeshData out;
    out.layout.stride = OVERLAY_VERTEX_BYTES;
    out.layout.attributes = {{0, renderer::VertexFormat::Float3, 0},
                             {1, renderer::VertexFormat::Float3, 12},
                             {2, renderer::VertexFormat::Float2, 24},
                             {3, renderer::VertexFormat::Float4, 32}};
    // The buffer gets its full size here because put only overwrites. The zero fill also serves as
    // the texture coordinate, which the loop doesn't write.
    out.vertices.assign(m.positions.size() * OVERLAY_VERTEX_BYTES, 0);
    for (std::size_t v = 0; v < m.positions.size(); ++v) {
        const std::size_t at = v * OVERLAY_VERTEX_BYTES;
        const glm::vec3 n = face_normal(m, v / 4);
        put(out.vertices, at, &m.positions[v][0], 12);
        put(out.vertices, at + 12, &n[0], 12);
        put(out.vertices, at + 32, &m.colours[v][0], 16);
    }
    out.indices = m.indices;
    out.render_only = true;
    return out;
}

// Being unlit, the overlay shows the same colours in sun and in shade. A ramp colour of 0.3 comes
// out as 0.6, while a base alpha of 1 leaves the ramp's transparency as it is.
renderer::lit::LitMaterial overlay_material() {
    renderer::lit::LitMaterial m;
    // Each face shows twice its ramp colour, at the ramp's alpha.
    m.base_color = glm::vec4(2.0f, 2.0f, 2.0f, 1.0f);
    m.unlit = true;
    m.vertex_color = true;
    m.alpha = renderer::lit::AlphaMode::Blend;
    m.cull = renderer::CullMode::Back;
    m.cast_shadows = false;
    m.receive_shadows = false;
    return m;
}

void SupportOverlayPlugin::build(engine::App& app) const {
    app.insert_resource(UploadedOverlays{});
    // The setup callback keeps this pointer and uses it when the lit renderer is there, so the
    // world must still exist by then.
    engine::World* world = &app.world();
    app::add_lit_setup(app, [world](renderer::Renderer&, renderer::lit::LitRenderer& lit) {
        world->insert_resource(OverlayMaterial{lit.add_material(overlay_material())});
    });
    // PostUpdate comes after Update, so a mesh handed to the entity during Update is uploaded in
    // the same frame.
    app.add_systems(engine::PostUpdate, engine::system("client::support_draw::upload_support_overlay", upload_support_overlay));
    // The terrain tint keeps its place in the HUD's support chain, between the dimming and the
    // legend, where the HUD is there; a scene of the overlay alone runs it unordered.
    app.add_systems(engine::Update,
                    engine::system("client::support_draw::tint_terrain_for_support_view", TintTerrainForSupportView{})
                        .in_set(ui::UI_SET)
                        .after_if_present(frame_order::DIM_FOR_SUPPORT_VIEW)
                        .before_if_present(frame_order::UPDATE_SUPPORT_LEGEND));
}

}  // namespace client::support_draw
