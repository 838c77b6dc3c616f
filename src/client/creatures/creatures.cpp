/*
 * Gives creature entities their placement, model, animation and shadows, from the pose samples
 * kept in their history. spawn_creature_models, build_creature_graphs, attach_creature_graphs and
 * draw_creatures run in that order, while on_creature_model_ready runs from an observer once a
 * model's scene is ready. They meet in CreatureAssets, whose slots go from Empty to Loading to
 * Ready, and in CreatureDraw, which holds a creature's placement and reach flags between frames. A
 * model is animated once it has CreatureParts, its slot is Ready and the graph is attached; until
 * then draw_creatures just moves and shows it.
 */
#include "client/creatures/creatures.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "client/models/models.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "engine/hierarchy.hpp"
#include "engine/log.hpp"
#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/remote.hpp"
#include "renderer/bounds.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/skinning/skinning.hpp"
#include "voxel_core/blocks.hpp"

namespace client::creatures {

using game::protocol::creature::CreatureAct;
using game::protocol::creature::CreatureKind;
using game::protocol::creature::CreaturePose;
using game::protocol::creature::CreaturePoseHistory;
using renderer::animation::AnimationGraphRef;
using renderer::animation::AnimationPlayer;
using renderer::animation::AnimationTransitions;
using renderer::hierarchy::Transform;
using renderer::hierarchy::Visibility;

namespace {

constexpr float PI = std::numbers::pi_v<float>;
// Poses are drawn this far in the past so that a later sample can already be there to blend
// towards. At 32 ticks a second it is a quarter of a second.
constexpr float RENDER_DELAY_TICKS = 8.0f;
// In blocks. A longer step counts as a teleport: the pose is not blended across it, the old lift
// is dropped and the speed is 0.
constexpr float JUMP = 8.0f;
constexpr float HYSTERESIS = 4.0f;

// glm's constructor takes w first, so this is a turn about the y axis built from half the angle.
glm::quat yaw_rotation(float yaw) { return glm::quat(std::cos(yaw / 2.0f), 0.0f, std::sin(yaw / 2.0f), 0.0f); }

// The generation fills the high half, so an entity that reuses an index still gets a different
// number to feed herd_phase.
std::uint64_t entity_bits(engine::Entity e) { return (std::uint64_t{e.generation} << 32) | e.index; }

// Casting a NaN or an out-of-range float to int is undefined, so those cases are settled before
// the cast. 2147483647.0f rounds up to 2147483648, hence the >=; the next float below it,
// 2147483520, still fits.
int floor_sat(float v) {
    if (std::isnan(v)) return 0;
    const float f = std::floor(v);
    if (f >= 2147483647.0f) return std::numeric_limits<int>::max();
    if (f <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(f);
}

PoseSampled unpacked(const CreaturePose& p, float gap) {
    const auto v = game::protocol::creature::unpack_creature_pose(p);
    return {{v.x, v.y, v.z}, v.heading, gap, v.grounded};
}

// Within reach: the flag switches on at the distance and off 4 blocks beyond it.
bool within(float range, float d, bool was) { return range > 0.0f && d <= range + (was ? HYSTERESIS : 0.0f); }

}  // namespace

// The position in this table is the species number carried by CreatureKind, and the position in
// variants is its variant number, so reordering entries changes which model a creature gets. The
// gait references are negative, and that sign carries through select_clip into the playback rate.
const std::array<CreatureSpecies, 2>& species_table() {
    static const std::array<CreatureSpecies, 2> table = {
        CreatureSpecies{"red_deer",
                        {{"models/creatures/red_deer.glb", 1.0f, 1.0f}, {"models/creatures/red_deer_calf.glb", 1.0f, 0.62f}},
                        {{"Walk", -0.52f}, {"Run", -3.54f}},
                        0.3f,
                        1.6f,
                        1.0f},
        CreatureSpecies{"red_fox", {{"models/creatures/red_fox.glb", 1.0f, 1.0f}}, {{"Walk", -0.13f}, {"Run", -0.72f}}, 0.2f, 0.55f, 1.0f},
    };
    return table;
}

// The position in the result is the slot number that select_clip returns, so the order must stay
// in step with it. Several slots share a clip name: slot 6, the pounce, uses "Run", as slot 2 does
// by default.
std::array<std::string_view, SLOTS> slot_clip_names(const CreatureSpecies& s) {
    const std::string_view walk = s.gaits.size() > 0 ? s.gaits[0].clip : "Walk";
    const std::string_view run = s.gaits.size() > 1 ? s.gaits[1].clip : "Run";
    return {"Idle", walk, run, "Graze", "Idle", "Graze", "Run", "Rest", "Rest"};
}

// Starts loading a model the first time it is asked for and returns the same handle afterwards, so
// creatures of one kind share one load. Numbers outside the species table give no handle, and
// assets is grown to fit the rest.
std::optional<renderer::loader::SceneHandle> creature_model_handle(CreatureAssets& assets, renderer::loader::AssetLoader& loader,
                                                                   std::size_t species, std::size_t variant) {
    const auto& table = species_table();
    if (species >= table.size() || variant >= table[species].variants.size()) return std::nullopt;
    if (assets.species.size() <= species) assets.species.resize(species + 1);
    auto& list = assets.species[species];
    if (list.size() <= variant) list.resize(variant + 1);
    CreatureModelSlot& slot = list[variant];
    if (slot.state == CreatureModelSlot::State::Empty) {
        slot.scene = loader.load_scene(table[species].variants[variant].file, 0);
        slot.gltf = slot.scene.document;
        slot.state = CreatureModelSlot::State::Loading;
    }
    return slot.scene;
}

std::optional<PoseSampled> sample_creature_pose(const CreaturePoseHistory& h, double t) {
    const std::size_t n = h.size();
    if (n == 0) return std::nullopt;
    // Ticks counted from the newest sample in wrapping order, so that samples stamped before the
    // server's counter went round stay before those stamped after it.
    const std::uint32_t newest = h[n - 1].tick;
    // Gives 0 for the newest sample and negative values for older ones. With newest = 5 and a
    // sample stamped 4294967293, the unsigned difference is 8 and the result -8, although the raw
    // stamp is larger.
    const auto tick = [&](std::size_t i) { return -static_cast<double>(static_cast<std::int32_t>(newest - h[i].tick)); };
    if (std::isfinite(t)) t = game::mirror::ticks_since(t, newest);
    // A time before the oldest sample, or a history of one, holds the oldest pose. Its gap of 0
    // tells draw_creatures that there is no interval to ease the lift over.
    if (t <= tick(0) || n == 1) return unpacked(h[0].pose, 0.0f);
    // b becomes the first sample later than t. An infinite t passes them all and ends at b == n,
    // which is how a missing clock selects the newest pose.
    std::size_t b = 1;
    while (b < n && !(t < tick(b))) ++b;
    // Past the newest sample the pose is held, not extrapolated; the gap is the last interval,
    // turned into seconds at 32 ticks each.
    if (b == n) return unpacked(h[n - 1].pose, static_cast<float>((tick(n - 1) - tick(n - 2)) / 32.0));
    const PoseSampled a = unpacked(h[b - 1].pose, 0.0f), c = unpacked(h[b].pose, 0.0f);
    const float gap = static_cast<float>((tick(b) - tick(b - 1)) / 32.0);
    // Across a teleport the older pose is held until the newer one's time comes, so the creature
    // does not slide through the space between.
    if (glm::distance(a.position, c.position) > JUMP) return PoseSampled{a.position, a.yaw, gap, a.grounded};
    // Here tick(b - 1) <= t < tick(b), so the divisor is positive and u stays in [0, 1).
    const float u = static_cast<float>((t - tick(b - 1)) / (tick(b) - tick(b - 1)));
    // Takes the shorter way round. From 3.0 to -3.0 the plain difference is -6.0, but d comes out
    // as about 0.283; at u = 0.75 the yaw reaches 3.212 and is wrapped below to -3.071.
    float d = std::fmod(c.yaw - a.yaw + PI, 2.0f * PI);
    if (d < 0.0f) d += 2.0f * PI;
    d -= PI;
    float yaw = a.yaw + d * u;
    if (yaw >= PI) yaw -= 2.0f * PI;
    else if (yaw < -PI) yaw += 2.0f * PI;
    return PoseSampled{a.position + (c.position - a.position) * u, yaw, gap, c.grounded};
}

// Returns how far the body must rise to stand on the blocks under its footprint, never less than
// 0. With p.y = 64.3 and a probe_height of 1.0, top is 65 and cells 64, 63 and 62 are tried: a
// solid 64 has its upper face at 65 and gives 0.7, while a solid 63 ends below the feet and gives
// 0.
float ground_lift(glm::vec3 p, const CreatureSpecies& s, const std::function<bool(int, int, int)>& solid) {
    // Slightly narrower than the body, so that one standing flush against a wall does not count
    // the wall's column as ground.
    const float r = std::max(s.half_width - 0.01f, 0.0f);
    const int x0 = floor_sat(p.x - r), x1 = floor_sat(p.x + r), z0 = floor_sat(p.z - r), z1 = floor_sat(p.z + r);
    const int top = floor_sat(p.y + s.probe_height);
    float g = p.y;
    // The corners of the footprint are probed. When both corners on an axis fall in one block the
    // same column is tried twice, which does not change the maximum.
    for (const int x : {x0, x1})
        for (const int z : {z0, z1})
            for (int k = 1; k <= 3; ++k)
                if (solid(x, top - k, z)) {
                    // The search runs downwards, so the first solid cell is the highest in its
                    // column and the rest can be skipped.
                    g = std::max(g, static_cast<float>(top - k + 1));
                    break;
                }
    return g - p.y;
}

void spawn_creature_models(engine::World& w) {
    const auto* switches = w.get_resource<visuals::FeatureSwitches>();
    // Without the switches resource, models count as switched on.
    const bool models = switches == nullptr || switches->is_on(visuals::Feature::Creatures);
    auto* loader = w.get_resource_mut<renderer::loader::AssetLoader>();
    auto& assets = w.resource_mut<CreatureAssets>();
    struct New {
        engine::Entity e;
        CreatureKind kind;
        CreaturePose pose;
    };
    // New creatures are gathered first because the loop below spawns entities and inserts
    // components, which must not happen while the query is walking them.
    std::vector<New> fresh;
    w.query<const CreatureKind>().added<CreatureKind>().each([&](engine::Entity e, const CreatureKind& k) {
        const CreaturePose* pose = w.get<CreaturePose>(e);
        fresh.push_back({e, k, pose ? *pose : CreaturePose{}});
    });
    const auto& table = species_table();
    for (const New& n : fresh) {
        // An unknown species or variant gets no CreatureDraw. draw_creatures queries for that
        // component, so it can index the species table without a check of its own.
        if (n.kind.species >= table.size() || n.kind.variant >= table[n.kind.species].variants.size()) continue;
        const CreatureSpecies& sp = table[n.kind.species];
        const float s = sp.variants[n.kind.variant].scale;
        const PoseSampled p = unpacked(n.pose, 0.0f);
        CreatureDraw d;
        d.species = n.kind.species;
        d.variant = n.kind.variant;
        d.scale = s;
        d.position = p.position;
        d.yaw = p.yaw;
        if (models && loader != nullptr) {
            if (auto scene = creature_model_handle(assets, *loader, n.kind.species, n.kind.variant)) {
                Transform t;
                // The scale goes on the child model; the creature's own Transform keeps a scale of
                // 1.
                t.scale = glm::vec3(s);
                const engine::Entity model = w.spawn(CreatureModel{n.kind.species, n.kind.variant}, renderer::loader::SceneRoot{*scene}, t,
                                                     Visibility{true});
                w.set_parent(model, n.e);
                d.model = model;
            }
        }
        w.insert(n.e, Transform{p.position, yaw_rotation(p.yaw), glm::vec3(1.0f)});
        w.insert(n.e, d);
        // Hidden until draw_creatures has measured the distance to the camera.
        w.insert(n.e, Visibility{false});
    }
}

void build_creature_graphs(engine::World& w) {
    auto* assets = w.get_resource<CreatureAssets>();
    const auto* loader = w.get_resource<renderer::loader::AssetLoader>();
    if (assets == nullptr || loader == nullptr) return;
    bool loading = false;
    // A read-only look comes first, so mutable access to the resource is taken only when a slot is
    // waiting.
    for (const auto& list : assets->species)
        for (const auto& slot : list) loading = loading || slot.state == CreatureModelSlot::State::Loading;
    if (!loading) return;
    auto& mut = w.resource_mut<CreatureAssets>();
    const auto& table = species_table();
    for (std::size_t s = 0; s < std::min(mut.species.size(), table.size()); ++s) {
        for (CreatureModelSlot& slot : mut.species[s]) {
            // A document that is not loaded yet leaves its slot in Loading, and the next run looks
            // again.
            if (slot.state != CreatureModelSlot::State::Loading || loader->state(slot.gltf) != renderer::loader::LoadState::Loaded) continue;
            const renderer::loader::Document& doc = *loader->document(slot.gltf);
            auto graph = std::make_shared<renderer::animation::AnimationGraph>();
            const auto names = slot_clip_names(table[s]);
            for (std::size_t k = 0; k < SLOTS; ++k) {
                auto clip = doc.animation(names[k]);
                // The slot's entry stays marked as not present, and apply then falls back to the
                // clip of slot 0.
                if (!clip) {
                    engine::log::warn("creature model", "creature model {}: no `{}` clip, it plays idle", table[s].name, names[k]);
                    continue;
                }
                slot.clips[k] = {true, graph->add_clip(clip), clip->duration};
            }
            slot.graph = std::move(graph);
            // Set after the graph and clips are filled in, since the other systems read them as
            // soon as they see Ready.
            slot.state = CreatureModelSlot::State::Ready;
        }
    }
}

void on_creature_model_ready(engine::World& w, engine::Entity model) {
    const CreatureModel* cm = w.get<CreatureModel>(model);
    // Other scenes raise the same event, so an instance without CreatureModel is turned away here.
    if (cm == nullptr || cm->species >= species_table().size()) return;
    CreatureParts parts;
    std::vector<engine::Entity> all, joints;
    // An explicit stack, filled in reverse, visits parents before children and siblings in order,
    // so the first animation player in that order is the one kept. The model entity itself is not
    // pushed and so cannot be removed below.
    std::vector<engine::Entity> stack(w.children(model).rbegin(), w.children(model).rend());
    while (!stack.empty()) {
        const engine::Entity e = stack.back();
        stack.pop_back();
        all.push_back(e);
        const auto kids = w.children(e);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
        if (!parts.player && w.has<AnimationPlayer>(e)) parts.player = e;
        if (w.has<renderer::hierarchy::MeshDraw>(e)) parts.parts.push_back(e);
        if (const auto* skin = w.get<renderer::skinning::SkinnedMesh>(e)) joints.insert(joints.end(), skin->joints.begin(), skin->joints.end());
    }
    if (!parts.player) engine::log::warn("creature model", "creature model {}v{}: no animation player, it stays still", model.index, model.generation);
    // The joints carry the parts beyond their bind pose: each part's box grows by the body's
    // height on every side and stays so, not derived again from the vertices.
    const float grow = species_table()[cm->species].height;
    const auto* store = w.get_resource<render::MeshAssets>();
    for (const engine::Entity e : parts.parts) {
        std::optional<renderer::Aabb> box;
        // Bounds already on the part are preferred to a box computed from the mesh; a part with
        // neither is left as it is.
        if (const auto* own = w.get<render::Bounds>(e)) {
            box = renderer::Aabb{own->center, own->half_extents};
        } else if (store != nullptr && store->assets != nullptr) {
            if (const auto* mesh = store->assets->mesh(w.get<renderer::hierarchy::MeshDraw>(e)->mesh)) box = renderer::mesh_aabb(mesh->value);
        }
        if (!box) continue;
        w.insert(e, render::Bounds{box->center, box->half_extents + grow});
        w.insert(e, renderer::FrozenBounds{});
    }
    // Empty leaves (markers) only cost the hierarchy's walk every frame.
    for (const engine::Entity e : all) {
        // Parents come before their children in this list, so a node that loses its last marker
        // has already been passed and stays.
        if (!w.children(e).empty() || w.has<renderer::hierarchy::MeshDraw>(e) || w.has<AnimationPlayer>(e)) continue;
        // A joint may be an empty leaf too, but a skinned mesh refers to it by entity, so it must
        // live.
        if (std::find(joints.begin(), joints.end(), e) != joints.end()) continue;
        w.despawn(e);
    }
    // Inserted even when no player was found: the parts are still needed for switching shadows.
    w.insert(model, std::move(parts));
}

void attach_creature_graphs(engine::World& w) {
    const auto* assets = w.get_resource<CreatureAssets>();
    if (assets == nullptr) return;
    // Holds the graphs until the query is over, because inserting components during the walk would
    // disturb it.
    std::vector<std::pair<engine::Entity, std::shared_ptr<const renderer::animation::AnimationGraph>>> attach;
    w.query<const CreatureModel, const CreatureParts>().each([&](const CreatureModel& m, const CreatureParts& p) {
        // The scene and the clips can become ready in either order, so this is tried on each run;
        // a player that already has a graph is skipped and keeps its state.
        if (!p.player || !w.is_alive(*p.player) || !w.has<AnimationPlayer>(*p.player) || w.has<AnimationGraphRef>(*p.player)) return;
        const CreatureModelSlot* slot = assets->slot(m.species, m.variant);
        if (slot == nullptr || slot->state != CreatureModelSlot::State::Ready) return;
        attach.emplace_back(*p.player, slot->graph);
    });
    for (auto& [player, graph] : attach) {
        w.insert(player, AnimationGraphRef{std::move(graph)});
        w.insert(player, AnimationTransitions{});
    }
}

namespace {

// The caller must have checked that the player entity has both AnimationPlayer and
// AnimationTransitions, since both pointers are used here without a test.
void apply(engine::World& w, engine::Entity creature, engine::Entity player_e, const CreatureModelSlot& slot, const AnimCommand& c,
           const CreatureAnimState& s) {
    auto* player = w.get_mut<AnimationPlayer>(player_e);
    auto* tracker = w.get_mut<AnimationTransitions>(player_e);
    const ClipEntry& own = slot.clips[c.slot];
    const ClipEntry* used = own.present ? &own : slot.clips[0].present ? &slot.clips[0] : nullptr;
    if (c.kind == AnimCommand::Kind::Stop) {
        // The tracker is reset along with the player, so that a later Start does not find the old
        // clip still recorded as the main one.
        player->stop_all();
        *tracker = AnimationTransitions{};
        return;
    }
    if (used != nullptr && (c.kind == AnimCommand::Kind::Start || c.kind == AnimCommand::Kind::CrossFade)) {
        // A clip that is already the main one and playing is left running. Two slots that both
        // fall back to the idle clip therefore do not restart it when the creature changes between
        // them.
        if (!(tracker->main() == used->node && player->is_playing(used->node))) {
            auto& a = tracker->play(*player, used->node, c.kind == AnimCommand::Kind::Start ? 0.0f : c.fade);
            // The pounce plays once from its beginning. Other clips, and the idle clip standing in
            // for a missing pounce, loop from a point set by the entity, so a herd does not move
            // in step: a phase of 0.618 in a 2 second clip starts at 1.24 seconds.
            if (c.slot == 6 && own.present) {
                a.set_repeat(renderer::animation::Repeat::Once).seek_to(0.0f);
            } else {
                a.set_repeat(renderer::animation::Repeat::Forever).seek_to(herd_phase(entity_bits(creature)) * used->duration);
            }
        }
    }
    if (s.playing && used != nullptr)
        if (auto* a = player->animation_mut(used->node); a != nullptr && a->speed != s.rate) a->set_speed(s.rate);
}

}  // namespace

void draw_creatures(engine::World& w) {
    const auto start = std::chrono::steady_clock::now();
    const auto* ranges = w.get_resource<CreatureRanges>();
    const auto* clock = w.get_resource<game::mirror::ServerClock>();
    const auto* time = w.get_resource<engine::Time>();
    const auto* world = w.get_resource<game::mirror::ClientWorld>();
    const auto* assets = w.get_resource<CreatureAssets>();
    const CreatureRanges r = ranges ? *ranges : CreatureRanges{};
    const float dt = time ? time->delta_secs() : 0.0f;
    // Without a valid clock the time is infinite, which makes sample_creature_pose return the
    // newest sample.
    const double t = clock && clock->valid ? clock->now_tick - RENDER_DELAY_TICKS : std::numeric_limits<double>::infinity();
    std::optional<glm::vec3> camera;
    w.query<const visuals::ChunkViewer, const Transform>().each(
        [&](const visuals::ChunkViewer&, const Transform& tr) { if (!camera) camera = tr.translation; });
    const auto solid = [&](int x, int y, int z) {
        if (world == nullptr) return false;
        const auto id = world->block_at({x, y, z});
        return id && voxel_core::block_is_solid(*id);
    };
    CreatureFrameStats stats;
    struct Shadow {
        std::vector<engine::Entity> parts;
        bool cast;
    };
    // Shadow changes add and remove components, so they are collected here and applied after the
    // query.
    std::vector<Shadow> shadow_flips;
    const auto& table = species_table();
    w.query<CreatureDraw, const CreaturePoseHistory>().each([&](engine::Entity e, CreatureDraw& d, const CreaturePoseHistory& h) {
        const CreatureSpecies& sp = table[d.species];
        // With no samples yet the creature keeps its last position, yaw and speed.
        if (const auto s = sample_creature_pose(h, t)) {
            float lift = s->grounded ? ground_lift(s->position, sp, solid) : 0.0f;
            // After a teleport the lift from the old place means nothing, so easing does not start
            // from it.
            const float previous = glm::distance(d.position, s->position) > JUMP ? 0.0f : d.lift;
            // A rise is applied at once, so the feet do not sink into a step, while a drop is
            // eased at one block per sample gap. From 1.0 towards 0, with dt = 0.016 and a gap of
            // 0.125, the next lift is 0.872.
            if (s->gap > 0.0f && lift < previous) {
                const float eased = std::max(lift, previous - dt / s->gap);
                if (!std::isnan(eased)) lift = eased;
            }
            d.lift = lift;
            d.position = s->position + glm::vec3(0.0f, lift, 0.0f);
            d.yaw = s->yaw;
            // The horizontal distance covered in the last 8 ticks, a quarter of a second, times 4
            // gives blocks per second: 0.5 blocks becomes 2.0. Both samples come from the history,
            // so lift does not count as movement.
            const auto now = sample_creature_pose(h, t), before = sample_creature_pose(h, t - RENDER_DELAY_TICKS);
            d.speed = 0.0f;
            if (now && before) {
                const float dist = glm::length(glm::vec2(now->position.x - before->position.x, now->position.z - before->position.z));
                if (dist <= JUMP) d.speed = 4.0f * dist;
            }
        }
        // Without a viewer the distance is 0, so each range above 0 counts as reached.
        const float dist = camera ? glm::distance(*camera, d.position) : 0.0f;
        const bool was_shown = d.shown;
        d.shown = within(r.draw_distance, dist, d.shown);
        d.near = within(r.animate_distance, dist, d.near);
        d.shadowed = within(r.shadow_distance, dist, d.shadowed);
        // A hidden creature with a model keeps its old Transform and is placed again in the frame
        // it reappears. One without a model is kept up to date regardless.
        if (d.shown || !d.model) {
            const Transform want{d.position, yaw_rotation(d.yaw), glm::vec3(1.0f)};
            if (const Transform* now = w.get<Transform>(e); now == nullptr || !(*now == want)) *w.get_mut<Transform>(e) = want;
        }
        // Counts each creature visited, in reach or not; stats.drawn holds those within the draw
        // distance.
        ++stats.shown;
        if (!d.model) return;
        if (const Visibility* v = w.get<Visibility>(e); v != nullptr && v->visible != d.shown) w.get_mut<Visibility>(e)->visible = d.shown;
        if (d.shown) ++stats.drawn;
        const bool counted_shadow = d.shown && d.shadowed;
        const CreatureParts* parts = w.get<CreatureParts>(*d.model);
        if (parts != nullptr) {
            // shadow_applied changes only once the parts exist, so a switch made while the model
            // was loading is carried out when it arrives.
            if (d.shadowed != d.shadow_applied) {
                d.shadow_applied = d.shadowed;
                shadow_flips.push_back({parts->parts, d.shadowed});
            }
            const CreatureModelSlot* slot = assets ? assets->slot(d.species, d.variant) : nullptr;
            if (slot != nullptr && slot->state == CreatureModelSlot::State::Ready && parts->player && w.is_alive(*parts->player) &&
                w.has<AnimationPlayer>(*parts->player) && w.has<AnimationTransitions>(*parts->player)) {
                const ModelVariant& mv = sp.variants[d.variant];
                // Gait references grow with the body. For the calf k is 0.62, so its walk
                // reference is about -0.32 against the adult's -0.52, and its legs move faster at
                // the same speed.
                const float k = d.scale * mv.size_factor;
                AnimInputs in;
                const CreatureAct* act = w.get<CreatureAct>(e);
                in.act = act && act->act <= 7 ? act->act : 0;
                in.speed = d.speed;
                in.walk_ref = sp.gaits.empty() ? k : sp.gaits[0].reference * k;
                in.run_ref = sp.gaits.size() > 1 ? sp.gaits[1].reference * k : k;
                in.distance = dist;
                in.dt = dt;
                // A missing pounce clip has length 0, so select_clip ends the pounce on the call
                // after it began.
                in.pounce_duration = slot->clips[6].present ? slot->clips[6].duration : 0.0f;
                in.shown = d.shown;
                in.near = d.near;
                // was_shown was saved before the flag was updated above, so this holds for the
                // single frame of the change.
                in.became_shown = d.shown && !was_shown;
                const AnimCommand c = select_clip(d.anim, in);
                apply(w, e, *parts->player, *slot, c, d.anim);
                if (!w.get<AnimationPlayer>(*parts->player)->empty() && d.anim.playing) ++stats.animated;
                if (d.shown && !slot->clips[d.anim.slot].present && slot->clips[0].present) ++stats.missing_clips;
            }
        }
        if (counted_shadow) ++stats.shadowed;
    });
    for (const Shadow& s : shadow_flips)
        for (const engine::Entity p : s.parts) {
            // A part may have been despawned since its model was prepared.
            if (!w.is_alive(p)) continue;
            if (s.cast) w.remove<render::NoShadow>(p);
            else w.insert(p, render::NoShadow{});
        }
    stats.draw_time = std::chrono::steady_clock::now() - start;
    w.insert_resource(stats);
}

void FollowCreatureRanges::operator()(engine::World& w) const {
    // The three fields and their order must match those read in CreaturesPlugin::build, or the
    // ranges would change meaning at the first update.
    visuals::follow_live_row<CreatureRanges>(w, own, [](const visuals::GraphicsSettings& g) {
        return CreatureRanges{g.g26, g.g27, g.g28};
    });
}

void CreaturesPlugin::build(engine::App& app) const {
    // Ranges given to the plugin win, then the live visuals if present, then the defaults of
    // CreatureRanges.
    CreatureRanges r;
    if (ranges) {
        r = *ranges;
    } else if (const auto* live = app.world().get_resource<visuals::LiveVisuals>()) {
        r = {live->live.g26, live->live.g27, live->live.g28};
    }
    app.insert_resource(r);
    // A preset applied while playing reaches the distances at once.
    app.add_systems(engine::First, engine::system("client::creatures::follow_creature_ranges", FollowCreatureRanges{!ranges}));
    app.init_resource<CreatureFrameStats>();
    app.init_resource<CreatureAssets>();
    // A ClientWorld inserted earlier is kept, so ground_lift probes the blocks that others have
    // put there.
    if (!app.world().has_resource<game::mirror::ClientWorld>()) app.init_resource<game::mirror::ClientWorld>();
    if (!app.is_added(models::ModelsPlugin{}.name())) app.add_plugin(models::ModelsPlugin{});
    // The chain lets a creature that arrives this frame be spawned and drawn in the same frame,
    // and a graph finished here be attached before draw_creatures looks for it.
    app.add_systems(engine::Update, engine::chain(engine::system("client::creatures::spawn_creature_models", spawn_creature_models),
                                                  engine::system("client::creatures::build_creature_graphs", build_creature_graphs),
                                                  engine::system("client::creatures::attach_creature_graphs", attach_creature_graphs),
                                                  engine::system("client::creatures::draw_creatures", draw_creatures))
                                        .in_set(CREATURES_SYSTEMS)
                                        .before_if_present(watch::herdwatch::SAMPLE_HERD));
    app.insert_resource(watch::herdwatch::HerdRecordSource{fill_herd_records});
    app.world().observe<renderer::loader::SceneInstanceReady>(
        [](engine::World& w, const renderer::loader::SceneInstanceReady&, engine::Entity e) { on_creature_model_ready(w, e); });
}

}  // namespace client::creatures
