#pragma once
// A small world for the edit tests: a chunk of air over a chunk of stone, both loaded and held
// by one client whose player stands on the stone near the origin.
#include <memory>
#include <optional>
#include <vector>

#include "engine/world.hpp"
#include "game/objects/world_objects.hpp"
#include "server/edits/decide.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/persistence/object_state.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/world/columns.hpp"
#include "sim/physics_world.hpp"
#include "voxel_core/blocks.hpp"

namespace edits_fixture {

namespace ed = server::edits;
namespace blocks = voxel_core::blocks;
namespace edit = game::protocol::edit;
using game::protocol::EditRequest;
using game::protocol::Vec3;
using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

inline constexpr ChunkPos AIR_CHUNK{0, 0, 0};    // y 0..31
inline constexpr ChunkPos STONE_CHUNK{0, -1, 0};  // y -32..-1

inline EditRequest set(std::uint32_t seq, BlockPos pos, BlockId block) { return {seq, pos, edit::Set{block}}; }

struct EditsWorld {
    server::world::World world{7, voxel_core::worldgen::WorldgenKind::Flat,
                               std::make_shared<server::world::WorldgenColumns>()};
    server::world::ChunkChanges changes;
    game::objects::WorldObjects objects;
    server::persistence::ObjectState object_state;
    sim::PhysicsWorld bodies;

    EditsWorld() {
        load(AIR_CHUNK, blocks::AIR);
        load(STONE_CHUNK, blocks::STONE);
    }
    void load(ChunkPos p, BlockId id) {
        server::world::WorldChunk entry;
        entry.chunk = std::make_shared<voxel_core::Chunk>(id);
        world.chunks[p] = std::move(entry);
    }
    BlockId block(BlockPos p) const { return world.block_at(p).value_or(0xFFFF); }
    // Puts a block without recording a change, as a loaded chunk would hold it.
    void put(BlockPos p, BlockId id) { (void)world.set_block(p, id); }
    // A resting body of one cell's size centred at `centre`, tagged as the server tags it.
    void body_at(sim::Vec3 centre, sim::UserValue tag) {
        (void)bodies.add_body(tag, sim::BoxBody{sim::BodyKind::Dynamic, centre, {0.5f, 0.5f, 0.5f}, 1000.0f, {}});
    }
};

struct EditsFixture : EditsWorld {
    engine::Entity client{3, 1};
    ed::EditSession edits;
    server::streaming::StreamSession stream;
    std::optional<game::protocol::PlayerState> player = game::protocol::PlayerState{};
    std::vector<Vec3> others;  // the feet of the other players
    bool spectator = false;
    std::uint32_t tick = 10;
    // With a fluid world pours reach its cells, and it may hold edits back; without one the tools
    // are refused either way.
    std::unique_ptr<engine::World> app;

    EditsFixture() {
        stream.known_chunks = {AIR_CHUNK, STONE_CHUNK};
        player->pos = {0.5f, 0.0f, 0.5f};
    }
    void queue(EditRequest r) { edits.pending_edits.push_back(r); }
    server::fluids::FluidSim& with_fluids() {
        app = std::make_unique<engine::World>();
        app->insert_resource(server::fluids::FluidSim{});
        return fluid();
    }
    server::fluids::FluidSim& fluid() { return app->resource_mut<server::fluids::FluidSim>(); }
    // One tick of decisions for this client.
    void decide() {
        std::vector<Vec3> feet = others;
        if (player) feet.push_back(player->pos);
        ed::EditWorld w{world, changes, objects, object_state, feet, tick, app.get(), &bodies};
        ed::decide_client_edits(w, ed::EditClient{client, edits, stream, spectator, player ? &*player : nullptr});
        ++tick;
    }
    // The recorded outcome of the request, none when it was not recorded.
    std::optional<std::uint8_t> outcome(std::uint32_t seq) const {
        for (const auto& o : edits.edit_outcomes)
            if (o.request.seq == seq) return o.reason;
        return std::nullopt;
    }
    bool resent(BlockPos p) const {
        for (const auto& c : stream.block_resyncs)
            if (c == p) return true;
        return false;
    }
};

inline std::uint8_t code(ed::EditReject r) { return server::persistence::reason_code(r); }

}  // namespace edits_fixture
