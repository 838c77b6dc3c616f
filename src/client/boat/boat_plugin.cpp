/*
 * Draws a box-shaped hull under the local player and under other players while they ride. The lit
 * renderer's setup leaves HullMaterial in the world, which lets spawn_boat_hull build the mesh and
 * one hidden hull and leave BoatRoot and BoatHullAssets behind. From then on place_boat_hull moves
 * the local hull and switches its visibility, while show_remote_boats hangs further hulls of the
 * same mesh and material under remote players. Each system returns without effect while the
 * resource it depends on is absent, so they may be scheduled before the renderer exists.
 */
#include "client/boat/boat_plugin.hpp"

#include <array>
#include <cmath>
#include <cstring>

#include "client/app/render_hooks.hpp"
#include "client/materials/layer_sources.hpp"
#include "client/order/frame_order.hpp"
#include "client/play/camera.hpp"
#include "client/play/overlays.hpp"
#include "client/render/draw.hpp"
#include "engine/commands.hpp"
#include "engine/conditions.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/remote.hpp"
#include "engine/query.hpp"
#include "platform/asset_root.hpp"
#include "renderer/lit/lit_renderer.hpp"

namespace client::boat {

namespace {

// 12 + 12 + 8 bytes; the attribute offsets and the copies in hull_mesh depend on this layout.
constexpr std::uint32_t HULL_VERTEX_BYTES = 32;  // position, normal, texture coordinate
constexpr std::uint32_t PLANKS_SIZE = 1024;

// Resource: the hull's material, made with the lit renderer.
struct HullMaterial {
    renderer::MaterialId id;
};

// Copies raw bytes with no bounds check, so the vector must already be large enough; hull_mesh
// sizes it before the first call.
void put(std::vector<std::uint8_t>& out, std::size_t at, const void* p, std::size_t n) { std::memcpy(out.data() + at, p, n); }

// The plank picture as a mipmapped sRGB texture; none when it cannot be read.
std::optional<renderer::TextureData> planks_texture() {
    // Two layers of result: an error when loading failed, an empty optional when the picture is
    // missing. Either way the hull is still made, only without its texture.
    auto texels = materials::prepare::load_layer_channel(platform::asset_root(), "planks", "albedo");
    if (!texels || !*texels) {
        engine::log::warn("boat", "no plank picture for the hull: {}", texels ? "blocks/planks/albedo.jpg is missing" : texels.error());
        return std::nullopt;
    }
    renderer::TextureData t;
    // The mip chain runs down to 1 by 1: log2(1024) + 1 = 11 levels, of which only the first is
    // uploaded. The size is fixed here, not read from the picture.
    t.desc = {renderer::TextureKind::Tex2D, renderer::PixelFormat::Srgba8, PLANKS_SIZE, PLANKS_SIZE, 1,
              static_cast<std::uint32_t>(std::log2(PLANKS_SIZE)) + 1};
    t.uploads.push_back({0, 0, std::move(**texels)});
    t.generate_mips = true;
    t.render_only = true;
    return t;
}

}  // namespace

renderer::MeshData hull_mesh() {
    renderer::MeshData m;
    m.layout.stride = HULL_VERTEX_BYTES;
    m.layout.attributes = {{0, renderer::VertexFormat::Float3, 0},
                           {1, renderer::VertexFormat::Float3, 12},
                           {2, renderer::VertexFormat::Float2, 24}};
    const glm::vec3 h = HULL_HALF_EXTENTS;
    // Each face: its normal and the two edges that run counter-clockwise seen from outside.
    struct Face {
        glm::vec3 n, u, v;
    };
    // In each row u cross v equals n, which keeps the winding counter-clockwise from outside;
    // swapping the two edges would turn that face inside out. First row: (0, 0, -1) x (0, 1, 0) =
    // (1, 0, 0).
    const std::array<Face, 6> faces = {{{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
                                        {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
                                        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                                        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
                                        {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}}};
    // 6 faces x 4 corners x 32 bytes = 768. Faces share no corners, since each needs its own
    // normal and texture coordinates.
    m.vertices.assign(faces.size() * 4 * HULL_VERTEX_BYTES, 0);
    std::size_t at = 0;
    for (const Face& f : faces) {
        const std::uint32_t first = static_cast<std::uint32_t>(at / HULL_VERTEX_BYTES);
        for (const glm::vec2 c : {glm::vec2(0, 0), glm::vec2(1, 0), glm::vec2(1, 1), glm::vec2(0, 1)}) {
            // Maps c from 0..1 to -1..1 along both edges, then scales by the half extents. Corner
            // (0, 0) of the first face is (1, -1, 1) * h = (0.5, -0.25, 1.1).
            const glm::vec3 p = (f.n + f.u * (c.x * 2.0f - 1.0f) + f.v * (c.y * 2.0f - 1.0f)) * h;
            put(m.vertices, at, &p[0], 12);
            put(m.vertices, at + 12, &f.n[0], 12);
            const glm::vec2 uv(c.x, 1.0f - c.y);
            put(m.vertices, at + 24, &uv[0], 8);
            at += HULL_VERTEX_BYTES;
        }
        // Two triangles per face sharing the diagonal from corner 0 to 2; the second face, with
        // first = 4, gives 4 5 6 and 4 6 7.
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(first + i);
    }
    return m;
}

HullPose hull_pose(glm::vec3 eye, float yaw) {
    glm::vec3 t = eye;
    // Down from the eye to the feet, then up by the hull's half height, so its underside is level
    // with the feet. An eye at 12 gives a centre at 10.63 and a top at 10.88.
    t.y += -1.62f;
    t.y += 0.25f;
    return {t, glm::quat(std::cos(yaw / 2.0f), 0.0f, std::sin(yaw / 2.0f), 0.0f)};
}

void spawn_boat_hull(engine::World& w) {
    auto* store = w.get_resource_mut<render::MeshAssets>();
    const auto* material = w.get_resource<HullMaterial>();
    // The BoatRoot check repeats the run condition, so a direct call cannot make a second hull
    // either.
    if (!store || !store->assets || !material || w.has_resource<BoatRoot>()) return;
    const renderer::MeshId mesh = store->assets->add_mesh(hull_mesh());
    engine::Commands c = w.commands();
    const engine::Entity root =
        c.spawn(Hull{}, render::MeshDraw{mesh, material->id}, render::Transform{}, visuals::Visibility{false});
    c.insert_resource(BoatRoot{root});
    c.insert_resource(BoatHullAssets{mesh, material->id});
}

// Keeps at most one hull per player: an existing Hull child is shown or hidden and reused, and
// only a riding player without one is put on the boarding list.
void show_remote_boats(engine::World& w) {
    const auto* assets = w.get_resource<BoatHullAssets>();
    if (assets == nullptr) return;
    constexpr std::uint8_t IN_BOAT = 0x08;
    std::vector<engine::Entity> boarding;
    w.query<const game::protocol::PlayerState, const game::mirror::RemoteBuffer>().each(
        [&](engine::Entity e, const game::protocol::PlayerState& s, const game::mirror::RemoteBuffer&) {
            const bool boat = (s.flags & IN_BOAT) != 0;
            for (const engine::Entity c : w.children(e)) {
                if (!w.has<Hull>(c)) continue;
                if (const auto* v = w.get<visuals::Visibility>(c); v != nullptr && v->visible != boat)
                    w.get_mut<visuals::Visibility>(c)->visible = boat;
                // Leaves the callback for this player, so the push below is reached only when no
                // child is a Hull.
                return;
            }
            if (boat) boarding.push_back(e);
        });
    // Spawned after the query has finished, because adding entities and children while it iterates
    // would change what it is walking over.
    for (const engine::Entity e : boarding) {
        const engine::Entity hull = w.spawn(Hull{}, render::MeshDraw{assets->mesh, assets->material},
                                            render::Transform{{0.0f, -0.65f, 0.0f}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f)},
                                            visuals::Visibility{true});
        w.set_parent(hull, e);
    }
}

void place_boat_hull(engine::World& w) {
    const auto* root = w.get_resource<BoatRoot>();
    if (!root || !w.is_alive(root->entity) || !w.has<Hull>(root->entity)) return;
    std::optional<glm::vec3> eye;
    w.each<const visuals::ChunkViewer, const visuals::Transform>(
        [&](engine::Entity e, const visuals::ChunkViewer&, const visuals::Transform& t) {
            // Takes the first viewer that is not itself a hull; further viewers are ignored.
            if (!eye && !w.has<Hull>(e)) eye = t.translation;
        });
    if (!eye) return;
    const auto* predicted = w.get_resource<game::client_net::PredictedPlayer>();
    const bool riding = predicted && predicted->current.in_boat;
    const bool hidden = !w.get<visuals::Visibility>(root->entity)->visible;
    // No predicted state counts as not riding. The pose is left stale here, which does no harm
    // because it is written again in the same call that shows the hull.
    if (!riding) {
        if (!hidden) w.get_mut<visuals::Visibility>(root->entity)->visible = false;
        return;
    }
    if (hidden) w.get_mut<visuals::Visibility>(root->entity)->visible = true;
    // The photo camera flies away from the player: the hull stays under the rider, at the eye the
    // view would have, between the last two fixed steps.
    if (const auto* overlays = w.get_resource<ui::Overlays>();
        overlays != nullptr && play::overlay_holds(*overlays, play::OverlayKind::Photo)) {
        const auto* fixed = w.get_resource<engine::FixedTime>();
        const float f = fixed ? static_cast<float>(fixed->overstep_fraction()) : 1.0f;
        const auto& c = predicted->current.pos;
        const auto& p = predicted->previous.pos;
        // hull_pose expects an eye and subtracts the eye height itself, so the feet are raised to
        // eye level first.
        eye = play::interpolated_feet({p.x, p.y, p.z}, {c.x, c.y, c.z}, f) + glm::vec3(0.0f, play::EYE_HEIGHT_M, 0.0f);
    }
    // The heading comes from the input's yaw, not the camera's rotation; without an input source
    // it is 0.
    const auto* input = w.get_resource<game::client_net::InputSource>();
    const HullPose pose = hull_pose(*eye, input ? input->yaw : 0.0f);
    auto& t = *w.get_mut<visuals::Transform>(root->entity);
    t.translation = pose.translation;
    t.rotation = pose.rotation;
    t.scale = glm::vec3(1.0f);
}

void BoatPlugin::build(engine::App& app) const {
    engine::World* world = &app.world();
    // The callback runs later, when the lit renderer is made, and holds a plain pointer, so the
    // world must still be at this address then.
    app::add_lit_setup(app, [world](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        renderer::lit::LitMaterial m;
        m.perceptual_roughness = 0.8f;
        if (auto planks = planks_texture()) m.base_color_texture = r.assets().add_texture(std::move(*planks));
        world->insert_resource(HullMaterial{lit.add_material(m)});
    });
    // The lit renderer, and with it the hull's material, is made with the first drawn frame: the
    // hull is built in the first update that finds it.
    app.add_systems(engine::Update, engine::system("client::boat::spawn_boat_hull", spawn_boat_hull)
                                        .run_if(engine::resource_exists<HullMaterial>())
                                        .run_if([](engine::World& w) { return !w.has_resource<BoatRoot>(); }));
    app.add_systems(engine::Update, engine::system("client::boat::show_remote_boats", show_remote_boats));
    // Placed after the camera has moved, since the hull is derived from the eye; running earlier
    // would leave it trailing by a frame.
    app.add_systems(engine::PostUpdate, engine::system("client::boat::place_boat_hull", place_boat_hull)
                                            .after_if_present(frame_order::FOLLOW_CAMERA));
}

}  // namespace client::boat
