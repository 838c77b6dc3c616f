#pragma once
// The own player's predicted movement: the newest input frames applied at once, rebuilt from
// every new server state by replaying the frames the server had not applied yet.
#include <cstdint>
#include <functional>

#include "game/client_net/input.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/stats.hpp"
#include "game/objects/world_objects.hpp"
#include "game/protocol/messages.hpp"

namespace game::client_net {

struct MoveState {
    protocol::Vec3 pos;
    protocol::Vec3 vel;
    float glider_heading = 0.0f;
    bool gliding = false;
    bool glide_latch = false;
    bool glide_closed = false;
    std::uint8_t stun = 0;
    std::array<bool, 2> spring_flags{};
    std::uint8_t spring_delay = 0;
    std::uint8_t spring_charge = 0;
    std::uint8_t spring_launch_charge = 0;
    bool grounded = false;
    bool flying = false;
    bool in_water = false;
    bool boat = false;
    bool boat_latch = false;
    friend bool operator==(const MoveState&, const MoveState&) = default;
};

MoveState move_state_of(const protocol::PlayerState& s);

// Resource; absent until the first server state of the own player arrives.
struct PredictedPlayer {
    std::uint32_t seq = 0;
    MoveState current;
    MoveState previous;
};

// Resource: visual offset added to the drawn own-player position; fades on the camera side.
struct CorrectionOffset {
    protocol::Vec3 value;
};

// The shared movement step (one tick, 1/64 s) that prediction runs; answers whether a water
// current pushed the player. Provided by the movement code; without it no frame is predicted
// and the prediction follows the server's states as they arrive.
using MovementStepFn = std::function<bool(MoveState& state, const InputSource& input, const mirror::ClientWorld& world,
                                          const objects::WorldObjects* objects, protocol::Vec3 wind)>;

// Resource.
struct MovementStep {
    MovementStepFn step;
};

inline constexpr float CORRECTION_MIN_M = 0.01f;

struct StepContext {
    const MovementStep* movement = nullptr;
    const mirror::ClientWorld* world = nullptr;
    const objects::WorldObjects* objects = nullptr;
    mirror::ClientNetStats* stats = nullptr;  // counts the ticks when given
};

// Applies frames first..last (inclusive) of the history; nothing without a movement step.
void apply_frames(MoveState& state, const InputHistory& history, std::uint32_t first, std::uint32_t last,
                  const StepContext& ctx);

// The first frame of a replay after frame `after`: max(after + 1, n - 127), saturating.
std::uint32_t replay_start(std::uint32_t after, std::uint32_t n);

struct Correction {
    float error_m = 0.0f;
    bool counted = false;
};

// Counts a correction from the old prediction to the rebuilt one and adds it to the offset.
Correction count_correction(const MoveState& predicted, const MoveState& rebuilt, mirror::ClientNetStats& stats,
                            CorrectionOffset& offset);

}  // namespace game::client_net
