/*
 * Shows remote players as animated models. Entities with a RemoteBuffer get a state sampled a
 * fixed delay behind real time, a transform and a child model; once that model's scene instance is
 * ready, its layer nodes are hidden and its animation player and head are recorded in ModelParts.
 * From then on Motion holds the model's current clip kind, and choose_clip picks the next one from
 * that kind plus the sampled flags and velocity. Loading finishes at its own pace, so the systems
 * return early until the resources they need exist. Head pitch goes on last, on top of the
 * animated pose.
 */
#include "client/remote_players/remote_players.hpp"

#include <cmath>
#include <deque>

#include "client/models/models.hpp"
#include "engine/hierarchy.hpp"
#include "engine/log.hpp"
#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/remote.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/loader/mips.hpp"

namespace client::remote_players {

using renderer::animation::AnimationPlayer;
using renderer::animation::AnimationTransitions;
using renderer::animation::Repeat;
using renderer::hierarchy::Transform;
using renderer::hierarchy::Visibility;

namespace {

constexpr float CROSS_FADE = 0.2f;
// Sixty degrees in radians, the furthest the head tilts up or down.
constexpr float HEAD_CLAMP = 1.0471976f;
// Node names hidden on a player model. The array's size is also the number of hidden nodes
// inspect_player_model expects, so a name without a node in the model brings a warning.
constexpr std::array<std::string_view, 4> LAYERS{"layer_hat", "layer_belt", "layer_helmet", "layer_backpack"};

// Resource: build_player_clips did its work.
struct ClipsTried {};

// Index 12 with generation 3 reads "12v3".
std::string entity_text(engine::Entity e) { return std::to_string(e.index) + "v" + std::to_string(e.generation); }

// Chooses a clip from horizontal speed and scales playback to match: 2.86 and 1.55 are the speeds
// at which run and walk play at rate 1. Speed 4 gives Walk at about 2.58, speed 8 gives Run at
// about 2.80, and anything under 0.2 idles.
ClipChoice by_speed(float s) {
    if (s >= 8.0f) return {ClipKind::Run, s / 2.86f, false};
    if (s >= 0.2f) return {ClipKind::Walk, s / 1.55f, false};
    return {ClipKind::Idle, 1.0f, false};
}

}  // namespace

// Lifts the entity by BODY_OFFSET above the sampled position and turns it about the vertical by
// yaw. model_transform takes the same offset off again, so the model's origin ends up at the
// sampled position; change both together.
Transform player_transform(const game::protocol::PlayerState& s) {
    Transform t;
    t.translation = {s.pos.x, s.pos.y + BODY_OFFSET, s.pos.z};
    t.rotation = glm::quat(std::cos(s.yaw / 2.0f), 0.0f, std::sin(s.yaw / 2.0f), 0.0f);
    return t;
}

Transform model_transform() {
    Transform t;
    t.translation = {0.0f, -BODY_OFFSET, 0.0f};
    // A half turn about the vertical: the model faces +z, the player's yaw 0 looks along −z.
    t.rotation = glm::quat(std::cos(glm::pi<float>() / 2.0f), 0.0f, std::sin(glm::pi<float>() / 2.0f), 0.0f);
    return t;
}

// Picks the clip for this frame from the current one and the player's flags. The order of tests is
// the priority: a landing in progress, then seated, water, ground and last the air.
ClipChoice choose_clip(const ClipInputs& in) {
    const std::uint8_t f = in.flags;
    // Vertical velocity is left out, so a straight drop doesn't count as walking or running.
    const float s = std::sqrt(in.velocity.x * in.velocity.x + in.velocity.z * in.velocity.z);
    const float vy = in.velocity.y;
    const auto flag = [&](std::uint8_t bit) { return (f & bit) != 0; };
    // Without a landing clip of its own the model goes straight to the speed clip, so Land is
    // never entered.
    const auto landing = [&]() -> ClipChoice {
        if (in.has_land) return {ClipKind::Land, 1.0f, true};
        return by_speed(s);
    };
    // A landing plays to its end even if the player starts walking; sitting, swimming or a new
    // fall cuts it short. If the player no longer holds the Land animation, the ordinary rules
    // below decide.
    if (in.now == ClipKind::Land && in.land_active) {
        if (flag(FLAG_SEATED)) return {ClipKind::Sit, 1.0f, false};
        if (flag(FLAG_WATER) && !flag(FLAG_STEADY)) return {ClipKind::Swim, 1.0f, false};
        if (!flag(FLAG_WATER) && !flag(FLAG_GROUND) && !flag(FLAG_STEADY) && vy <= -4.0f) return {ClipKind::Fall, 1.0f, false};
        if (in.land_finished) return by_speed(s);
        return {ClipKind::Land, 1.0f, true};
    }
    if (flag(FLAG_SEATED)) return {ClipKind::Sit, 1.0f, false};
    if (flag(FLAG_WATER)) {
        if (!flag(FLAG_STEADY)) return {ClipKind::Swim, 1.0f, false};
        // Standing on the ground in water ends a fall with a landing, as on dry ground.
        if (in.now == ClipKind::Fall && flag(FLAG_GROUND)) return landing();
        return by_speed(s);
    }
    if (flag(FLAG_GROUND)) {
        if (in.now == ClipKind::Fall) return landing();
        return by_speed(s);
    }
    // Fall needs a downward speed of at least 4, so jumps and small steps keep the speed clip. A
    // fall that slows to -3 before touching down leaves Fall here and therefore gets no landing.
    if (!flag(FLAG_STEADY) && vy <= -4.0f) return {ClipKind::Fall, 1.0f, false};
    return by_speed(s);
}

// Multiplies on the right, so the tilt is about the head's own x axis on top of the animated
// rotation. The sign is flipped because the model is turned half round against the player. A pitch
// of 1.5 is clamped to 1.047, giving a quaternion of about (0.866, -0.5, 0, 0).
glm::quat pitched_head(glm::quat animated, float pitch) {
    const float p = std::clamp(pitch, -HEAD_CLAMP, HEAD_CLAMP);
    return animated * glm::quat(std::cos(-p / 2.0f), std::sin(-p / 2.0f), 0.0f, 0.0f);
}

// Without an AssetLoader no PlayerModelAssets is inserted, and the systems that depend on it do
// nothing.
void load_player_model(engine::World& w) {
    auto* loader = w.get_resource_mut<renderer::loader::AssetLoader>();
    if (loader == nullptr) return;
    const renderer::loader::SceneHandle scene = loader->load_scene(PLAYER_MODEL_FILE, 0);
    w.insert_resource(PlayerModelAssets{scene, scene.document});
}

void build_player_clips(engine::World& w) {
    if (w.has_resource<ClipsTried>()) return;
    const auto* assets = w.get_resource<PlayerModelAssets>();
    const auto* loader = w.get_resource<renderer::loader::AssetLoader>();
    if (assets == nullptr || loader == nullptr || loader->state(assets->gltf) != renderer::loader::LoadState::Loaded) return;
    // Set before the work, so a model without an idle clip is reported once and not tried again
    // every frame.
    w.insert_resource(ClipsTried{});
    const renderer::loader::Document& doc = *loader->document(assets->gltf);
    auto graph = std::make_shared<renderer::animation::AnimationGraph>();
    // Indexed like CLIP_NAMES, which must not have more than these seven entries. Entry 0 is the
    // idle clip.
    std::array<std::optional<renderer::animation::NodeIndex>, 7> found;
    for (std::size_t k = 0; k < CLIP_NAMES.size(); ++k)
        if (auto clip = doc.animation(CLIP_NAMES[k])) found[k] = graph->add_clip(std::move(clip));
    for (std::size_t k = 1; k < CLIP_NAMES.size(); ++k)
        if (!found[k]) engine::log::warn("player model", "player model: no `{}` clip, it plays idle", CLIP_NAMES[k]);
    // Idle stands in for the other clips, so without it no PlayerClips is inserted and the
    // animation systems keep returning early.
    if (!found[0]) {
        engine::log::warn("player model", "player model: no idle clip, remote players stay unanimated");
        return;
    }
    PlayerClips clips;
    clips.graph = std::move(graph);
    // A missing clip shares the idle node. Later code compares nodes to notice this.
    for (std::size_t k = 0; k < CLIP_NAMES.size(); ++k) clips.nodes[k] = found[k].value_or(*found[0]);
    w.insert_resource(std::move(clips));
}

void place_remote_players(engine::World& w) {
    const auto* real = w.get_resource<engine::RealTime>();
    const auto* assets = w.get_resource<PlayerModelAssets>();
    if (real == nullptr || assets == nullptr) return;
    // Stays at zero until the delay has passed, so the sample time is never negative.
    const std::chrono::nanoseconds t = real->elapsed < INTERPOLATION_DELAY ? std::chrono::nanoseconds(0) : real->elapsed - INTERPOLATION_DELAY;
    // Entities seen for the first time are set up after the query, so the loop doesn't add
    // components or entities while iterating.
    std::vector<std::pair<engine::Entity, game::protocol::PlayerState>> fresh;
    w.query<const game::mirror::RemoteBuffer>().each([&](engine::Entity e, const game::mirror::RemoteBuffer& buffer) {
        const auto s = game::mirror::sample_remote_buffer(buffer, t);
        // With nothing to sample, an entity keeps its last state and transform, or stays without a
        // model if it never had one.
        if (!s) return;
        Sampled* sampled = w.get_mut<Sampled>(e);
        Transform* transform = sampled ? w.get_mut<Transform>(e) : nullptr;
        if (sampled != nullptr && transform != nullptr) {
            sampled->state = *s;
            *transform = player_transform(*s);
        } else {
            fresh.emplace_back(e, *s);
        }
    });
    for (const auto& [e, s] : fresh) {
        w.insert(e, Sampled{s});
        w.insert(e, player_transform(s));
        w.insert(e, Visibility{true});
        // The model is a child entity, so its half turn, offset and seated shift stay apart from
        // the player's own transform, which is overwritten with each sample.
        const engine::Entity model = w.spawn(PlayerModel{}, renderer::loader::SceneRoot{assets->scene}, model_transform(), Visibility{true});
        w.set_parent(model, e);
    }
}

// Runs for every scene instance that becomes ready, hence the PlayerModel check. It walks the
// model's nodes breadth first, so the head and animation player nearest the root win.
void inspect_player_model(engine::World& w, engine::Entity model) {
    if (!w.has<PlayerModel>(model)) return;
    std::optional<engine::Entity> head, player;
    std::uint32_t hidden = 0;
    std::deque<engine::Entity> queue(w.children(model).begin(), w.children(model).end());
    while (!queue.empty()) {
        const engine::Entity e = queue.front();
        queue.pop_front();
        // Children are queued before the name check, so the nodes below a nameless one are still
        // visited. The nameless node itself is not considered as an animation player.
        for (const engine::Entity c : w.children(e)) queue.push_back(c);
        const auto* name = w.get<renderer::hierarchy::Name>(e);
        if (name == nullptr) continue;
        if (std::find(LAYERS.begin(), LAYERS.end(), name->value) != LAYERS.end()) {
            if (auto* v = w.get_mut<Visibility>(e)) v->visible = false;
            else w.insert(e, Visibility{false});
            ++hidden;
        } else if (name->value == "head" && !head) {
            head = e;
        }
        if (!player && w.has<AnimationPlayer>(e)) player = e;
    }
    // Both parts are required: without ModelParts the model is never animated and its head never
    // pitched.
    if (head && player) w.insert(model, ModelParts{*player, *head});
    if (hidden != LAYERS.size() || !head || !player)
        engine::log::warn("player model", "player model {}: {} of {} layer nodes hidden, animation player {}, head {}", entity_text(model),
                          hidden, LAYERS.size(), player ? "found" : "missing", head ? "found" : "missing");
    // Counts inspected models, including those with parts missing.
    w.init_resource<PlayerModels>().ready += 1;
}

// Starts idle on models that have ModelParts but no Motion yet. Inserting Motion takes them out of
// this query, so each starts once, whether the clips or the model came first.
void start_player_animation(engine::World& w) {
    const auto* clips = w.get_resource<PlayerClips>();
    if (clips == nullptr) return;
    std::vector<std::pair<engine::Entity, engine::Entity>> starting;
    w.query<const ModelParts>().without<Motion>().each([&](engine::Entity e, const ModelParts& parts) {
        if (w.has<AnimationPlayer>(parts.animation_player)) starting.emplace_back(e, parts.animation_player);
    });
    for (const auto& [model, ap] : starting) {
        AnimationTransitions transitions;
        // The player pointer is used up before the inserts below, which may move the entity's
        // components.
        transitions.play(*w.get_mut<AnimationPlayer>(ap), clips->node(ClipKind::Idle), 0.0f).set_repeat(Repeat::Forever);
        w.insert(ap, renderer::animation::AnimationGraphRef{clips->graph});
        w.insert(ap, std::move(transitions));
        w.insert(model, Motion{ClipKind::Idle});
    }
}

// Moves each model to the clip choose_clip asks for and keeps its playback speed in step with the
// player.
void animate_remote_players(engine::World& w) {
    const auto* clips = w.get_resource<PlayerClips>();
    if (clips == nullptr) return;
    w.query<const ModelParts, const Motion>().each([&](engine::Entity model, const ModelParts& parts, const Motion& motion) {
        const Sampled* sampled = w.get<Sampled>(w.parent(model));
        AnimationPlayer* player = w.get_mut<AnimationPlayer>(parts.animation_player);
        AnimationTransitions* transitions = w.get_mut<AnimationTransitions>(parts.animation_player);
        if (sampled == nullptr || player == nullptr || transitions == nullptr || !w.has<Transform>(model)) return;
        const ClipKind now = motion.kind;
        const auto* land = player->animation(clips->node(ClipKind::Land));
        ClipInputs in;
        in.now = now;
        in.flags = sampled->state.flags;
        in.velocity = {sampled->state.vel.x, sampled->state.vel.y, sampled->state.vel.z};
        in.land_active = land != nullptr;
        in.land_finished = land != nullptr && land->finished;
        // False when Land fell back to the idle node; a landing would then show idle as a one-shot
        // clip.
        in.has_land = clips->node(ClipKind::Land) != clips->node(ClipKind::Idle);
        const ClipChoice c = choose_clip(in);
        if (c.kind != now) {
            // Kinds that share a node, such as a missing clip and idle, switch without a fade or
            // restart. Motion still records the new kind, because choose_clip depends on it.
            if (clips->node(c.kind) != clips->node(now))
                transitions->play(*player, clips->node(c.kind), CROSS_FADE).set_repeat(c.once ? Repeat::Once : Repeat::Forever);
            // The height changes just on entering or leaving Sit; other changes keep the standing
            // offset.
            if ((c.kind == ClipKind::Sit) != (now == ClipKind::Sit))
                w.get_mut<Transform>(model)->translation.y = c.kind == ClipKind::Sit ? -SEATED_OFFSET : -BODY_OFFSET;
            w.get_mut<Motion>(model)->kind = c.kind;
        }
        // Done even when the kind stays the same: slowing from 3.1 to 1.55 while walking takes the
        // rate from 2 to 1.
        if (auto* a = player->animation_mut(clips->node(c.kind)); a != nullptr && a->speed != c.speed) a->set_speed(c.speed);
    });
}

void pitch_player_heads(engine::World& w) {
    w.query<const PlayerModel, const ModelParts>().each([&](engine::Entity model, const PlayerModel&, const ModelParts& parts) {
        const Sampled* sampled = w.get<Sampled>(w.parent(model));
        const AnimationPlayer* player = w.get<AnimationPlayer>(parts.animation_player);
        // An empty player writes no pose, so the rotation below would build on its own result and
        // the head would turn further every frame.
        if (sampled == nullptr || player == nullptr || player->empty() || !w.has<Transform>(parts.head)) return;
        Transform& head = *w.get_mut<Transform>(parts.head);
        head.rotation = pitched_head(head.rotation, sampled->state.pitch);
    });
}

// Run condition for prepare_player_mips: true from the moment the document is loaded until
// PlayerMipsDone exists.
bool player_mips_pending(engine::World& w) {
    const auto* assets = w.get_resource<PlayerModelAssets>();
    const auto* loader = w.get_resource<renderer::loader::AssetLoader>();
    return assets != nullptr && loader != nullptr && !w.has_resource<PlayerMipsDone>() &&
           loader->state(assets->gltf) == renderer::loader::LoadState::Loaded;
}

// Builds mip chains for the model's textures. The early returns insert no PlayerMipsDone, so the
// run condition lets it try again.
void prepare_player_mips(engine::World& w) {
    const auto start = std::chrono::steady_clock::now();
    const auto* assets = w.get_resource<PlayerModelAssets>();
    auto* loader = w.get_resource_mut<renderer::loader::AssetLoader>();
    if (assets == nullptr || loader == nullptr) return;
    renderer::loader::Document* doc = loader->document_mut(assets->gltf);
    if (doc == nullptr) return;
    // Each distinct image once, with the role of its first slot in document order.
    std::vector<std::pair<std::uint32_t, renderer::loader::MipRole>> list;
    // Ignores empty slots and indices out of range. The first role wins: an image used as base
    // colour and later as a normal map is filtered as Colour.
    const auto add = [&](const std::optional<std::uint32_t>& image, renderer::loader::MipRole role) {
        if (!image || *image >= doc->images.size()) return;
        for (const auto& [i, r] : list)
            if (i == *image) return;
        list.emplace_back(*image, role);
    };
    using Role = renderer::loader::MipRole;
    for (const renderer::loader::MaterialData& m : doc->materials) {
        add(m.base_color_image, Role::Colour);
        add(m.emissive_image, Role::Colour);
        add(m.normal_image, Role::Normal);
        add(m.metallic_roughness_image, Role::Data);
        add(m.occlusion_image, Role::Data);
    }
    PlayerMipsDone result;
    for (const auto& [index, role] : list) {
        renderer::loader::ImageData& image = doc->images[index];
        // Images sampled with Nearest keep their single level and are left out of the totals.
        if (image.sampler && (image.sampler->min == renderer::Filter::Nearest || image.sampler->mag == renderer::Filter::Nearest)) continue;
        ++result.total;
        // An image that already has mip levels counts as done and is not rebuilt.
        if (image.levels > 1) {
            ++result.done;
        } else if (renderer::loader::add_mip_chain(image, role)) {
            ++result.done;
        } else {
            engine::log::warn("player model", "player model texture {} left at one mip level: not a square RGBA8 image", index);
        }
    }
    // The renderer takes the new levels and the materials that sample them bind the new views.
    if (const auto* r = w.get_resource<renderer::loader::SceneRenderer>()) loader->refresh_images(assets->gltf, *r);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    engine::log::info("player model", "player mips: {}/{} textures in {:.1f} ms", result.done, result.total, ms);
    // Inserted even if some textures failed, so those are not retried or warned about each frame.
    w.insert_resource(result);
}

void RemotePlayersPlugin::build(engine::App& app) const {
    if (!app.world().has_resource<PlayerModels>()) app.insert_resource(PlayerModels{});
    if (!app.is_added(models::ModelsPlugin{}.name())) app.add_plugin(models::ModelsPlugin{});
    app.add_systems(engine::Startup, engine::system("client::remote_players::load_player_model", load_player_model));
    // The chain lets one frame's results flow on: clips exist before animations start, and states
    // are sampled before clips are chosen from them.
    app.add_systems(engine::Update,
                    engine::chain(engine::system("client::remote_players::build_player_clips", build_player_clips),
                                  engine::system("client::remote_players::place_remote_players", place_remote_players),
                                  engine::system("client::remote_players::start_player_animation", start_player_animation),
                                  engine::system("client::remote_players::animate_remote_players", animate_remote_players))
                        .in_set(REMOTE_PLAYERS_SYSTEMS));
    app.add_systems(engine::Update, engine::system("client::remote_players::prepare_player_mips", prepare_player_mips)
                                        .run_if(player_mips_pending)
                                        .in_set(REMOTE_PLAYERS_SYSTEMS));
    // Before ANIMATE_TARGETS the pose would overwrite the pitch; after PROPAGATE the tilt would
    // miss this frame's global transforms.
    app.add_systems(engine::PostUpdate, engine::system("client::remote_players::pitch_player_heads", pitch_player_heads)
                                            .after(renderer::animation::ANIMATE_TARGETS)
                                            .before(renderer::hierarchy::PROPAGATE));
    app.world().observe<renderer::loader::SceneInstanceReady>(
        [](engine::World& w, const renderer::loader::SceneInstanceReady&, engine::Entity e) { inspect_player_model(w, e); });
}

}  // namespace client::remote_players
