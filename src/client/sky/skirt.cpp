/*
 * Builds the ground ring as a mesh and keeps its material in step with the block material. Startup
 * spawns the ring on the block material itself; sync_skirt_material then swaps in an altered copy
 * in PostUpdate and refreshes it whenever the source's version differs. A change of the granted
 * radius replaces the mesh under its old id, so the entity's draw stays as it is. Without a mesh
 * store the three systems change nothing.
 */
#include "client/sky/skirt.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "client/order/frame_order.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/render/triangle_mesh.hpp"
#include "client/visuals/scene.hpp"
#include "engine/conditions.hpp"
#include "engine/fatal.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "game/mirror/session.hpp"

namespace client::sky {

// A view radius of 12 gives 9.75 * 32 = 312 m. At 2 the value would be negative and becomes 0,
// which makes the mesh a full disk.
float skirt_inner_radius(std::int32_t view_radius) {
    return std::max((static_cast<float>(view_radius) - 2.25f) * 32.0f, 0.0f);
}

// Makes two vertices and two triangles for each of the 128 segments: 256 vertices and 768 indices.
// With an inner radius of 0 the inner vertices all fall on the centre and the second triangle of
// each segment has no area.
renderer::MeshData skirt_annulus_mesh(float inner_m) {
    const float inner = inner_m > 0.0f ? inner_m : 0.0f;
    voxel_core::mesh::MeshBuffers b;
    constexpr double TAU = 6.283185307179586;
    // Built in the ring's own plane (x, y), mapped there, then turned by -90 degrees about X:
    // (x, y, 0) becomes (x, 0, -y) and the plane's normal +Z becomes +Y.
    for (std::uint32_t i = 0; i < SKIRT_SEGMENTS; ++i) {
        const double a = TAU * static_cast<double>(i) / SKIRT_SEGMENTS;
        const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
        // Inner before outer: the index loop counts on vertex 2i being the inner one and 2i + 1
        // the outer one.
        for (const float r : {inner, SKIRT_OUTER_M}) {
            const float x = r * c, y = r * s;
            b.positions.push_back({x, 0.0f, -y});
            b.normals.push_back({0.0f, 1.0f, 0.0f});
            // 64000 is twice the outer radius, so the rim runs from 0 to 1: x = 32000 gives u = 1
            // and x = -32000 gives u = 0.
            b.uvs.push_back({0.5f + x / 64000.0f, 0.5f - y / 64000.0f});
            b.uv1.push_back({SKIRT_UV1_X, SKIRT_UV1_Y});
        }
    }
    for (std::uint32_t i = 0; i < SKIRT_SEGMENTS; ++i) {
        // The last segment, 127, joins back to 0 and closes the ring without doubled vertices.
        const std::uint32_t j = (i + 1) % SKIRT_SEGMENTS;
        const std::uint32_t in0 = 2 * i, out0 = 2 * i + 1, in1 = 2 * j, out1 = 2 * j + 1;
        // Counter-clockwise in the ring's plane, so counter-clockwise seen from above after the turn.
        b.indices.insert(b.indices.end(), {in0, out0, out1, in0, out1, in1});
    }
    return render::build_triangle_mesh(b);
}

// The second value is 32000 * cos(pi / 128), the distance to the middle of a rim edge, which lies
// closer than its corners. It is written out as a number, so it has to be worked out again if
// SKIRT_OUTER_M or SKIRT_SEGMENTS changes, and the edge's drop with it. A fog distance of 300
// gives 1324 as the first value.
glm::vec4 skirt_bounds(float fog_distance) { return {fog_distance + 1024.0f, 31990.361f, 192.0f, 321.81863f}; }

namespace {

class SpawnSkirt {
public:
    explicit SpawnSkirt(std::uint32_t radius) : radius_(radius) {}
    void operator()(engine::World& w) const {
        auto* stores = w.get_resource_mut<render::MeshAssets>();
        if (stores == nullptr || stores->assets == nullptr) return;  // nothing draws without a renderer
        const auto* material = w.get_resource<render::ChunkMaterial>();
        if (material == nullptr) {
            engine::log::warn("startup", "horizon skirt: no block material; the ring is not drawn");
            return;
        }
        const renderer::MeshId mesh = stores->assets->add_mesh(skirt_annulus_mesh(skirt_inner_radius(static_cast<std::int32_t>(radius_))));
        // The ring borrows the shared block material here and has no SkirtMaterial yet, which is
        // how sync_skirt_material knows it still needs a copy.
        w.spawn(HorizonSkirt{}, render::MeshDraw{mesh, material->handle}, visuals::Transform{}, render::NoShadow{});
    }

private:
    std::uint32_t radius_;
};

void rebuild_skirt_mesh(engine::World& w) {
    // From here on the granted radius decides the size; the plugin's view_radius only shaped the
    // first mesh.
    const std::uint8_t r = w.resource<game::mirror::GrantedRadius>().value;
    auto* stores = w.get_resource_mut<render::MeshAssets>();
    if (stores == nullptr || stores->assets == nullptr) return;
    w.query<const render::MeshDraw>().with<HorizonSkirt>().each([&](const render::MeshDraw& draw) {
        if (!stores->assets->set_mesh(draw.mesh, skirt_annulus_mesh(skirt_inner_radius(r)))) engine::fatal("the skirt's mesh is live");
    });
}

// The ring takes its own copy of the block material the first time it finds one, and a fresh
// copy whenever the block material changed since.
void sync_skirt_material(engine::World& w) {
    const auto* handle = w.get_resource<render::ChunkMaterial>();
    auto* stores = w.get_resource_mut<render::MeshAssets>();
    if (!handle || !stores || !stores->assets) return;
    renderer::RenderAssets& assets = *stores->assets;
    const auto* source = assets.material_entry(handle->handle);
    if (source == nullptr) return;
    const std::uint64_t version = source->version;
    std::vector<std::pair<engine::Entity, render::MeshDraw*>> fresh;
    w.query<render::MeshDraw>().with<HorizonSkirt>().each([&](engine::Entity e, render::MeshDraw& draw) {
        const SkirtMaterial* own = w.get<SkirtMaterial>(e);
        // A ring is up to date only if it has its own copy and that copy came from this version.
        if (own != nullptr && own->source_version == version) return;
        fresh.emplace_back(e, &draw);
    });
    if (fresh.empty()) return;
    // Stays zero when the block is too short to hold the fog vector; the first bound is then 1024.
    float fog[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (source->value.uniforms.size() >= render::chunk_block::FOG + 16)
        std::memcpy(fog, source->value.uniforms.data() + render::chunk_block::FOG, 16);
    const glm::vec4 bounds = skirt_bounds(fog[1]);
    renderer::Material copy = source->value;  // the store may move once materials are added below
    copy.pipeline = render::SKIRT_PIPELINE;
    // The bounds follow directly after the block's own bytes, where the skirt pipeline's shader
    // expects them. The resize cuts off anything longer and fills a shorter block with zeros.
    copy.uniforms.resize(render::chunk_block::SIZE + 16, 0);
    std::memcpy(copy.uniforms.data() + render::chunk_block::SIZE, &bounds[0], 16);
    const auto* state = w.get_resource<render::ChunkMaterialState>();
    SkirtSettings& settings = w.resource_mut<SkirtSettings>();
    for (auto& [e, draw] : fresh) {
        settings.bounds = bounds;
        settings.fog_distance = fog[1];
        settings.sky = state ? state->block.sky : std::nullopt;
        SkirtMaterial* own = w.get_mut<SkirtMaterial>(e);
        // The first time, the copy becomes a new material and the draw is pointed at it. Later
        // refreshes overwrite that material in place, so its id and the draw stay the same and no
        // materials pile up.
        if (own == nullptr) {
            const renderer::MaterialId id = assets.add_material(copy);
            draw->material = id;
            w.insert(e, SkirtMaterial{id, version});
            continue;
        }
        renderer::Material* live = assets.edit_material(own->handle);
        if (live == nullptr) engine::fatal("live skirt material");
        *live = copy;
        // Recorded after the copy is in place, so the ring is passed over until the block material
        // changes again.
        own->source_version = version;
    }
}

}  // namespace

void SkirtPlugin::build(engine::App& app) const {
    if (!app.world().has_resource<SkirtSettings>()) app.insert_resource(SkirtSettings{});
    app.add_systems(engine::PostUpdate, engine::system("client::sky::sync_skirt_material", sync_skirt_material));
    // SpawnSkirt looks for the block material once and does not try again, so it must run after
    // whatever inserts it.
    app.add_systems(engine::Startup, engine::system("client::sky::spawn_skirt", SpawnSkirt{view_radius})
                                         .after_if_present(frame_order::SETUP_VISUALS));
    // Rebuilding is tied to a change of the resource, which spares remaking the ring every frame.
    app.add_systems(engine::Update, engine::system("client::sky::rebuild_skirt_mesh", rebuild_skirt_mesh)
                                        .run_if(engine::resource_changed<game::mirror::GrantedRadius>()));
}

}  // namespace client::sky
