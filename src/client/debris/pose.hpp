#pragma once
// Where a debris body is drawn: its received keyframes sampled a fixed 4.8
// server ticks behind the clock, interpolated and never extrapolated.
#include <optional>
#include <utility>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/render/draw.hpp"
#include "engine/world.hpp"
#include "game/mirror/remote.hpp"
#include "game/protocol/debris.hpp"

namespace client::debris {

using game::protocol::debris::DebrisPoseHistory;

inline constexpr double DEBRIS_DELAY_TICKS = 4.8;

struct SampledPose {
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

// The sampling time: 4.8 ticks behind a synced clock, else +infinity (the newest key).
double debris_sample_time(const game::mirror::ServerClock* clock);

// None for an empty track.
std::optional<SampledPose> sample_debris_track(const DebrisPoseHistory& track, double time);

// The body's drawn transform; none without a stored track or with an empty one.
std::optional<render::Transform> debris_pose(const engine::World& world, engine::Entity body);

}  // namespace client::debris
