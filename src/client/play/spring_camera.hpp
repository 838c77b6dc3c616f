#pragma once
// The spring camera: the eye sinks while the spring boots charge and dips in a short bump on a
// spring landing, by the fall speed and the ground; one offset in [-0.12, 0] metres that the
// camera adds to the eye height.
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/app.hpp"
#include "game/client_net/prediction.hpp"

namespace client::play {

inline constexpr float SPRING_DIP_MAX_M = 0.11f;
inline constexpr float CAMERA_WEIGHT_MAX_M = 0.12f;
inline constexpr float BUMP_S = 0.24f;

// What the spring camera keeps of the own player's state between fixed steps.
struct CameraSample {
    std::uint32_t seq = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float vel_y = 0.0f;
    bool spring_leap = false;
    bool grounded = false;
};

// Resource: the eye's vertical offset (`offset`) and how it is made.
struct CameraWeight {
    bool bump_active = false;
    float bump_elapsed = 0.0f;
    float bump_amplitude = 0.0f;
    float weight = 0.0f;
    std::optional<CameraSample> last;
    float offset = 0.0f;
    bool context_present = false;
    std::uint8_t context_teleports = 0;

    void reset() {
        bump_active = false;
        weight = 0.0f;
        last.reset();
        offset = 0.0f;
        context_present = false;
    }
};

// The own player's predicted state while the player is steering: in play, no overlay but
// kinds 8 and 9, no chat line, admin panel or players tab open, the window focused, and not
// riding a boat, flying or swimming (the spring boots do nothing there). Otherwise none.
const game::client_net::PredictedPlayer* play_input_gate(const engine::World& world);

// Seconds since 1970-01-01 00:00 UTC; 0 before it.
double unix_seconds_now();
// The same of a system time.
double unix_seconds_of(std::chrono::system_clock::time_point t);

// The bump's depth of a spring landing at vertical speed `v` (m/s, negative down) on ground of
// factor `m` (1 hard, 0.75 soil, granular and foliage); none when `v` is not finite and below 0.
std::optional<float> bump_amplitude(float v, float m);
// The ground factor of a block id (1 outside the block kinds).
float ground_factor(std::uint16_t block);

// One fixed step of landing detection from the gated state (none: reset) and the replicated
// own player (present, teleports).
void sample_spring_step(CameraWeight& w, const game::client_net::PredictedPlayer* player, bool present,
                        std::uint8_t teleports, float ground);
// One frame: the charge dip, the bump and the offset.
void update_weight_frame(CameraWeight& w, const game::client_net::PredictedPlayer* player, std::optional<std::uint8_t> teleports,
                         float dt);

struct SpringCameraPlugin {
    std::string_view name() const { return "client::play::spring_camera::SpringCameraPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::play
