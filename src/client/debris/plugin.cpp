/*
 * Takes each debris shape from arrival to a drawn mesh and out again. A valid shape enters bodies
 * and the queue, moves to in_flight while a task builds its mesh, and then gets a visual entity
 * that follows its pose. When the shape goes, the visual passes to retiring and stays drawn until
 * the chunk meshing reports its id done or time runs out. The DebrisRender resource carries this
 * state between the systems, which is why they run in a set order, and DebrisIds keeps an id while
 * a body or a retiring visual uses it.
 */
#include "client/debris/plugin.hpp"

#include <algorithm>

#include "client/debris/pose.hpp"
#include "client/debris/rope.hpp"
#include "client/debris/shapes.hpp"
#include "client/play/stats.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_systems.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "engine/commands.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"

namespace client::debris {
namespace {

using render::Transform;

std::chrono::nanoseconds real_now(const engine::World& world) { return world.resource<engine::RealTime>().elapsed; }

// Removes vector element k by moving the last one into its place.
template <typename T>
void swap_remove(std::vector<T>& v, std::size_t k) {
    // The check avoids moving the last element onto itself. Order is not kept, and a loop must
    // look at slot k again because it now holds another element.
    if (k + 1 != v.size()) v[k] = std::move(v.back());
    v.pop_back();
}

void despawn_visual(engine::World& world, engine::Entity visual) {
    if (!world.is_alive(visual)) return;
    render::retire_mesh_entity(world, visual);
}

}  // namespace

// The caller must first take its own record out of bodies or retiring, or the id would still count
// as used. The search covers both lists because a body that left and came back can have an old
// visual retiring under the same id.
void release_debris_id(const DebrisRender& render, engine::World& world, std::uint32_t id) {
    const bool used = std::ranges::any_of(render.bodies, [&](const auto& kv) { return kv.second.id == id; }) ||
                      std::ranges::any_of(render.retiring, [&](const RetiringVisual& r) { return r.id == id; });
    if (!used) world.resource_mut<render::DebrisIds>().ids.erase(id);
}

void track_debris_bodies(engine::World& world) {
    DebrisRender& r = world.resource_mut<DebrisRender>();
    const std::chrono::nanoseconds now = real_now(world);
    // A shape taken back and sent anew in one frame (the body left the view and came back) is a
    // removal too: its drawing retires and its earlier queue slot and meshing are dropped, so the
    // new arrival below is the body's only drawing.
    for (const engine::Entity e : world.removed<DebrisShape>()) {
        // A rejected shape never got an entry, so its removal needs no work.
        const auto it = r.bodies.find(e);
        if (it == r.bodies.end()) continue;
        // Copied, because the erase below destroys the entry while its visual and id are still
        // needed.
        const DebrisEntry entry = it->second;
        r.bodies.erase(it);
        std::erase(r.queue, e);
        std::erase_if(r.in_flight, [&](const DebrisMeshTask& t) { return t.body == e; });
        if (entry.visual) {
            r.retiring.push_back({*entry.visual, entry.id, now});
            r.moved = true;
        } else {
            release_debris_id(r, world, entry.id);
        }
    }
    const auto summarise = [&] {
        // Individual warnings also set rejected_logged_at, so the first summary waits a full
        // interval after the last of them.
        if (r.rejected_unlogged == 0 || now - r.rejected_logged_at < REJECT_SUMMARY_EVERY) return;
        engine::log::warn("client::debris", "debris: {} more invalid shapes not drawn ({} in all)", r.rejected_unlogged,
                          r.rejected);
        r.rejected_unlogged = 0;
        r.rejected_logged_at = now;
    };
    world.query<const DebrisShape>().added<DebrisShape>().each([&](engine::Entity e, const DebrisShape& shape) {
        if (!valid_debris_body(shape)) {
            ++r.rejected;
            if (r.rejected <= REJECTS_LOGGED_EACH) {
                engine::log::warn("client::debris", "debris {}: invalid shape [{}, {}, {}] not drawn", shape.id, shape.sx,
                                  shape.sy, shape.sz);
                r.rejected_logged_at = now;
            } else {
                ++r.rejected_unlogged;
                summarise();
            }
            return;
        }
        r.bodies[e] = DebrisEntry{shape.id, std::nullopt};
        r.queue.push_back(e);
        // Registered in the frame the shape arrives, ahead of that frame's TAKE_CHUNK_EVENTS step.
        world.resource_mut<render::DebrisIds>().ids.insert(shape.id);
    });
    // A summary still owed goes out within a second even when no more shapes come.
    summarise();
}

void mesh_and_spawn_debris(engine::World& world) {
    DebrisRender& r = world.resource_mut<DebrisRender>();
    const render::MeshAssets* store = world.get_resource<render::MeshAssets>();
    const render::ChunkMaterial* material = world.get_resource<render::ChunkMaterial>();
    // Nothing can be shown before the renderer's store and the block material exist.
    if (store == nullptr || store->assets == nullptr || material == nullptr) return;
    engine::Commands commands = world.commands();
    for (std::size_t k = 0; k < r.in_flight.size();) {
        // Two levels of optional: an empty outer one means the task is still running, an empty
        // inner one means the shape gave no mesh.
        std::optional<std::optional<renderer::MeshData>> done = r.in_flight[k].task.poll();
        if (!done) {
            ++k;
            continue;
        }
        const engine::Entity body = r.in_flight[k].body;
        swap_remove(r.in_flight, k);
        const auto it = r.bodies.find(body);
        // A body without a mesh keeps its entry but has left both queue and in_flight, so it is
        // not tried again.
        if (it == r.bodies.end() || !*done) continue;
        // Without a pose yet the visual starts at the default transform, and pose_debris_visuals
        // moves it once there is one.
        const Transform placed = debris_pose(world, body).value_or(Transform{});
        const renderer::MeshId mesh = store->assets->add_mesh(std::move(**done));
        it->second.visual = commands.spawn(DebrisVisual{it->second.id}, render::MeshDraw{mesh, material->handle}, placed);
        r.moved = true;
    }
    engine::TaskPool& pool = world.resource_mut<engine::TaskPools>().async_compute;
    // Bodies beyond the task limit wait in the queue in order of arrival. One that has lost its
    // shape or died is dropped here without using up a task.
    while (r.in_flight.size() < MAX_DEBRIS_TASKS && !r.queue.empty()) {
        const engine::Entity body = r.queue.front();
        r.queue.pop_front();
        const DebrisShape* shape = world.is_alive(body) ? world.get<DebrisShape>(body) : nullptr;
        if (shape == nullptr) continue;
        // The task owns a copy of the shape, so the component may change or vanish while the mesh
        // is being built.
        r.in_flight.push_back({body, pool.spawn([copy = *shape] { return mesh_debris_shape(copy); })});
    }
}

// Entries whose mesh is not ready, or that have no pose, are passed over and looked at again next
// frame.
void pose_debris_visuals(engine::World& world) {
    DebrisRender& r = world.resource_mut<DebrisRender>();
    bool changed = false;
    for (const auto& [body, entry] : r.bodies) {
        const std::optional<Transform> pose = debris_pose(world, body);
        if (!entry.visual || !pose || !world.is_alive(*entry.visual)) continue;
        const Transform* now = world.get<Transform>(*entry.visual);
        // A resting body keeps its transform untouched, so the renderer sees no change.
        if (now != nullptr && *now == *pose) continue;
        *world.get_mut<Transform>(*entry.visual) = *pose;
        changed = true;
    }
    if (changed) r.moved = true;
}

void retire_debris_visuals(engine::World& world) {
    DebrisRender& r = world.resource_mut<DebrisRender>();
    const std::chrono::nanoseconds now = real_now(world);
    const render::ChunkMeshing& meshing = world.resource<render::ChunkMeshing>();
    for (std::size_t k = 0; k < r.retiring.size();) {
        // Copied, since swap_remove overwrites slot k before the id is released.
        const RetiringVisual rec = r.retiring[k];
        // Reaches back RETIRE_AFTER before the removal but not below 0: if that were 2 s, a
        // removal at 10 s would give 8 s, and one at 1 s would give 0.
        const std::chrono::nanoseconds cutoff = std::max(rec.removed_at - std::chrono::nanoseconds(RETIRE_AFTER),
                                                         std::chrono::nanoseconds{0});
        const bool landed = meshing.debris_remesh_done(rec.id, cutoff);
        // The visual goes as soon as the remesh is done, or at the latest once RETIRE_AFTER has
        // passed, so a remesh that never comes cannot keep it forever.
        if (!landed && now - rec.removed_at < RETIRE_AFTER) {
            ++k;
            continue;
        }
        despawn_visual(world, rec.visual);
        swap_remove(r.retiring, k);
        r.moved = true;
        release_debris_id(r, world, rec.id);
    }
}

// Counts consecutive frames in which no debris moved and no work was waiting. After a move in one
// frame, two quiet frames bring the counter to 2, and any new arrival or retirement sets it back
// to 0.
void count_still_frames(engine::World& world) {
    DebrisRender& r = world.resource_mut<DebrisRender>();
    // The statistics text's debris figures, where the game shows them.
    if (auto* drawn = world.get_resource<play::DrawnCounts>()) {
        // Five bodies, three of them with visuals, plus one retiring visual give 5 bodies and 4
        // meshes.
        const std::size_t meshes = r.retiring.size() + static_cast<std::size_t>(std::ranges::count_if(
                                                           r.bodies, [](const auto& kv) { return kv.second.visual.has_value(); }));
        // Mutable access is taken only when a figure differs, so an unchanged frame leaves the
        // resource alone.
        if (drawn->debris_bodies != r.bodies.size() || drawn->debris_meshes != meshes) {
            auto& counts = world.resource_mut<play::DrawnCounts>();
            counts.debris_bodies = r.bodies.size();
            counts.debris_meshes = meshes;
        }
    }
    if (r.moved || !r.queue.empty() || !r.in_flight.empty() || !r.retiring.empty()) {
        r.still_frames = 0;
    } else {
        ++r.still_frames;
    }
    // Cleared last, after the tracking, spawning, posing and retiring steps have had their chance
    // to set it. Clearing it earlier in the chain would hide their changes from the count.
    r.moved = false;
}

void DebrisPlugin::build(engine::App& app) const {
    app.insert_resource(DebrisRender{});
    // Kept if it is already there, since inserting a new one would lose the ids it holds.
    if (!app.world().has_resource<render::DebrisIds>()) app.insert_resource(render::DebrisIds{});
    app.add_plugin(RopePlugin{});
    using engine::system;
    app.add_systems(engine::Update, system(TRACK_DEBRIS_BODIES, track_debris_bodies).before(render::TAKE_CHUNK_EVENTS));
    // The chain lets a freshly meshed body be posed in the same pass and puts the still-frame
    // count after everything that can set moved.
    app.add_systems(engine::Update,
                    engine::chain(system(MESH_AND_SPAWN_DEBRIS, mesh_and_spawn_debris),
                                  system("client::debris::pose_debris_visuals", pose_debris_visuals),
                                  system("client::debris::retire_debris_visuals", retire_debris_visuals),
                                  system("client::debris::count_still_frames", count_still_frames))
                        .after(render::MESH_DIRTY_CHUNKS));
}

}  // namespace client::debris
