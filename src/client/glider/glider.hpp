#pragma once
// Gliders as rigged models: one under every remote player's body, one in front
// of the own view, held at a deploy progress that runs 0 (folded) to 1 (open)
// at one unit a second on the "Deploy" and "Fold" clips, and turned, banked and
// pitched with the flight.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"
#include "renderer/animation/player.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/loader/asset_loader.hpp"

namespace client::glider {

inline constexpr std::string_view GLIDER_MODEL_FILE = "models/glider.glb";
// The single-precision half turn about +y.
inline const glm::quat HALF_TURN{-4.371139e-8f, 0.0f, 1.0f, 0.0f};
inline constexpr glm::vec3 REMOTE_OFFSET{0.0f, 0.5f, 0.18f};
inline constexpr std::uint8_t FLAG_GLIDER_OPEN = 0x20;

struct GliderAssets {
    renderer::loader::SceneHandle scene;
    renderer::loader::DocumentHandle document;
    std::shared_ptr<const renderer::animation::AnimationGraph> graph;
    renderer::animation::NodeIndex deploy = 0, fold = 0;
    bool animations_prepared = false;
    bool atlas_prepared = false;
};

struct GliderVisual {
    bool open = false;
};

struct FlightSample {
    glm::vec3 position{0.0f}, velocity{0.0f};
};

struct FlightAttitude {
    std::optional<FlightSample> last;
    std::optional<float> heading;
    float roll = 0.0f, pitch = 0.0f;
};

struct Rig {
    engine::Entity player;
};

struct GliderPose {
    engine::Entity player;
    float progress = 0.0f;
    bool open = false;
};

struct LocalGlider {
    engine::Entity owner;
};

// The deploy progress after dt seconds towards the open or folded end.
float step_progress(float progress, bool open, float dt);
// The clip time that holds a progress: Deploy at p, Fold at 1 − p.
float clip_time(float progress, bool open);

float wrap_angle(float a);

// One frame of the attitude: the new roll and pitch in `a`, and the root's rotation and
// translation for a glider about `base` (its pivot, before the 0.18 m forward offset).
struct AttitudeInput {
    FlightSample sample;
    float glider_heading = 0.0f;
    float body_yaw = 0.0f, parent_yaw = 0.0f;
    float dt = 0.0f;
    bool open = false;
    float progress = 0.0f;
    bool playing = true;  // the Screen state is Playing (or absent)
    glm::vec3 base{0.0f};
};
renderer::hierarchy::Transform update_attitude(FlightAttitude& a, const AttitudeInput& in, glm::vec3 scale);

// Where the own glider hangs: at the shoulders below the eye, 0.18 m ahead along the yaw and
// turned with it. While the free camera roams the eye is not the player's, so the pivot is the
// player's own feet, interpolated between the last two fixed steps by `fraction`.
struct LocalGliderPlace {
    glm::vec3 eye{0.0f};
    bool free_camera = false;
    glm::vec3 previous_feet{0.0f}, current_feet{0.0f};
    float fraction = 0.0f;
    float yaw = 0.0f;
};
renderer::hierarchy::Transform local_glider_transform(const LocalGliderPlace& place);

// The overlay kind of the free (photo) camera.
inline constexpr std::uint8_t FREE_CAMERA_OVERLAY = 6;

engine::Entity spawn_glider_visual(engine::World& w, const GliderAssets& assets, const renderer::hierarchy::Transform& t, bool open);

void load_glider_model(engine::World& w);
void update_glider_model(engine::World& w);
void start_glider_rig(engine::World& w);
void attach_remote_gliders(engine::World& w);
void update_local_glider(engine::World& w);
void drive_glider_animation(engine::World& w);
void update_flight_attitude(engine::World& w);
void bind_glider_rig(engine::World& w, engine::Entity root);

struct GliderPlugin {
    std::string_view name() const { return "client::glider::GliderPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::glider
