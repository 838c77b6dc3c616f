/*
 * Keeps one entity per mirrored object and draws the tool's outlines. draw_world_objects compares
 * the mirror with DrawnObjects by id, then despawns, updates or spawns roots; the record saved
 * with each root is what the next run compares against. Model scenes come from a cache in
 * ObjectModels, which the placement preview also uses. ObjectsPlugin::build creates the shared
 * resources and orders the systems so that outlines, ghost and HUD run after update_object_tool
 * and see that frame's candidate.
 */
#include "client/objects/objects.hpp"

#include <cmath>
#include <vector>

#include "client/hud/object_tool.hpp"
#include "client/models/models.hpp"
#include "client/objects/card.hpp"
#include "client/objects/object_tool.hpp"
#include "client/objects/preview.hpp"
#include "client/render/gizmos.hpp"
#include "client/ui/upkeep.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "client/shell/flow_types.hpp"
#include "engine/conditions.hpp"
#include "engine/state.hpp"
#include "game/objects/object_kinds.hpp"
#include "game/objects/world_objects.hpp"

namespace client::objects {

using renderer::hierarchy::Transform;

namespace {

// Resource: draw_world_objects has drawn the mirror at least once.
struct ObjectsDrawnOnce {};

// The variant fills the low 8 bits, so pairs cannot collide: kind 3, variant 1 gives 3 * 256 + 1 =
// 769.
std::uint64_t key(std::uint16_t kind, std::uint8_t variant) { return (std::uint64_t{kind} << 8) | variant; }

// Only kind 3 changes its scene with its state; for other kinds a state change leaves the model
// alone.
bool open_door(const game::objects::ObjectInstance& r) { return r.kind == 3 && r.state != 0; }

// Outline colours, sRGB.
constexpr glm::vec4 CANDIDATE_FREE{0.2f, 0.95f, 0.7f, 1.0f};
// Used whenever the tool carries a hint, whatever the reason.
constexpr glm::vec4 CANDIDATE_BLOCKED{1.0f, 0.25f, 0.18f, 1.0f};
// Also the colour of the small markers over open objects.
constexpr glm::vec4 AIMED_OPEN{0.1f, 0.95f, 0.95f, 1.0f};
constexpr glm::vec4 AIMED_SHUT{0.95f, 0.95f, 0.85f, 1.0f};
// Outlines stand just off the faces they trace, so the faces do not hide them.
constexpr float OUTLINE_MARGIN = 0.008f;
constexpr float OPEN_MARKER_EDGE = 0.12f;

}  // namespace

// Turning the model about its corner swings it out of its cells, so the translation adds an offset
// that brings the lowest corner back to cell. An unknown kind is treated as 1 by 1.
Transform object_transform(std::uint16_t kind, game::objects::Cell cell, std::uint8_t rotation) {
    const auto kinds = game::objects::object_kinds();
    const std::int32_t sx = kind < kinds.size() ? kinds[kind].size[0] : 1;
    const std::int32_t sz = kind < kinds.size() ? kinds[kind].size[2] : 1;
    // Keeps the turn within 0 to 3, so a rotation of 5 acts as 1.
    const std::uint8_t r = rotation & 3;
    const float yaw = static_cast<float>(r) * -1.5707964f;
    std::int32_t dx = 0, dz = 0;
    // At r = 1 the yaw is -90 degrees and a point (x, z) goes to (-z, x). The model then spans -sz
    // to 0 in x and 0 to sx in z, so adding sz to x is enough. The other cases follow the same
    // way.
    switch (r) {
        case 1: dx = sz; break;
        case 2: dx = sx; dz = sz; break;
        case 3: dz = sx; break;
        default: break;
    }
    Transform t;
    t.translation = {static_cast<float>(cell[0] + dx), static_cast<float>(cell[1]), static_cast<float>(cell[2] + dz)};
    // glm's constructor takes w first; this is a turn about y, built from half the angle.
    t.rotation = glm::quat(std::cos(yaw / 2.0f), 0.0f, std::sin(yaw / 2.0f), 0.0f);
    return t;
}

// Loads each missing scene of the kind once and returns the handle for the wanted state. For a
// kind outside the table nothing is loaded, and the lookup stores and returns a default handle.
renderer::loader::SceneHandle object_model_handle(ObjectModels& models, renderer::loader::AssetLoader& loader, std::uint16_t kind, bool open) {
    const auto kinds = game::objects::object_kinds();
    // A kind with open boxes has both variants requested together, so the open scene is already
    // asked for before a door first opens.
    const bool has_open = kind < kinds.size() && !kinds[kind].solid_open.empty();
    for (std::uint8_t v = 0; v <= (has_open ? 1 : 0); ++v)
        if (!models.scenes.contains(key(kind, v)) && kind < kinds.size())
            models.scenes[key(kind, v)] = loader.load_scene(kinds[kind].model, v);
    return models.scenes[key(kind, kind == 3 && open ? 1 : 0)];
}

void draw_world_objects(engine::World& w) {
    const auto* objects = w.get_resource<game::objects::WorldObjects>();
    auto* loader = w.get_resource_mut<renderer::loader::AssetLoader>();
    if (objects == nullptr || loader == nullptr) return;
    // The first run has to draw even if the mirror is not flagged as changed; after that,
    // unchanged frames cost nothing.
    if (w.has_resource<ObjectsDrawnOnce>() && !w.resource_changed<game::objects::WorldObjects>()) return;
    // Set only after both resources were found, so a frame without a loader does not use up the
    // first draw.
    if (!w.has_resource<ObjectsDrawnOnce>()) w.insert_resource(ObjectsDrawnOnce{});
    auto& models = w.resource_mut<ObjectModels>();
    auto& drawn = w.resource_mut<DrawnObjects>();
    // Ids are collected first because erasing from the map while iterating over it would
    // invalidate the iterator.
    std::vector<std::uint64_t> gone;
    for (const auto& [id, d] : drawn.by_id)
        if (!objects->by_id.contains(id)) gone.push_back(id);
    for (const std::uint64_t id : gone) {
        w.despawn(drawn.by_id[id].entity);
        drawn.by_id.erase(id);
    }
    const auto kinds = game::objects::object_kinds();
    for (const auto& [id, r] : objects->by_id) {
        // An unknown kind has no table entry for a name or model, so it gets no entity.
        if (r.kind >= kinds.size()) continue;
        const renderer::loader::SceneHandle scene = object_model_handle(models, *loader, r.kind, r.state != 0);
        if (auto it = drawn.by_id.find(id); it != drawn.by_id.end()) {
            DrawnObject& d = it->second;
            // Compares the saved record with the new one, so the scene is swapped only when a door
            // opens or closes. The children are copied before the loop because despawning them
            // changes the list being walked.
            if (open_door(d.record) != open_door(r)) {
                // The old scene's nodes go; the new one is instanced under the same root.
                for (const engine::Entity c : std::vector<engine::Entity>(w.children(d.entity).begin(), w.children(d.entity).end())) w.despawn(c);
                w.remove<renderer::loader::SceneInstance>(d.entity);
                w.insert(d.entity, renderer::loader::SceneRoot{scene});
            }
            if (d.record.anchor != r.anchor || d.record.rotation != r.rotation)
                *w.get_mut<Transform>(d.entity) = object_transform(r.kind, r.anchor, r.rotation);
            // Must come after the comparisons above, which need the previous record.
            d.record = r;
            continue;
        }
        const engine::Entity e = w.spawn(renderer::hierarchy::Name{std::string(kinds[r.kind].name)}, ObjectModel{id}, renderer::loader::SceneRoot{scene},
                                         object_transform(r.kind, r.anchor, r.rotation), renderer::hierarchy::Visibility{true});
        // Remembers the entity and record, so the next run updates this object instead of spawning
        // it again.
        drawn.by_id.emplace(id, DrawnObject{e, r});
    }
}

void draw_object_gizmos(engine::World& w) {
    auto* gizmos = w.get_resource_mut<renderer::gizmos::Gizmos>();
    const auto* tool = w.get_resource<hud::ObjectTool>();
    if (gizmos == nullptr || tool == nullptr || !object_input_allowed(w)) return;
    const auto outline = [&](const game::objects::ObjectBox& b, glm::vec4 srgb) {
        const glm::vec3 lo(b.min[0], b.min[1], b.min[2]), hi(b.max[0], b.max[1], b.max[2]);
        // The margin is added to the full size, so each face moves out by half of it, 0.004.
        gizmos->cuboid((lo + hi) * 0.5f, hi - lo + OUTLINE_MARGIN, srgb);
    };
    const auto outline_all = [&](const game::objects::ObjectInstance& o, glm::vec4 srgb) {
        for (const game::objects::ObjectBox& b : game::objects::object_solid_boxes(o)) outline(game::objects::object_rotate_box(o, b), srgb);
    };
    if (tool->holding && tool->candidate) {
        const auto& c = *tool->candidate;
        // A temporary instance with id 0 lets the candidate go through the same box code as a
        // placed object.
        const game::objects::ObjectInstance o{0, c.kind, {c.x, c.y, c.z}, c.rotation, c.open};
        outline_all(o, tool->blocked ? CANDIDATE_BLOCKED : CANDIDATE_FREE);
    }
    const auto* objects = w.get_resource<game::objects::WorldObjects>();
    // The candidate outline above does not need the mirror, so this check waits until here.
    if (objects == nullptr) return;
    if (tool->aimed) {
        // The aimed id is looked up again, and nothing is drawn if the mirror no longer holds it.
        if (auto it = objects->by_id.find(*tool->aimed); it != objects->by_id.end())
            outline_all(it->second, it->second.state != 0 ? AIMED_OPEN : AIMED_SHUT);
    }
    for (const auto& [id, o] : objects->by_id) {
        // Markers go only to kinds 0 to 2 with a non-zero state.
        if (o.kind > 2 || o.state == 0) continue;
        const game::objects::ObjectBox b = game::objects::object_world_box(o);
        // The cube's centre is 0.1 above the box and its half edge is 0.06: over a top at y = 2 it
        // spans 2.04 to 2.16.
        const glm::vec3 at((b.min[0] + b.max[0]) * 0.5f, b.max[1] + 0.1f, (b.min[2] + b.max[2]) * 0.5f);
        gizmos->cuboid(at, glm::vec3(OPEN_MARKER_EDGE), AIMED_OPEN);
    }
}

// Run on leaving play, so no held object, aim or feedback text carries over into the next session.
void reset_object_tool(engine::World& w) { w.insert_resource(hud::ObjectTool{}); }

void ObjectsPlugin::build(engine::App& app) const {
    engine::World& w = app.world();
    // Resources that already exist are kept, so state inserted before this plugin is not reset.
    if (!w.has_resource<hud::ObjectTool>()) app.insert_resource(hud::ObjectTool{});
    if (!w.has_resource<game::objects::WorldObjects>()) app.insert_resource(game::objects::WorldObjects{});
    app.init_resource<ObjectModels>();
    app.init_resource<DrawnObjects>();
    app.init_resource<PreviewMaterials>();
    // Another plugin may have added these already; the check prevents a second registration.
    if (!app.is_added(models::ModelsPlugin{}.name())) app.add_plugin(models::ModelsPlugin{});
    if (!app.is_added(render::GizmosPlugin{}.name())) app.add_plugin(render::GizmosPlugin{});
    app.add_systems(engine::on_exit(shell::Screen::Playing), engine::system("client::objects::reset_object_tool", reset_object_tool));
    // Has no state condition, so the mirror is followed outside the playing screen too.
    app.add_systems(engine::Update, engine::system("client::objects::draw_world_objects", draw_world_objects));
    // Between the hotbar's follow-up of the held item and the use of other items, which leaves
    // the clicks to the tool while it holds or aims at an object.
    app.add_systems(engine::Update, engine::system("client::objects::update_object_tool", update_object_tool)
                                        .after_if_present("client::hud::sync_object_tool")
                                        .before_if_present("client::hud::use_held_item")
                                        .run_if(engine::in_state(shell::Screen::Playing)));
    app.add_systems(engine::Update, engine::system("client::objects::sync_placement_preview", sync_placement_preview)
                                        .after("client::objects::update_object_tool")
                                        .after_if_present(ui::UI_SET));
    app.add_systems(engine::Update, engine::system("client::objects::draw_object_gizmos", draw_object_gizmos)
                                        .after("client::objects::update_object_tool")
                                        .after_if_present(ui::UI_SET));
    app.add_systems(engine::Update, engine::system("client::objects::update_object_hud", update_object_hud)
                                        .after("client::objects::update_object_tool")
                                        .after_if_present(ui::UI_SET)
                                        .run_if(engine::resource_exists<engine::State<shell::Screen>>()));
    // Runs before propagation, so the visibility it sets takes effect in the same frame.
    app.add_systems(engine::PostUpdate, engine::system("client::objects::update_placement_preview", update_placement_preview)
                                            .before(renderer::hierarchy::PROPAGATE));
    // Fires for every scene that becomes ready; mark_preview_parts ignores roots that are not a
    // preview.
    app.world().observe<renderer::loader::SceneInstanceReady>(
        [](engine::World& w, const renderer::loader::SceneInstanceReady&, engine::Entity e) { mark_preview_parts(w, e); });
}

}  // namespace client::objects
