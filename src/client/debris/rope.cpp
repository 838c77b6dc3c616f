/*
 * Hangs a tube between an anchor block and the drawn position of the body below it. spawn_ropes
 * reacts to newly added shapes and spawns one hidden entity for each hanging ball, all sharing the
 * mesh kept in RopeMesh. update_ropes then runs after it in the same chain, places each rope from
 * its target's current pose, and decides whether it shows, hides or goes. The tube is one unit
 * long, so the transform alone gives a rope its length.
 */
#include "client/debris/rope.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "client/debris/pose.hpp"
#include "client/debris/shapes.hpp"
#include "client/render/material_handles.hpp"
#include "client/render/triangle_mesh.hpp"
#include "engine/commands.hpp"
#include "engine/stages.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::debris {
namespace {

// Cosine beyond which a direction counts as lying along the y axis, where the cross product with
// +y is too short to give a turning axis.
constexpr float PARALLEL_COS = 0.99999976f;
// Block ids from here up are not looked up in the face table; they take layer 0.
constexpr std::uint16_t BLOCK_KINDS = 48;

// A missing mirror or a cell without a known block counts as not solid, so the rope stays hidden
// until the block is known.
bool anchor_solid(const engine::World& world, const game::protocol::BlockPos& a) {
    const auto* mirror = world.get_resource<game::mirror::ClientWorld>();
    if (mirror == nullptr) return false;
    const std::optional<std::uint16_t> id = mirror->block_at({a.x, a.y, a.z});
    return id && voxel_core::block_is_solid(*id);
}

}  // namespace

renderer::MeshData build_rope_mesh(float layer) {
    voxel_core::mesh::MeshBuffers b;
    // Nine columns for eight sides: the last lies on the first but has its own u, so the texture
    // runs round once instead of jumping back across the last side. There are no end caps.
    for (int i = 0; i <= 8; ++i) {
        const float theta = static_cast<float>(i) * 2.0f * std::numbers::pi_v<float> / 8.0f;
        const float c = std::cos(theta), s = std::sin(theta);
        for (const float y : {-0.5f, 0.5f}) {
            b.positions.push_back({ROPE_RADIUS * c, y, ROPE_RADIUS * s});
            b.normals.push_back({c, 0.0f, s});
            b.uvs.push_back({ROPE_RADIUS * theta, y});
            b.uv1.push_back({layer, static_cast<float>(DEBRIS_VERTEX_FLAG)});
        }
    }
    // Column i holds vertex 2i at the bottom and 2i + 1 at the top; side 7 reaches vertex 17, the
    // last of the 18.
    for (std::uint32_t i = 0; i < 8; ++i)
        b.indices.insert(b.indices.end(), {2 * i, 2 * i + 1, 2 * i + 2, 2 * i + 1, 2 * i + 3, 2 * i + 2});
    return render::build_triangle_mesh(b);
}

// For an anchor at (4, 10, 4) and a body at (4.5, 7, 4.5), the top is (4.5, 10, 4.5) and the
// distance 3, so the rope is centred at (4.5, 8.5, 4.5) and stretched by 3 along y. At distance
// zero it keeps the identity rotation, which avoids dividing by zero.
render::Transform rope_transform(const game::protocol::BlockPos& anchor, const glm::vec3& body) {
    const glm::vec3 top(static_cast<float>(anchor.x) + 0.5f, static_cast<float>(anchor.y),
                        static_cast<float>(anchor.z) + 0.5f);
    const glm::vec3 d = body - top;
    const float len = glm::length(d);
    glm::quat rot(1.0f, 0.0f, 0.0f, 0.0f);
    if (len > 0.0f) {
        const glm::vec3 dir = d / len;
        const float c = dir.y;
        // Straight down, both 1 + c and the cross product approach zero and the quaternion below
        // could not be normalised, so a half turn about z stands in for it. Straight up needs no
        // turn at all.
        if (c < -PARALLEL_COS) {
            rot = glm::angleAxis(std::numbers::pi_v<float>, glm::vec3(0.0f, 0.0f, 1.0f));
        } else if (c <= PARALLEL_COS) {
            // The half-angle form of the shortest turn from +y onto dir.
            const glm::vec3 axis = glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), dir);
            rot = glm::normalize(glm::quat(1.0f + c, axis.x, axis.y, axis.z));
        }
    }
    return render::Transform{top + d * 0.5f, rot, glm::vec3(1.0f, len, 1.0f)};
}

void spawn_ropes(engine::World& world) {
    const render::MeshAssets* store = world.get_resource<render::MeshAssets>();
    const render::ChunkMaterial* material = world.get_resource<render::ChunkMaterial>();
    if (store == nullptr || store->assets == nullptr || material == nullptr) return;
    RopeMesh& rope_mesh = world.resource_mut<RopeMesh>();
    engine::Commands commands = world.commands();
    std::vector<engine::Entity> arrived;
    world.query<const DebrisShape>().added<DebrisShape>().each([&](engine::Entity e, const DebrisShape&) { arrived.push_back(e); });
    if (arrived.empty()) return;
    // A ball whose shape was taken back and sent anew in one frame still has the rope of its
    // earlier arrival: that one goes, the new shape's anchor decides.
    world.query<const Rope>().each([&](engine::Entity e, const Rope& rope) {
        if (std::ranges::find(arrived, rope.target) != arrived.end()) commands.despawn(e);
    });
    world.query<const DebrisShape>().added<DebrisShape>().each([&](engine::Entity e, const DebrisShape& shape) {
        if (shape.kind != 2 || !valid_debris_body(shape) || !shape.at) return;
        // The first ball to arrive fixes the texture layer; later ropes reuse this mesh whatever
        // their own palette says.
        if (!rope_mesh.mesh) {
            const float layer = !shape.palette.empty() && shape.palette[0] < BLOCK_KINDS
                                    ? static_cast<float>(voxel_core::mesh::mesh_face_layer(shape.palette[0], 0))
                                    : 0.0f;
            rope_mesh.mesh = store->assets->add_mesh(build_rope_mesh(layer));
        }
        // Spawned hidden with an identity transform, so that it is not drawn at the origin before
        // update_ropes has placed it.
        commands.spawn(Rope{e, *shape.at}, render::MeshDraw{*rope_mesh.mesh, material->handle}, render::Transform{},
                       visuals::Visibility{false});
    });
}

void update_ropes(engine::World& world) {
    engine::Commands commands = world.commands();
    // Read-only query: a rope whose placement holds keeps its components unmarked.
    world.query<const Rope, const render::Transform, const visuals::Visibility>().each(
        [&](engine::Entity e, const Rope& rope, const render::Transform& t, const visuals::Visibility& v) {
            // The rope is an entity of its own and does not go with its body, so it checks for
            // itself that the target still lives and still has a shape.
            if (!world.is_alive(rope.target) || !world.has<DebrisShape>(rope.target)) {
                commands.despawn(e);
                return;
            }
            const std::optional<render::Transform> pose = debris_pose(world, rope.target);
            if (pose && anchor_solid(world, rope.anchor)) {
                const render::Transform placed = rope_transform(rope.anchor, pose->translation);
                if (!(t == placed)) *world.get_mut<render::Transform>(e) = placed;
                if (!v.visible) world.get_mut<visuals::Visibility>(e)->visible = true;
            } else if (v.visible) {
                // Hidden, not despawned: the rope shows again once the pose and a solid anchor are
                // both back.
                world.get_mut<visuals::Visibility>(e)->visible = false;
            }
        });
}

void RopePlugin::build(engine::App& app) const {
    app.init_resource<RopeMesh>();
    app.add_systems(engine::Update, engine::chain(engine::system("client::debris::spawn_ropes", spawn_ropes),
                                                  engine::system("client::debris::update_ropes", update_ropes)));
}

}  // namespace client::debris
