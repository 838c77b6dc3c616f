#pragma once
// The block a player looks at: a grid walk through the mirror from the eye, at most 5 m.
#include <array>
#include <cstdint>
#include <optional>

#include "game/mirror/client_world.hpp"

namespace game::mirror {

inline constexpr float PICK_REACH_M = 5.0f;

struct BlockHit {
    std::array<std::int32_t, 3> block{};
    std::array<std::int32_t, 3> normal{};  // the entered face; zero when the ray starts inside
    float distance = 0.0f;
    friend bool operator==(const BlockHit&, const BlockHit&) = default;
};

// Air and fire let the ray through; a cell of a missing chunk inside the layers or below the
// world stops it; above the world it passes.
std::optional<BlockHit> raycast_block(const ClientWorld& world, std::array<float, 3> origin,
                                      std::array<float, 3> direction);

}  // namespace game::mirror
