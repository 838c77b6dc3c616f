#pragma once
// The own player's predicted movement: the newest input frames applied at once, rebuilt from
// every new server state by replaying the frames the server had not applied yet.
#include <cstdint>

#include "game/client_net/input.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/stats.hpp"
#include "game/mirror/weather_view.hpp"
#include "game/objects/world_objects.hpp"
#include "game/protocol/messages.hpp"
#include "voxel_core/movement/step.hpp"

namespace game::client_net {

using MoveState = voxel_core::movement::MoveState;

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

inline constexpr float CORRECTION_MIN_M = 0.01f;

struct StepContext {
    const mirror::ClientWorld* world = nullptr;
    const objects::WorldObjects* objects = nullptr;
    mirror::ClientNetStats* stats = nullptr;  // counts the ticks when given
    const mirror::WeatherView* weather = nullptr;  // no wind without it
};

// Applies frames first..last (inclusive) of the history with the shared movement step.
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
