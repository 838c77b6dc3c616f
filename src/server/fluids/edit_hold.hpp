#pragma once
// The water's hold on player edits: a pour may wait for a grant while the grants are spoken for,
// an edit at or beside generated water whose lakes are still being built waits until they are,
// and pours may start only so many new fluid chunks a tick. A held edit is asked again every
// tick until the water lets it through.
#include <cstdint>

#include "server/fluids/state/fluid_sim.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

// An edit the water may hold back.
struct HoldAsk {
    std::uint64_t session = 0;
    std::uint64_t key = 0;    // unique among the edits held at once
    std::uint64_t since = 0;  // the fluid tick it was first held: older edits go first
    BlockPos cell;
    bool pour = false;
    bool solid = false;  // the target holds a solid block
};

// True when the water holds the edit back this tick; the holds that wait for the fluid tick
// leave their requests (a pour grant, a chunk to open, a held edit's slot) for it.
bool water_holds_edit(FluidSim& fluid, world::World& world, const HoldAsk& ask);

// A held edit was decided at last: the longest hold follows.
void hold_ended(EditHoldState& hold, std::uint64_t since, std::uint64_t now);

// The fluid tick's share of the hold: the waiting pours are granted, oldest first, each session
// once, up to the limit; the chunks held pours asked for join the tick's open requests; a new
// tick's allowance of new fluid chunks begins.
void edit_hold_tick(EditHoldState& hold, OpeningState& openings);

// One server tick of a standing simulation, which runs no fluid tick: at the fluid ticks' pace it
// takes the fluid tick's share of the hold, and the lake and reach tables built meanwhile go in,
// or an edit held for a grant, a new chunk or tables would wait, and every edit of its player
// behind it, until the simulation went on. The chunks the pours asked for wait for the next fluid
// tick. `world` null: no tables go in.
void edit_hold_standing_tick(FluidSim& fluid, const world::World* world);

}  // namespace server::fluids
