#pragma once
// The play scripts' test bench: a flat mirrored world and a kinematic puppet that stands in for
// the server and the prediction. It moves the player from each tick's output with the game's
// own movement step (walking or flying speed, gravity) and writes the script's block edits
// into the world as an accepting server would.
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "client/autopilot/probes.hpp"
#include "client/autopilot/runner.hpp"
#include "client/autopilot/script_state.hpp"
#include "engine/world.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/session.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace autopilot_test {

using client::autopilot::ScriptContext;
using client::autopilot::ScriptEdit;
using client::autopilot::ScriptOutput;
using client::autopilot::ScriptStage;
using client::autopilot::ScriptState;
using voxel_core::BlockPos;

// Chunk columns -r..r in x and z, layers -2..5: stone up to y = 31 (layer 0 all `top`), air
// above (the ground is 32).
inline game::mirror::ClientWorld flat_world(std::int32_t r, std::uint16_t top = voxel_core::blocks::STONE) {
    game::mirror::ClientWorld w;
    const auto stone = std::make_shared<const voxel_core::Chunk>(voxel_core::blocks::STONE);
    const auto ground = std::make_shared<const voxel_core::Chunk>(top);
    const auto air = std::make_shared<const voxel_core::Chunk>();
    for (std::int32_t x = -r; x <= r; ++x) {
        for (std::int32_t z = -r; z <= r; ++z) {
            for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
                w.insert_chunk({x, y, z}, y < 0 ? stone : (y == 0 ? ground : air));
            }
        }
    }
    return w;
}

// A flat world of chunk radius `r` in the mirror, joined to a server whose spawn is (0.5, 32, 0.5),
// with the own player standing at `feet`.
inline void stand_on_flat_world(engine::World& w, std::int32_t r, const decltype(game::client_net::MoveState::pos)& feet) {
    w.resource_mut<game::mirror::ClientWorld>() = flat_world(r);
    w.insert_resource(game::mirror::ServerWelcome{1, {0.5f, 32.0f, 0.5f}, 0});
    game::client_net::PredictedPlayer me;
    me.current.pos = feet;
    me.current.grounded = true;
    me.previous = me.current;
    w.insert_resource(me);
}

inline void set(game::mirror::ClientWorld& w, BlockPos p, std::uint16_t block) {
    std::vector<game::mirror::ChunkEvent> events;
    w.set_block(p, block, events);
}

struct StageEntry {
    std::uint32_t tick = 0;
    ScriptStage stage = ScriptStage::Pick;
};

class Puppet {
public:
    Puppet(ScriptState state, std::int32_t chunk_radius = 3, std::uint16_t top = voxel_core::blocks::STONE)
        : world(flat_world(chunk_radius, top)), state(std::move(state)) {
        ctx.world = &world;
        ctx.spawn = {0.5f, 32.0f, 0.5f};
        ctx.pos = ctx.spawn;
        ctx.grounded = true;
        player.pos = {ctx.pos.x, ctx.pos.y, ctx.pos.z};
        player.grounded = true;
        stages.push_back({0, this->state.stage});
    }

    // One fixed tick: the script, its edit, the move.
    const ScriptOutput& tick() {
        ctx.world = &world;
        client::autopilot::run_script_stage(last, state, ctx);
        if (state.stage != stages.back().stage) stages.push_back({state.tick, state.stage});
        if (last.edit) {
            edits.push_back(*last.edit);
            edit_ticks.push_back(state.tick);
            if (last.edit->op == client::autopilot::OP_SET) set(world, last.edit->cell, last.edit->block);
        }
        move(last);
        return last;
    }
    void run(std::uint32_t ticks) {
        for (std::uint32_t i = 0; i < ticks; ++i) tick();
    }
    // Runs until the stage is entered; false when the limit passes first.
    bool run_until(ScriptStage stage, std::uint32_t limit) {
        for (std::uint32_t i = 0; i < limit; ++i) {
            tick();
            if (state.stage == stage) return true;
        }
        return false;
    }

    std::vector<ScriptStage> stage_names() const {
        std::vector<ScriptStage> out;
        for (const auto& e : stages) out.push_back(e.stage);
        return out;
    }

    game::mirror::ClientWorld world;
    ScriptState state;
    ScriptContext ctx;
    game::client_net::MoveState player;
    ScriptOutput last;
    std::vector<ScriptEdit> edits;
    std::vector<std::uint32_t> edit_ticks;
    std::vector<StageEntry> stages;

private:
    // The game's own prediction step from the tick's input: walking, flying, gravity and the
    // blocks the script placed.
    void move(const ScriptOutput& o) {
        game::client_net::InputSource source;
        client::autopilot::copy_script_input(o, source);
        const auto frame = game::client_net::frame_of(source, history_.seq + 1);
        if (!frame) return;
        history_.push(*frame);
        const game::client_net::StepContext step{&world, nullptr, nullptr, nullptr};
        game::client_net::apply_frames(player, history_, history_.seq, history_.seq, step);
        ctx.pos = {player.pos.x, player.pos.y, player.pos.z};
        ctx.vel = {player.vel.x, player.vel.y, player.vel.z};
        ctx.grounded = player.grounded;
        ctx.flying = player.flying;
        ctx.in_water = player.swimming;
        ctx.in_boat = player.in_boat;
    }

    game::client_net::InputHistory history_;
};

}  // namespace autopilot_test
