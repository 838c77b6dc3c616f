/*
 * Shows a hand glider above the local player and above each sampled remote player, folding,
 * unfolding and tilting it with the flight. A glider entity starts hidden. When its scene instance
 * is ready it receives a Rig, then a GliderPose once the animation graph exists, and is made
 * visible when its first clip pose is set. Gameplay state reaches it through GliderVisual's open
 * flag. GliderPose's progress follows that flag and also scales the tilt and heading. A parentless
 * glider is treated as the local one, while remote gliders are children of their players, so the
 * two get their flight samples from different sources.
 */
#include "client/glider/glider.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "client/models/models.hpp"
#include "client/remote_players/remote_players.hpp"
#include "client/shell/flow_types.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/scene.hpp"
#include "engine/hierarchy.hpp"
#include "engine/log.hpp"
#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "engine/state.hpp"
#include "engine/time.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "renderer/loader/mips.hpp"

namespace client::glider {

using renderer::animation::AnimationGraphRef;
using renderer::animation::AnimationPlayer;
using renderer::hierarchy::Transform;
using renderer::hierarchy::Visibility;

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float TWO_PI = 2.0f * PI;
// Distances from the player: the glider sits FORWARD ahead along the yaw and SHOULDER above the
// feet, and EYE is the eye's height above the feet.
constexpr float FORWARD = 0.18f;
constexpr float EYE = 1.62f;
constexpr float SHOULDER = 1.4f;

// glm's quaternion constructor takes w first, so the cosine of the half angle leads in all three
// helpers.
glm::quat about_y(float a) { return glm::quat(std::cos(a / 2.0f), 0.0f, std::sin(a / 2.0f), 0.0f); }
glm::quat about_z(float a) { return glm::quat(std::cos(a / 2.0f), 0.0f, 0.0f, std::sin(a / 2.0f)); }
glm::quat about_x(float a) { return glm::quat(std::cos(a / 2.0f), std::sin(a / 2.0f), 0.0f, 0.0f); }

// Folds an angle into [-pi, pi) with a single turn, so the input must lie within one turn of that
// range: 3.5 gives about -2.783. wrap_angle handles arbitrary angles.
float into_range(float a) {
    if (a >= PI) return a - TWO_PI;
    if (a < -PI) return a + TWO_PI;
    return a;
}

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Without a screen state resource the game counts as playing.
bool screen_playing(const engine::World& w) {
    const auto* s = w.get_resource<engine::State<shell::Screen>>();
    return s == nullptr || s->current == shell::Screen::Playing;
}

void warn(std::string_view text) { engine::log::warn("client::glider::model", "{}", text); }

}  // namespace

// Progress runs from 0 (folded) to 1 (open) at one unit per second, so a full deploy takes one
// second. A negative dt counts as zero.
float step_progress(float progress, bool open, float dt) {
    const float d = std::max(dt, 0.0f);
    return std::clamp(progress + (open ? d : -d), 0.0f, 1.0f);
}

float clip_time(float progress, bool open) { return open ? progress : 1.0f - progress; }

// Brings a finite angle into [-pi, pi). fmod keeps the sign of its dividend, hence the extra turn
// for negatives: -4 becomes -0.858, then 5.425, and ends at 2.283. Applied to a difference of two
// angles, it gives the shorter way round.
float wrap_angle(float a) {
    float m = std::fmod(a + PI, TWO_PI);
    if (m < 0.0f) m += TWO_PI;
    return m - PI;
}

// Smooths roll and pitch towards targets taken from the motion since the last sample, turns the
// yaw from the body towards the glider's heading, and returns a transform relative to the parent.
// The new sample is stored before any check, so after a jump or a bad frame the next call compares
// against the newest sample.
Transform update_attitude(FlightAttitude& a, const AttitudeInput& in, glm::vec3 scale) {
    const FlightSample now = in.sample;
    const std::optional<FlightSample> before = a.last;
    a.last = now;
    const float dt = in.dt;
    // The vertical acceleration only takes part in the finite check. A non-finite sample stored
    // last frame can make these differences non-finite, and the targets then stay at zero, so the
    // glider levels out instead of storing NaN.
    const auto targets = [&](glm::vec2 accel, float vertical) {
        float roll = 0.0f, pitch = 0.0f;
        if (in.open && std::isfinite(accel.x) && std::isfinite(accel.y) && std::isfinite(vertical)) {
            const glm::vec2 vh(now.velocity.x, now.velocity.z);
            const float s = glm::length(vh);
            // At zero horizontal speed 1/s is infinite, so the direction becomes zero and no roll
            // results.
            const glm::vec2 u = std::isfinite(1.0f / s) ? vh / s : glm::vec2(0.0f);
            // The cross product keeps only the acceleration sideways to the flight, and the limit
            // is 10 degrees either way. Flying along +z with 3.2 of acceleration towards +x gives
            // atan(0.1), a roll of about 0.0997 radians.
            roll = std::clamp(-std::atan((u.x * accel.y - u.y * accel.x) / 32.0f), -0.1745329f, 0.1745329f);
            // Worked out in degrees, then converted and limited to -6..5. At speed 14 and vertical
            // velocity -5 it is -2 + 0, so -2 degrees; at speed 10 and vertical velocity -3 it is
            // 0 + 3.2 degrees.
            pitch = std::clamp((std::min(now.velocity.y + 3.0f, 0.0f) + (14.0f - s) * 0.8f) * 0.01745329f, -0.1047198f, 0.08726646f);
        }
        // Exponential decay makes the smoothing independent of the frame rate: after 0.18 s about
        // 63% of the gap is closed, however many frames that took.
        const float k = std::exp(-dt / 0.18f);
        a.roll = a.roll * k + roll * (1.0f - k);
        a.pitch = a.pitch * k + pitch * (1.0f - k);
    };
    // A broken sample or a frame longer than a quarter second gives no usable acceleration, so the
    // glider snaps level.
    if (!finite(now.position) || !finite(now.velocity) || !std::isfinite(dt) || dt > 0.25f) {
        a.roll = a.pitch = 0.0f;
    } else if (!before) {
        // With no earlier sample there is no acceleration yet; zero is used, so only the speed
        // terms set the pitch.
        if (!in.playing) a.roll = a.pitch = 0.0f;
        else if (dt > 0.0f) targets({0.0f, 0.0f}, 0.0f);
    } else {
        const glm::vec3 d = now.position - before->position;
        // The limit is squared: moving more than 4 units between samples counts as a jump, not
        // flight, and would otherwise feed a false acceleration into the roll.
        if (glm::dot(d, d) > 16.0f || !in.playing) {
            a.roll = a.pitch = 0.0f;
        } else if (dt > 0.0f) {
            // Reached only with dt above zero, which keeps the division valid. A zero dt leaves
            // roll and pitch as they were.
            targets(glm::vec2(now.velocity.x - before->velocity.x, now.velocity.z - before->velocity.z) / dt,
                    (now.velocity.y - before->velocity.y) / dt);
        }
    }
    // The heading is only refreshed while open, so a folding glider keeps its last one and swings
    // back to the body as progress falls. It is forgotten once fully folded.
    if (std::isfinite(in.glider_heading) && in.open) a.heading = in.glider_heading;
    float yaw = in.body_yaw;
    if (in.progress <= 0.0f) {
        a.heading.reset();
    } else {
        const float t = a.heading.value_or(in.body_yaw);
        // Turns the short way round. With body yaw 3.0, heading -2.5 and progress 0.5, the wrapped
        // difference is 0.783, half of it gives 3.392, and into_range returns about -2.892.
        yaw = into_range(in.body_yaw + wrap_angle(t - in.body_yaw) * in.progress);
    }
    const float delta = yaw - in.parent_yaw;
    Transform out;
    // Rightmost acts first: the model's half turn, then pitch, roll and yaw. Scaling the tilt by
    // progress brings a folded glider level whatever angles are stored.
    out.rotation = about_y(delta) * about_z(a.roll * in.progress) * about_x(a.pitch * in.progress) * HALF_TURN;
    out.translation = in.base + FORWARD * glm::vec3(std::sin(delta), 0.0f, std::cos(delta));
    out.scale = scale;
    return out;
}

// Spawned invisible, because the scene has no valid pose yet; drive_glider_animation turns it
// visible after setting the first one.
engine::Entity spawn_glider_visual(engine::World& w, const GliderAssets& assets, const Transform& t, bool open) {
    return w.spawn(renderer::hierarchy::Name{"Equipped glider"}, GliderVisual{open}, FlightAttitude{}, renderer::loader::SceneRoot{assets.scene}, t,
                   Visibility{false});
}

// Without an asset loader no GliderAssets is inserted, and the systems that look for it return
// early.
void load_glider_model(engine::World& w) {
    auto* loader = w.get_resource_mut<renderer::loader::AssetLoader>();
    if (loader == nullptr) return;
    const auto scene = loader->load_scene(GLIDER_MODEL_FILE, 0);
    GliderAssets a;
    a.scene = scene;
    a.document = scene.document;
    w.insert_resource(std::move(a));
}

// Finishes the loaded document once: builds the animation graph and gives the atlas its mip
// levels. Each flag is set before its work, so a failure warns once and is not retried every
// frame.
void update_glider_model(engine::World& w) {
    auto* assets = w.get_resource<GliderAssets>();
    auto* loader = w.get_resource_mut<renderer::loader::AssetLoader>();
    if (assets == nullptr || loader == nullptr || (assets->animations_prepared && assets->atlas_prepared)) return;
    if (loader->state(assets->document) != renderer::loader::LoadState::Loaded) return;
    GliderAssets& a = w.resource_mut<GliderAssets>();
    renderer::loader::Document& doc = *loader->document_mut(a.document);
    if (!a.animations_prepared) {
        a.animations_prepared = true;
        auto deploy = doc.animation("Deploy"), fold = doc.animation("Fold");
        // Both clips are required. Otherwise the graph stays null, start_glider_rig adds no
        // GliderPose, and the gliders remain hidden.
        if (deploy && fold) {
            auto graph = std::make_shared<renderer::animation::AnimationGraph>();
            a.deploy = graph->add_clip(std::move(deploy));
            a.fold = graph->add_clip(std::move(fold));
            a.graph = std::move(graph);
        } else {
            warn("glider: missing Deploy/Fold animation; model stays hidden");
        }
    }
    if (!a.atlas_prepared) {
        a.atlas_prepared = true;
        const auto* first = doc.materials.empty() ? nullptr : &doc.materials.front();
        if (first == nullptr || !first->base_color_image) {
            warn("glider: canvas atlas is absent");
            return;
        }
        renderer::loader::ImageData& atlas = doc.images[*first->base_color_image];
        if (atlas.levels == 1 && !renderer::loader::add_mip_chain(atlas, renderer::loader::MipRole::Colour))
            warn("glider: atlas mip preparation failed");
        // Comes after the mip chain is added, so that the refresh works from the altered image.
        if (const auto* r = w.get_resource<renderer::loader::SceneRenderer>()) loader->refresh_images(a.document, *r);
    }
}

// Called for every scene instance that becomes ready, so roots that are not gliders are ignored.
// Searches the descendants depth first and takes the first animation player; children are pushed
// in reverse so that they are visited in their own order.
void bind_glider_rig(engine::World& w, engine::Entity root) {
    if (!w.has<GliderVisual>(root)) return;
    std::vector<engine::Entity> stack(w.children(root).rbegin(), w.children(root).rend());
    while (!stack.empty()) {
        const engine::Entity e = stack.back();
        stack.pop_back();
        if (w.has<AnimationPlayer>(e)) {
            w.insert(root, Rig{e});
            return;
        }
        const auto kids = w.children(e);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    warn("glider: loaded scene has no animation player; model stays hidden");
}

// Handles each bound glider that has no GliderPose yet, so a rig bound before the graph was built
// is picked up on a later frame. Matches are collected first because inserting components changes
// the set the query is walking.
void start_glider_rig(engine::World& w) {
    const auto* a = w.get_resource<GliderAssets>();
    if (a == nullptr || !a->graph) return;
    std::vector<std::tuple<engine::Entity, engine::Entity, bool>> starting;
    w.query<const Rig, const GliderVisual>().without<GliderPose>().each([&](engine::Entity e, const Rig& rig, const GliderVisual& v) {
        if (w.has<AnimationPlayer>(rig.player)) starting.emplace_back(e, rig.player, v.open);
    });
    for (const auto& [root, player_e, open] : starting) {
        auto& player = *w.get_mut<AnimationPlayer>(player_e);
        player.stop_all();
        // The end of either clip is its resting pose, so a glider first seen open appears fully
        // open without playing the deployment. It stays paused because drive_glider_animation sets
        // the clip time itself.
        player.play(open ? a->deploy : a->fold).seek_to(1.0f).pause();
        w.insert(player_e, AnimationGraphRef{a->graph});
        w.insert(root, GliderPose{player_e, open ? 1.0f : 0.0f, open});
    }
}

// Advances progress and seeks the paused clip to match. A change of direction continues from the
// current progress: closing at 0.6 with a dt of 0.02 gives 0.58, and Fold is sought to 0.42.
void drive_glider_animation(engine::World& w) {
    const auto* a = w.get_resource<GliderAssets>();
    if (a == nullptr || !a->graph) return;
    const auto* time = w.get_resource<engine::Time>();
    const float dt = time ? time->delta_secs() : 0.0f;
    w.query<GliderPose, const GliderVisual, const Visibility>().each([&](engine::Entity e, GliderPose& pose, const GliderVisual& v, const Visibility& vis) {
        auto* player = w.get_mut<AnimationPlayer>(pose.player);
        if (player == nullptr) return;
        const float next = step_progress(pose.progress, v.open, dt);
        // The clip for the old direction must stop first, or both would be playing on the same
        // player.
        if (v.open != pose.open) {
            player->stop_all();
        } else if (next == pose.progress && vis.visible) {
            return;
        }
        player->play(v.open ? a->deploy : a->fold).seek_to(clip_time(next, v.open)).pause();
        pose.progress = next;
        pose.open = v.open;
        if (!vis.visible) w.get_mut<Visibility>(e)->visible = true;
    });
}

// Keeps one glider child per sampled player, updating the open flag of an existing one. Missing
// gliders are spawned after the query, since spawning and parenting would alter the entities being
// walked.
void attach_remote_gliders(engine::World& w) {
    const auto* a = w.get_resource<GliderAssets>();
    if (a == nullptr) return;
    std::vector<std::pair<engine::Entity, bool>> spawn;
    w.query<const remote_players::Sampled>().each([&](engine::Entity e, const remote_players::Sampled& s) {
        const bool open = (s.state.flags & FLAG_GLIDER_OPEN) != 0;
        for (const engine::Entity c : w.children(e)) {
            if (const GliderVisual* v = w.get<GliderVisual>(c)) {
                if (v->open != open) w.get_mut<GliderVisual>(c)->open = open;
                return;
            }
        }
        spawn.emplace_back(e, open);
    });
    for (const auto& [player, open] : spawn) {
        const engine::Entity g = spawn_glider_visual(w, *a, Transform{REMOTE_OFFSET, HALF_TURN, glm::vec3(1.0f)}, open);
        w.set_parent(g, player);
    }
}

// Normally the feet are derived from the eye, so the glider moves with the view: an eye at height
// 71.62 puts the feet at 70 and the glider at 71.4. A free camera leaves the body, so there the
// feet are interpolated between the two predicted ticks.
Transform local_glider_transform(const LocalGliderPlace& place) {
    const glm::vec3 pivot = place.free_camera ? place.previous_feet + (place.current_feet - place.previous_feet) * place.fraction
                                              : place.eye - glm::vec3(0.0f, EYE, 0.0f);
    const float yaw = place.yaw;
    return Transform{pivot + glm::vec3(0.0f, SHOULDER, 0.0f) + FORWARD * glm::vec3(std::sin(yaw), 0.0f, std::cos(yaw)),
                     about_y(yaw) * HALF_TURN, glm::vec3(1.0f)};
}

// Keeps at most one local glider, owned by the first chunk viewer found. Duplicates and gliders of
// another owner are despawned, as are all local ones when there is no prediction, no viewer, or
// the screen is not playing.
void update_local_glider(engine::World& w) {
    const auto* a = w.get_resource<GliderAssets>();
    const auto* predicted = w.get_resource<game::client_net::PredictedPlayer>();
    if (a == nullptr || !w.has_resource<engine::FixedTime>()) return;
    std::optional<std::pair<engine::Entity, glm::vec3>> own;
    w.query<const visuals::ChunkViewer, const Transform>().each([&](engine::Entity e, const visuals::ChunkViewer&, const Transform& t) {
        if (!own) own = std::pair{e, t.translation};
    });
    const bool exists = predicted != nullptr && own && screen_playing(w);
    std::vector<engine::Entity> extra;
    std::optional<engine::Entity> matched;
    w.query<const LocalGlider>().each([&](engine::Entity e, const LocalGlider& l) {
        if (exists && !matched && l.owner == own->first) matched = e;
        else extra.push_back(e);
    });
    for (const engine::Entity e : extra) w.despawn(e);
    if (!exists) return;
    const auto* input = w.get_resource<game::client_net::InputSource>();
    LocalGliderPlace place;
    place.eye = own->second;
    place.yaw = input ? input->yaw : 0.0f;
    if (const auto* overlays = w.get_resource<ui::Overlays>())
        place.free_camera = std::find(overlays->kinds.begin(), overlays->kinds.end(), FREE_CAMERA_OVERLAY) != overlays->kinds.end();
    if (place.free_camera) {
        const auto& c = predicted->current.pos;
        const auto& p = predicted->previous.pos;
        place.current_feet = {c.x, c.y, c.z};
        place.previous_feet = {p.x, p.y, p.z};
        place.fraction = static_cast<float>(w.resource<engine::FixedTime>().overstep_fraction());
    }
    const Transform t = local_glider_transform(place);
    const bool open = predicted->current.glider_open;
    if (matched) {
        // Overwrites last frame's tilted transform with the plain placement, from which
        // update_flight_attitude then derives its base.
        if (!(*w.get<Transform>(*matched) == t)) *w.get_mut<Transform>(*matched) = t;
        if (w.get<GliderVisual>(*matched)->open != open) w.get_mut<GliderVisual>(*matched)->open = open;
        return;
    }
    const engine::Entity g = spawn_glider_visual(w, *a, t, open);
    w.insert(g, LocalGlider{own->first});
}

// Gathers each glider's flight sample and applies update_attitude. A glider without a GliderPose
// counts as fully folded.
void update_flight_attitude(engine::World& w) {
    const auto* time = w.get_resource<engine::Time>();
    const float dt = time ? time->delta_secs() : 0.0f;
    const bool playing = screen_playing(w);
    const auto* predicted = w.get_resource<game::client_net::PredictedPlayer>();
    const auto* fixed = w.get_resource<engine::FixedTime>();
    const auto* input = w.get_resource<game::client_net::InputSource>();
    w.query<FlightAttitude, const GliderVisual, const Transform>().each(
        [&](engine::Entity e, FlightAttitude& att, const GliderVisual& v, const Transform& now) {
            AttitudeInput in;
            in.dt = dt;
            in.open = v.open;
            in.playing = playing;
            const auto* pose = w.get<GliderPose>(e);
            in.progress = pose ? pose->progress : 0.0f;
            const engine::Entity parent = w.parent(e);
            if (parent.is_none()) {
                if (predicted == nullptr) return;
                const auto& c = predicted->current;
                const auto& p = predicted->previous;
                // Blends the previous and current tick by the fixed step's overstep; without fixed
                // time the current tick is used as is.
                const float f = fixed ? static_cast<float>(fixed->overstep_fraction()) : 1.0f;
                const glm::vec3 cp(c.pos.x, c.pos.y, c.pos.z), pp(p.pos.x, p.pos.y, p.pos.z);
                const glm::vec3 cv(c.vel.x, c.vel.y, c.vel.z), pv(p.vel.x, p.vel.y, p.vel.z);
                in.sample = {pp + (cp - pp) * f, pv + (cv - pv) * f};
                // Headings are blended, the short way round, only if the glider was open in both
                // ticks; otherwise the current one is taken directly.
                in.glider_heading = c.glider_open && p.glider_open
                                        ? into_range(p.glider_heading + wrap_angle(c.glider_heading - p.glider_heading) * f)
                                        : c.glider_heading;
                in.body_yaw = input ? input->yaw : 0.0f;
                in.parent_yaw = 0.0f;
                // Takes off the forward offset that update_local_glider has just added, because
                // update_attitude adds it again along the glider's own yaw. This relies on both
                // systems reading the same input yaw within the frame.
                in.base = now.translation - FORWARD * glm::vec3(std::sin(in.body_yaw), 0.0f, std::cos(in.body_yaw));
            } else {
                const auto* s = w.get<remote_players::Sampled>(parent);
                if (s == nullptr) return;
                in.sample = {{s->state.pos.x, s->state.pos.y, s->state.pos.z}, {s->state.vel.x, s->state.vel.y, s->state.vel.z}};
                in.glider_heading = s->state.glider_heading;
                // Equal yaws leave only the heading's deviation from the body in the child's local
                // rotation.
                in.body_yaw = in.parent_yaw = s->state.yaw;
                // Only the height of REMOTE_OFFSET is kept, as update_attitude supplies the
                // forward part.
                in.base = {0.0f, REMOTE_OFFSET.y, 0.0f};
            }
            const Transform t = update_attitude(att, in, now.scale);
            if (!(t == now)) *w.get_mut<Transform>(e) = t;
        });
}

void GliderPlugin::build(engine::App& app) const {
    if (!app.is_added(models::ModelsPlugin{}.name())) app.add_plugin(models::ModelsPlugin{});
    app.add_systems(engine::Startup, engine::system("client::glider::load_glider_model", load_glider_model));
    // Chained so that a graph built this frame can start waiting rigs at once.
    app.add_systems(engine::Update, engine::chain(engine::system("client::glider::update_glider_model", update_glider_model),
                                                  engine::system("client::glider::start_glider_rig", start_glider_rig)));
    app.add_systems(engine::Update, engine::system("client::glider::attach_remote_gliders", attach_remote_gliders)
                                        .after_if_present(remote_players::REMOTE_PLAYERS_SYSTEMS));
    // The order matters: placement first, then progress, then the attitude that needs both. All
    // three run before animation and transform propagation, so the sought pose and the new
    // transform take effect in the same frame.
    app.add_systems(engine::PostUpdate, engine::chain(engine::system("client::glider::update_local_glider", update_local_glider),
                                                      engine::system("client::glider::drive_glider_animation", drive_glider_animation),
                                                      engine::system("client::glider::update_flight_attitude", update_flight_attitude))
                                            .after_if_present("client::play::follow_camera")
                                            .before(renderer::animation::ANIMATION)
                                            .before(renderer::hierarchy::PROPAGATE));
    app.world().observe<renderer::loader::SceneInstanceReady>(
        [](engine::World& w, const renderer::loader::SceneInstanceReady&, engine::Entity e) { bind_glider_rig(w, e); });
}

}  // namespace client::glider
