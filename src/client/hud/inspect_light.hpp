#pragma once
// The inspect card's light lines: the block light that reaches the inspected
// block, as a level out of 15 with the colour of its source, from a flood of
// the mirror's lanterns, glow crystals and magma through a 33-block cube
// around it; and the sky light level.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "client/hud/inspect.hpp"
#include "engine/world.hpp"
#include "game/mirror/client_world.hpp"

namespace client::hud::inspect {

inline constexpr std::int32_t LIGHT_CUBE = 33;

enum class SkyState : std::uint8_t { None = 0, Valid = 1, Pending = 2 };

struct InspectLight {
    // Per counted emitter layer: the light level each cell of the cube was reached with.
    std::array<std::vector<std::uint8_t>, 3> levels;
    std::vector<std::uint8_t> open;
    std::vector<std::uint32_t> queue;
    InspectTarget target;
    std::uint32_t computations = 0;
    std::array<std::uint8_t, 4> colour{};
    SkyState sky_state = SkyState::Pending;
    std::uint8_t sky = 0;
};

// The block light colour at the cell: the per-channel maximum over the cell and its six
// face neighbours of the colours of the layers that reach them (fire and torches light
// through the point lights and are not counted).
std::array<std::uint8_t, 4> block_light_at(InspectLight& light, const game::mirror::ClientWorld& world,
                                           voxel_core::BlockPos cell);

// The read-out's sky level comes from the sky light's `visuals::SkyLevelAt`; without it the
// read-out shows no sky light.

void invalidate_inspect_light(engine::World& w);
void update_inspect_light(engine::World& w);

}  // namespace client::hud::inspect
