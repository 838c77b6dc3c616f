#pragma once
// The server's water: the fluid resource, the fluid tick around the rigid-body step, the level
// window, the frames each client is sent, and the fluid side of loads, edits, pours and saves.
#include <span>
#include <string_view>

#include "engine/app.hpp"
#include "voxel_core/chunk.hpp"

namespace server::fluids {

inline constexpr std::string_view FLUID_WINDOW = "server::fluids::fluid_window_system";
inline constexpr std::string_view FLUID_SYNC = "server::fluids::fluid_world_sync_system";
inline constexpr std::string_view FLUID_SEND = "server::fluids::fluid_send_system";

// The block writes since the water last took them reach it, as at the end of a tick: a solid
// block displaces the water in its cell, and the chunks whose water changed get their save
// snapshot. For writes made after the tick's end, which the final save must see.
void fluid_take_block_writes(engine::World& world);

// Whether the fluid wire publishes the chunk's levels: such a chunk gets its water as fluid
// frames, and its chunk frame goes without the generated water.
bool wire_holds_levels(const engine::World& world, voxel_core::ChunkPos chunk);

// The chunks whose water went back to its generated state this tick; their holders are sent
// them whole again.
std::span<const voxel_core::ChunkPos> reverted_chunks(const engine::World& world);

struct FluidsPlugin {
    std::string_view name() const { return "server::fluids::FluidsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::fluids
