// A whole server in the process: a client that asks for view radius 12 on a flat world gets
// every chunk of its view once, nearest columns first, as fast as it acknowledges them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/protocol/messages.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/messages.hpp"
#include "server/fluids/wire/send.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/players/client_session.hpp"
#include "server/testing/server_harness.hpp"
#include "server/streaming/view_requests.hpp"

namespace server_streaming_end_to_end_test {

namespace {

namespace wm = game::protocol::world_msg;
using voxel_core::ChunkPos;

std::int64_t column_d2(ChunkPos c, ChunkPos centre) {
    const std::int64_t dx = c.x - centre.x, dz = c.z - centre.z;
    return dx * dx + dz * dz;
}

TEST(StreamEndToEnd, RadiusTwelveOnFlatArrivesWholeNearestFirst) {
    auto started = server::testing::ServerHarness::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& h = *started;
    const engine::Entity client = h.connect_client();
    h.step();
    h.record<wm::WorldMsg>();
    h.world().send(game::replication::FromClient<game::protocol::ClientSettings>{client, {12, false, 0}});

    std::vector<ChunkPos> received;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const auto session = [&]() -> const server::streaming::StreamSession& {
        return *h.world().get<server::streaming::StreamSession>(client);
    };
    while (std::chrono::steady_clock::now() < give_up) {
        h.step();
        const std::size_t before = received.size();
        for (const auto& m : h.sent<wm::WorldMsg>()) {
            if (const auto* c = std::get_if<wm::Chunk>(&m.message.msg); c && m.mode.includes(client)) {
                received.push_back(c->pos);
            }
        }
        h.clear_sent<wm::WorldMsg>();
        if (received.size() != before) {
            h.world().send(game::replication::FromClient<game::protocol::ChunkAck>{
                client, {static_cast<std::uint32_t>(received.size()), 0}});
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // chunk loads run on worker threads
        }
        const auto& s = session();
        if (s.view && !s.wanted_chunks.empty() && s.want_cursor == s.wanted_chunks.size()) break;
    }
    h.step();  // takes the last acknowledgement

    const auto& s = session();
    ASSERT_TRUE(s.view);
    EXPECT_EQ(s.view->radius, 12);
    const std::size_t columns = server::streaming::view_offsets().size();
    EXPECT_EQ(s.wanted_chunks.size(), columns * 8);
    EXPECT_EQ(received, s.wanted_chunks);  // each once, in the view's order
    for (std::size_t i = 1; i < received.size(); ++i) {
        ASSERT_LE(column_d2(received[i - 1], s.view->centre), column_d2(received[i], s.view->centre)) << i;
    }
    EXPECT_FALSE(s.initial_load);
    EXPECT_EQ(s.frames_acked, s.frames_sent);
}

// The water side follows the stream's changes alone; over a walk that drops and gains columns
// every few ticks its tracked chunks must stay what the client holds, tick by tick.
TEST(StreamEndToEnd, WaterSideTracksTheHeldChunksOverAWalk) {
    auto started = server::testing::ServerHarness::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& h = *started;
    const engine::Entity client = h.connect_client();
    h.step();
    h.record<wm::WorldMsg>();
    h.world().send(game::replication::FromClient<game::protocol::ClientSettings>{client, {3, false, 0}});
    const engine::Entity player = h.world().get<server::players::ClientSession>(client)->player;

    std::uint32_t received = 0;
    int moves = 0;
    std::size_t dropped = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (moves < 8 && std::chrono::steady_clock::now() < give_up) {
        h.step();
        const auto& s = *h.world().get<server::streaming::StreamSession>(client);
        const auto& fluid = *h.world().get<server::fluids::FluidSession>(client);
        dropped += s.forgotten_chunks.size();
        ASSERT_EQ(fluid.tracked.size(), s.known_chunks.size()) << "move " << moves;
        for (const ChunkPos c : s.known_chunks) ASSERT_TRUE(fluid.tracked.contains(c)) << "move " << moves;

        const std::uint32_t before = received;
        for (const auto& m : h.sent<wm::WorldMsg>()) {
            if (std::holds_alternative<wm::Chunk>(m.message.msg) && m.mode.includes(client)) ++received;
        }
        h.clear_sent<wm::WorldMsg>();
        if (received != before) {
            h.world().send(game::replication::FromClient<game::protocol::ChunkAck>{client, {received, 0}});
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // chunk loads run on worker threads
        }
        if (s.view && !s.wanted_chunks.empty() && s.want_cursor == s.wanted_chunks.size()) {
            // Loaded: two chunks on, out along x, then back along z.
            auto& pos = h.world().get_mut<game::protocol::PlayerState>(player)->pos;
            (moves < 4 ? pos.x : pos.z) += moves < 4 ? 64.0f : -64.0f;
            ++moves;
        }
    }
    EXPECT_EQ(moves, 8);
    EXPECT_GT(dropped, 0u);
}

}  // namespace

}  // namespace server_streaming_end_to_end_test
