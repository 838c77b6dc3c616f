// Edits through a whole server in the process: two clients hold the chunks around the spawn;
// the first one's placed block reaches the second, the first hears its acknowledgement, and
// refused edits come back with their reason and the cell's true block.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "game/protocol/messages.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/messages.hpp"
#include "server/tests/session_parts.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/edits/edit_session.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/step.hpp"
#include "server/players/client_session.hpp"
#include "server/testing/server_harness.hpp"
#include "server/persistence/object_state.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server_edits_in_app_test {

namespace {

namespace wm = game::protocol::world_msg;
namespace blocks = voxel_core::blocks;
using game::protocol::EditRequest;
using game::replication::FromClient;
using server::edits::EditReject;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

constexpr std::int32_t X = 2, Z = 2;

std::uint8_t code(EditReject r) { return server::persistence::reason_code(r); }

// The last block the messages give the cell.
std::optional<std::uint16_t> changed_block(const std::vector<wm::WorldMsg>& msgs, BlockPos p) {
    const ChunkPos chunk = voxel_core::chunk_pos_of(p);
    const auto cell = voxel_core::cell_index(voxel_core::local_pos_of(p));
    std::optional<std::uint16_t> found;
    for (const auto& m : msgs)
        if (const auto* c = std::get_if<wm::BlockChanges>(&m.msg); c && c->pos == chunk)
            for (const auto& change : c->changes)
                if (change.cell == cell) found = change.kind;
    return found;
}

std::optional<std::uint32_t> ack_in(const std::vector<wm::WorldMsg>& msgs) {
    std::optional<std::uint32_t> ack;
    for (const auto& m : msgs)
        if (const auto* e = std::get_if<wm::FluidEnd>(&m.msg)) ack = e->value;
    return ack;
}

// Two clients on the flat world holding the chunks around the spawn, both players standing on
// the ground of the column (X, Z).
class EditsInApp : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = server::testing::ServerHarness::start();
        ASSERT_TRUE(started) << started.error().message;
        h.emplace(std::move(*started));
        a = h->connect_client();
        b = h->connect_client();
        h->step();
        h->record<wm::WorldMsg>();
        // The flat world's surface lies in one of these two layers.
        stand_at(65.0f);
        for (engine::Entity c : {a, b}) h->world().send(FromClient<game::protocol::ClientSettings>{c, {2, false, 0}});
        ASSERT_TRUE(stream_spawn_area({0, 2, 0}, {0, 1, 0}));
        ground = 84;
        while (ground > 44 && !voxel_core::block_is_solid(block({X, ground, Z}).value_or(blocks::AIR))) --ground;
        ASSERT_TRUE(voxel_core::block_is_solid(*block({X, ground, Z})));
        ASSERT_TRUE(session(a).stream.known_chunks.contains(voxel_core::chunk_pos_of({X, ground + 1, Z})));
        stand_at(static_cast<float>(ground + 1));
        h->clear_sent<wm::WorldMsg>();
    }

    server_test::SessionParts session(engine::Entity c) {
        return server_test::parts_of(h->world(), c);
    }
    void stand_at(float y) {
        for (engine::Entity c : {a, b})
            h->world().get_mut<game::protocol::PlayerState>(session(c).player)->pos = {0.5f, y, 0.5f};
    }
    void send(EditRequest r) { h->world().send(FromClient<EditRequest>{a, r}); }
    std::optional<voxel_core::BlockId> block(BlockPos p) { return h->resource<server::world::World>().block_at(p); }
    std::optional<std::uint8_t> outcome(std::uint32_t seq) {
        for (const auto& o : session(a).edits.edit_outcomes)
            if (o.request.seq == seq) return o.reason;
        return std::nullopt;
    }

    // Steps until both clients hold the two chunks, acknowledging every frame.
    bool stream_spawn_area(ChunkPos above, ChunkPos below) {
        std::uint32_t received[2] = {0, 0};
        const engine::Entity clients[2] = {a, b};
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            h->step();
            for (int i = 0; i < 2; ++i) {
                for (const auto& m : h->sent<wm::WorldMsg>())
                    if (std::holds_alternative<wm::Chunk>(m.message.msg) && m.mode.includes(clients[i])) ++received[i];
                h->world().send(FromClient<game::protocol::ChunkAck>{clients[i], {received[i], 0}});
            }
            h->clear_sent<wm::WorldMsg>();
            const auto holds = [&](engine::Entity c) {
                const auto& known = session(c).stream.known_chunks;
                return known.contains(above) && known.contains(below);
            };
            if (holds(a) && holds(b)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // chunk loads run on worker threads
        }
        return false;
    }

    // What the client was sent since the last clear.
    std::vector<wm::WorldMsg> received_by(engine::Entity c) {
        std::vector<wm::WorldMsg> out;
        for (const auto& m : h->sent<wm::WorldMsg>())
            if (m.mode.includes(c)) out.push_back(m.message);
        return out;
    }

    std::optional<server::testing::ServerHarness> h;
    engine::Entity a, b;
    std::int32_t ground = 0;
};

TEST_F(EditsInApp, PlacerHearsItsAckAndRefusedCellsComeBackTrue) {
    const BlockPos placed{X, ground + 1, Z};
    send({1, placed, game::protocol::edit::Set{blocks::BRICKS}});
    h->step();
    EXPECT_EQ(block(placed), blocks::BRICKS);
    EXPECT_EQ(outcome(1), server::edits::EDIT_ACCEPTED);
    EXPECT_EQ(ack_in(received_by(a)), 1u);
    EXPECT_TRUE(h->resource<server::world::ChunkChanges>().changed_cells.empty());  // emptied after the tick
    h->clear_sent<wm::WorldMsg>();

    const BlockPos ground_cell{X, ground, Z};
    const voxel_core::BlockId ground_block = *block(ground_cell);
    send({2, {X, 300, Z}, game::protocol::edit::Set{blocks::BRICKS}});
    send({3, {X, ground + 1, 3000}, game::protocol::edit::Set{blocks::BRICKS}});
    send({4, ground_cell, game::protocol::edit::Set{blocks::BRICKS}});
    h->step();
    EXPECT_EQ(outcome(2), code(EditReject::Range));
    EXPECT_EQ(outcome(3), code(EditReject::NotLoaded));
    EXPECT_EQ(outcome(4), code(EditReject::Occupied));
    const auto to_a = received_by(a);
    EXPECT_EQ(ack_in(to_a), 4u);
    EXPECT_EQ(changed_block(to_a, ground_cell), ground_block);  // the true block, resent
    EXPECT_FALSE(changed_block(received_by(b), ground_cell));
    h->clear_sent<wm::WorldMsg>();

    // With the credit full again, far more removals than it covers: twenty go, the rest come back.
    h->step(64);
    h->clear_sent<wm::WorldMsg>();
    const std::uint32_t first = 5, count = 30;
    const auto ground_at = [&](std::uint32_t i) {
        return BlockPos{static_cast<std::int32_t>(i % 6), ground, static_cast<std::int32_t>(i / 6)};
    };
    for (std::uint32_t i = 0; i < count; ++i) send({first + i, ground_at(i), game::protocol::edit::Set{blocks::AIR}});
    h->step();
    EXPECT_EQ(session(a).edits.edits_accepted, 1u + 20u);
    EXPECT_EQ(outcome(first + 19), server::edits::EDIT_ACCEPTED);
    EXPECT_EQ(outcome(first + 20), code(EditReject::Rate));
    EXPECT_EQ(block(ground_at(count - 1)), ground_block);
    EXPECT_EQ(changed_block(received_by(a), ground_at(count - 1)), ground_block);
    EXPECT_EQ(ack_in(received_by(a)), first + count - 1);
}

TEST_F(EditsInApp, PlacedBlockReachesTheOtherClientInTheSameTick) {
    const BlockPos placed{X, ground + 1, Z};
    send({1, placed, game::protocol::edit::Set{blocks::BRICKS}});
    h->step();
    EXPECT_EQ(changed_block(received_by(b), placed), blocks::BRICKS);
    EXPECT_EQ(changed_block(received_by(a), placed), blocks::BRICKS);
}

// A pour is in the water when the next edit of the tick is decided: a fire lit in the same cell
// after it, beside fuel, finds the water there and is refused.
TEST_F(EditsInApp, AFireLitWhereAPourWentInTheSameTickIsRefused) {
    const BlockPos fuel{X, ground + 1, Z};
    const BlockPos cell{X + 1, ground + 1, Z};
    send({1, fuel, game::protocol::edit::Set{blocks::PLANKS}});
    h->step();
    ASSERT_EQ(block(fuel), blocks::PLANKS);
    send({2, cell, game::protocol::edit::Pour{}});
    send({3, cell, game::protocol::edit::Ignite{}});
    h->step();
    EXPECT_EQ(outcome(2), server::edits::EDIT_ACCEPTED);
    EXPECT_EQ(outcome(3), code(EditReject::ToolTarget));
    EXPECT_EQ(block(cell), blocks::AIR);
    EXPECT_EQ(ack_in(received_by(a)), 3u);
}

// With the simulation standing, no fluid tick takes its share of the hold on pours: a pour held
// for a new fluid chunk past the tick's allowance, or for a grant while every grant is another
// player's, still goes within a fluid tick's time, and the player's edit behind it with it,
// while the simulation stays where it stood. The first pour gives the chunk its fluid data,
// which the second's hold for a grant needs.
TEST_F(EditsInApp, APourHeldByTheWaterGoesWhileTheSimulationStands) {
    namespace fl = server::fluids;
    struct Case {
        const char* name;
        BlockPos pour, placed;
        void (*hold)(fl::FluidSim&);
    };
    const Case cases[] = {
        {"the new fluid chunks of the tick spent", {X + 1, ground + 1, Z}, {X, ground + 1, Z},
         [](fl::FluidSim& w) { w.hold.new_fluid_chunks_this_tick = fl::NEW_FLUID_CHUNKS_PER_TICK; }},
        {"every grant another player's", {X + 1, ground + 1, Z + 2}, {X, ground + 2, Z},
         [](fl::FluidSim& w) { w.hold.pour_grants = {101, 102, 103, 104, 105, 106, 107, 108}; }},
    };
    h->resource<server::runtime::SimControl>().paused = true;
    h->step();
    const std::uint64_t stood_at = h->resource<server::runtime::SimTick>().value;
    std::uint32_t seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.hold(h->resource<fl::FluidSim>());
        const std::uint32_t pour = ++seq, set = ++seq;
        send({pour, c.pour, game::protocol::edit::Pour{}});
        send({set, c.placed, game::protocol::edit::Set{blocks::BRICKS}});
        h->step();
        EXPECT_EQ(outcome(pour), std::nullopt) << "held for its tick";
        for (std::uint64_t i = 0; i < 2 * fl::FLUID_TICK_EVERY && !outcome(set); ++i) h->step();
        EXPECT_EQ(outcome(pour), server::edits::EDIT_ACCEPTED);
        EXPECT_EQ(outcome(set), server::edits::EDIT_ACCEPTED);
        EXPECT_EQ(block(c.placed), blocks::BRICKS);
    }
    EXPECT_EQ(h->resource<server::runtime::SimTick>().value, stood_at);
}

// A cannon shot is counted for its shooter only when it is accepted: the second shot, within
// the reload, is not, nor does another player get it.
TEST_F(EditsInApp, OnlyAcceptedCannonShotsAreCounted) {
    const BlockPos eye{0, ground + 2, 0};
    // Fired towards +z, so the muzzle lies in a chunk the fixture waited for: a chunk not loaded
    // yet counts as solid, and the shot would meet it whenever its load came late.
    h->world().get_mut<game::protocol::PlayerState>(session(a).player)->yaw = 3.14159265f;
    send({1, eye, game::protocol::edit::Cannon{}});
    send({2, eye, game::protocol::edit::Cannon{}});
    h->step();
    EXPECT_EQ(outcome(1), server::edits::EDIT_ACCEPTED);
    EXPECT_EQ(outcome(2), code(EditReject::ToolCap));
    EXPECT_EQ(session(a).edits.cannon_shots, 1u);
    EXPECT_EQ(session(a).edits.edits_accepted, 1u);
    EXPECT_EQ(session(b).edits.cannon_shots, 0u);
}

// Two players who aim at one top face and place a crate there in the same tick: one takes the
// cell and the next id, the other's aim now meets that crate before the face; both see the one
// crate. Then
// one removes it while the other uses it in the same tick: the later edit finds no such object.
TEST_F(EditsInApp, TwoPlayersEditingOneCrateInOneTickAreTakenInTurn) {
    for (engine::Entity c : {a, b}) {
        auto* p = h->world().get_mut<game::protocol::PlayerState>(session(c).player);
        p->yaw = -2.3561945f;  // towards +x and +z, at the top face of (X, ground, Z)
        p->pitch = -std::atan2(1.62f, 2.0f * std::sqrt(2.0f));
    }
    const auto outcome_of = [&](engine::Entity c, std::uint32_t seq) -> std::optional<std::uint8_t> {
        for (const auto& o : session(c).edits.edit_outcomes)
            if (o.request.seq == seq) return o.reason;
        return std::nullopt;
    };
    const BlockPos anchor{X, ground + 1, Z};
    const auto first_id = h->resource<server::persistence::ObjectState>().next_id;
    for (engine::Entity c : {a, b})
        h->world().send(FromClient<EditRequest>{c, {1, anchor, game::protocol::edit::Object{game::protocol::edit::Place{0, 0}}}});
    h->step();
    const std::optional<std::uint8_t> placed[2] = {outcome_of(a, 1), outcome_of(b, 1)};
    ASSERT_TRUE(placed[0] && placed[1]);
    EXPECT_EQ(std::min(*placed[0], *placed[1]), code(EditReject::ToolTarget)) << int(*placed[0]) << " " << int(*placed[1]);
    EXPECT_EQ(std::max(*placed[0], *placed[1]), server::edits::EDIT_ACCEPTED);
    const auto& objects = h->resource<game::objects::WorldObjects>();
    ASSERT_EQ(objects.by_id.size(), 1u);
    EXPECT_EQ(objects.by_id.begin()->first, first_id);
    EXPECT_EQ(h->resource<server::persistence::ObjectState>().next_id, first_id + 1);
    // Each placement is counted once by its session, the accepted one among the accepted edits.
    std::uint32_t accepted = 0;
    for (engine::Entity c : {a, b}) {
        const auto& e = session(c).edits;
        std::uint32_t refused = 0;
        for (const std::uint32_t n : e.reject_counts) refused += n;
        EXPECT_EQ(e.edits_accepted + refused, 1u);
        accepted += e.edits_accepted;
    }
    EXPECT_EQ(accepted, 1u);
    for (engine::Entity c : {a, b}) {
        std::vector<std::uint64_t> heard;
        for (const auto& m : received_by(c))
            if (const auto* o = std::get_if<wm::Objects>(&m.msg))
                for (const auto& r : o->changed) heard.push_back(r.id);
        EXPECT_EQ(heard, std::vector<std::uint64_t>{first_id});
    }

    h->clear_sent<wm::WorldMsg>();
    h->world().send(FromClient<EditRequest>{a, {2, anchor, game::protocol::edit::Object{game::protocol::edit::Remove{first_id}}}});
    h->world().send(FromClient<EditRequest>{b, {2, anchor, game::protocol::edit::Object{game::protocol::edit::Interact{first_id}}}});
    h->step();
    const std::optional<std::uint8_t> edited[2] = {outcome_of(a, 2), outcome_of(b, 2)};
    ASSERT_TRUE(edited[0] && edited[1]);
    EXPECT_TRUE(objects.by_id.empty());
    const bool removed_first = *edited[0] == server::edits::EDIT_ACCEPTED && *edited[1] == code(EditReject::Id);
    const bool used_first = *edited[0] == server::edits::EDIT_ACCEPTED && *edited[1] == server::edits::EDIT_ACCEPTED;
    EXPECT_TRUE(removed_first || used_first) << int(*edited[0]) << " " << int(*edited[1]);
}

// Whatever takes the block under a crate away (an edit, a fire, a blast) takes the crate in the
// same tick, and both clients hear of it; a solid block in its place keeps it.
TEST_F(EditsInApp, ACrateGoesInTheTickItsGroundIsTakenAndBothClientsHear) {
    struct Case {
        const char* name;
        bool by_edit;  // else written by the world's own systems with this origin
        std::uint32_t origin;
        voxel_core::BlockId block;
        bool removed;
    };
    const Case cases[] = {
        {"broken by the player", true, 0, blocks::AIR, true},
        {"burnt away", false, server::world::ORIGIN_BURNING, blocks::AIR, true},
        {"blasted", false, server::world::ORIGIN_BLAST_CELLS, blocks::AIR, true},
        {"set on fire", false, server::world::ORIGIN_FIRE_SPREAD, blocks::FIRE, true},
        {"turned to rubble", false, server::world::ORIGIN_IMPACT, blocks::RUBBLE, false},
    };
    std::uint32_t seq = 10;
    for (const auto& c : cases) {
        auto& objects = h->resource<game::objects::WorldObjects>();
        auto& state = h->resource<server::persistence::ObjectState>();
        const BlockPos under{X, ground, Z};
        if (block(under) != blocks::STONE) {
            server::world::apply_block_edit(h->resource<server::world::World>(), h->resource<server::world::ChunkChanges>(),
                                            under, blocks::STONE, server::world::ORIGIN_SYSTEMS);
            h->step();
        }
        const game::objects::ObjectInstance crate{state.next_id++, 0, {X, ground + 1, Z}, 0, 0};
        ASSERT_TRUE(game::objects::place_object_checked(objects, crate)) << c.name;
        server::persistence::note_object_change(state, crate, false);
        h->step(64);  // the rate credit full again
        h->clear_sent<wm::WorldMsg>();
        if (c.by_edit) {
            send({++seq, under, game::protocol::edit::Set{blocks::AIR}});
        } else {
            server::world::apply_block_edit(h->resource<server::world::World>(), h->resource<server::world::ChunkChanges>(),
                                            under, c.block, c.origin);
        }
        h->step();
        ASSERT_EQ(block(under), c.block) << c.name;
        EXPECT_EQ(!h->resource<game::objects::WorldObjects>().by_id.contains(crate.id), c.removed) << c.name;
        for (engine::Entity client : {a, b}) {
            bool heard = false;
            for (const auto& m : received_by(client))
                if (const auto* o = std::get_if<wm::Objects>(&m.msg))
                    for (const auto id : o->removed) heard = heard || id == crate.id;
            EXPECT_EQ(heard, c.removed) << c.name;
        }
        if (!c.removed) {
            game::objects::remove_object_entry(objects, crate.id);
            server::persistence::note_object_change(state, crate, true);
        }
    }
}

}  // namespace

}  // namespace server_edits_in_app_test
