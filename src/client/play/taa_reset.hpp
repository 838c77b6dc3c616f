#pragma once
// Drops the camera's temporal anti-aliasing history when the view jumps: the camera turned
// active, moved more than 8 m in a frame, or the own player changed or teleported (again on
// the first frame the fixed clock moves after it, when the new place is first simulated).
#include <cstdint>
#include <optional>
#include <string_view>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "engine/time.hpp"

namespace client::play {

inline constexpr float TAA_JUMP_M = 8.0f;

struct TaaWatch {
    bool seen = false;
    glm::vec3 translation{0.0f};
    engine::Duration fixed_elapsed{0};
    std::optional<engine::Entity> player;
    std::uint8_t teleports = 0;
    bool was_active = false;
    bool pending = false;
};

// One frame's view of what the rule reads.
struct TaaFrame {
    bool active = true;
    glm::vec3 translation{0.0f};
    std::optional<std::pair<engine::Entity, std::uint8_t>> player;  // the own player and its teleports
    engine::Duration fixed_elapsed{0};
};

// Records the frame and says whether the history is dropped.
bool taa_reset_due(TaaWatch& watch, const TaaFrame& frame);

struct TaaResetPlugin {
    std::string_view name() const { return "client::play::taa::TaaResetPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::play
