// A headless client against the real server: it mirrors what it is sent, shows its edits at
// once and settles them, sees another player's edits, gets its tops, snaps on a teleport and
// resets the right mirrors when the connection ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client/net/headless_client.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/session_server.hpp"
#include "engine/time.hpp"
#include "game/client_net/edit_road.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/column_tops.hpp"
#include "game/mirror/far_fires.hpp"
#include "game/mirror/object_mirror.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/mirror/weather_view.hpp"
#include "game/protocol/chat.hpp"
#include "game/replication/client.hpp"
#include "voxel_core/blocks.hpp"

namespace client_session_process_test {

namespace {

using namespace std::chrono_literals;
namespace blocks = voxel_core::blocks;
namespace mirror = game::mirror;
using game::client_net::ClientNetConfig;
using voxel_core::BlockPos;

class Player {
public:
    Player(std::string name, std::uint8_t radius) {
        client::net::build_headless_client(app_, ClientNetConfig{0, radius, false});
        app_.insert_resource(mirror::ChosenName{std::move(name)});
        app_.init_resource<std::vector<mirror::ChunkEvent>>();
        app_.add_systems(engine::Last, engine::system("test::chunk_events", [](engine::World& w) {
                             auto& seen = w.resource_mut<std::vector<mirror::ChunkEvent>>();
                             for (const auto& e : w.read<mirror::ChunkEvent>()) seen.push_back(e);
                         }));
        if (auto ready = app_.prepare(); !ready) ADD_FAILURE() << ready.error().message;
    }
    bool connect(const game::net::SocketAddr& server, std::uint64_t id) {
        return client::net::connect_headless_client(app_, server, id).has_value();
    }
    void update() { app_.update(); }

    template <typename T>
    T& res() {
        return app_.world().resource_mut<T>();
    }
    template <typename T>
    bool has() const {
        return app_.world().has_resource<T>();
    }
    engine::World& world() { return app_.world(); }
    const mirror::ClientWorld& mirror_world() { return res<mirror::ClientWorld>(); }
    const mirror::ClientNetStats& stats() { return res<mirror::ClientNetStats>(); }
    BlockPos feet() {
        const auto& p = res<game::client_net::PredictedPlayer>().current.pos;
        return {static_cast<std::int32_t>(std::floor(p.x)), static_cast<std::int32_t>(std::floor(p.y)),
                static_cast<std::int32_t>(std::floor(p.z))};
    }
    const game::protocol::PlayerState* server_state() {
        const game::protocol::PlayerState* found = nullptr;
        world().query<const game::protocol::PlayerState>().with<mirror::OwnPlayer>().each(
            [&](const game::protocol::PlayerState& s) { found = &s; });
        return found;
    }
    game::replication::ClientState state() { return res<game::replication::ReplicationClient>().status; }

private:
    engine::App app_;
};

struct SessionProcess : ::testing::Test {
    // A world folder per test: ctest runs them at once, and a folder takes one server.
    session_test::SessionServer server{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    Player ann{"Ann", 4};
    Player bea{"Bea", 2};

    // Ann and Bea connected to the test's server, each with its own client id.
    ::testing::AssertionResult connect_both(std::uint64_t ann_id, std::uint64_t bea_id) {
        const auto addr = server.address();
        if (!addr) return ::testing::AssertionFailure() << "the server gave no address\n" << server.err();
        if (!ann.connect(*addr, ann_id)) return ::testing::AssertionFailure() << "Ann did not connect";
        if (!bea.connect(*addr, bea_id)) return ::testing::AssertionFailure() << "Bea did not connect";
        return ::testing::AssertionSuccess();
    }
    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = test_waits::LIMIT) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < give_up) {
            ann.update();
            bea.update();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // The server drops the oldest inputs of a full queue when it falls behind, and a starved
    // server (a loaded machine) would then rightly correct the prediction by metres. From here on
    // Ann's clock takes a tick, each time the returned step is called, only while fewer than 8 of
    // her frames wait for the server's echo and never ahead of real time, so every frame is
    // applied and any correction is the prediction's own.
    std::function<void()> pace_ann_by_echo() {
        const auto& real = ann.res<engine::RealTime>();
        const auto now = std::make_shared<engine::Instant>(real.last_update().value_or(real.startup()));
        ann.res<engine::Clock>().now = [now] { return *now; };
        const auto step = ann.res<engine::FixedTime>().timestep();
        return [this, now, step] {
            const auto* s = ann.server_state();
            const std::uint32_t seq = ann.res<game::client_net::InputHistory>().seq;
            if (s != nullptr && seq - s->last_input < 8 && *now + step <= std::chrono::steady_clock::now()) *now += step;
        };
    }
    // A fixed number of rounds: what a round's systems do does not depend on the machine's pace.
    void rounds(int n) {
        for (int i = 0; i < n; ++i) {
            ann.update();
            bea.update();
        }
    }
};

TEST_F(SessionProcess, MirrorsEditsTopsTeleportAndDisconnect) {
    ASSERT_TRUE(connect_both(11, 12));

    // The whole view of radius 4: 49 columns of 8 chunks.
    ASSERT_TRUE(until([&] { return ann.stats().load_seconds.has_value(); })) << server.err();
    EXPECT_EQ(ann.mirror_world().chunks.size(), 392u);
    EXPECT_GE(ann.stats().chunks_received, 392u);
    EXPECT_EQ(ann.stats().decode_errors, 0u);
    EXPECT_EQ(ann.res<mirror::GrantedRadius>().value, 4);
    ASSERT_TRUE(until([&] {
        return ann.has<game::client_net::PredictedPlayer>() && bea.has<game::client_net::PredictedPlayer>() &&
               bea.stats().load_seconds.has_value();
    })) << server.err();

    // Ann's block shows at once and holds after the acknowledgement.
    const BlockPos feet = ann.feet();
    const BlockPos beside{feet.x + 1, feet.y, feet.z};
    const auto placed = game::client_net::predict_edit(ann.world(), beside, game::protocol::edit::Set{blocks::BRICKS});
    ASSERT_TRUE(std::holds_alternative<std::uint32_t>(placed));
    EXPECT_EQ(ann.mirror_world().block_at(beside), blocks::BRICKS);
    ASSERT_TRUE(until([&] { return ann.stats().edits_acked >= 1; })) << server.err();
    EXPECT_EQ(ann.mirror_world().block_at(beside), blocks::BRICKS);
    EXPECT_EQ(ann.stats().edits_rejected, 0u);

    // A scripted edit the server refuses (the cell is taken) rolls back.
    (void)game::client_net::apply_predicted_edit(ann.world(), beside, blocks::PLANKS, true);
    EXPECT_EQ(ann.mirror_world().block_at(beside), blocks::PLANKS);
    ASSERT_TRUE(until([&] { return ann.stats().edits_acked >= 2; })) << server.err();
    EXPECT_EQ(ann.mirror_world().block_at(beside), blocks::BRICKS);
    EXPECT_EQ(ann.stats().edits_rejected, 1u);
    EXPECT_EQ(ann.stats().script_edits_rejected, 1u);

    // Bea's edit reaches Ann as a change with the faces of its cell, naming the cell.
    const BlockPos other{feet.x - 1, feet.y, feet.z};
    const auto was = ann.mirror_world().block_at(other);
    ASSERT_TRUE(was.has_value());
    ann.res<std::vector<mirror::ChunkEvent>>().clear();
    ASSERT_TRUE(std::holds_alternative<std::uint32_t>(
        game::client_net::predict_edit(bea.world(), other, game::protocol::edit::Set{blocks::PLANKS})));
    ASSERT_TRUE(until([&] { return ann.mirror_world().block_at(other) == blocks::PLANKS; })) << server.err();
    const auto& seen = ann.res<std::vector<mirror::ChunkEvent>>();
    const mirror::ChunkEvent want{mirror::ChunkEventKind::Changed, mirror::faces_of(voxel_core::local_pos_of(other)),
                                  voxel_core::chunk_pos_of(other), 0, other, *was};
    EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end());

    // Tops of the spawn column.
    const game::protocol::ColumnXZ column{voxel_core::chunk_pos_of(feet).x, voxel_core::chunk_pos_of(feet).z};
    ann.res<mirror::ColumnTops>().request(std::vector{column});
    ASSERT_TRUE(until([&] { return ann.res<mirror::ColumnTops>().tops.contains(column); })) << server.err();
    const auto local = voxel_core::local_pos_of(feet);
    EXPECT_EQ(ann.res<mirror::ColumnTops>().tops.at(column)[voxel_core::column_index(local.x, local.z)], feet.y - 1);
    EXPECT_EQ(ann.res<mirror::ColumnTops>().failures, 0u);

    // Ann asks to join Bea; Bea accepts; Ann's prediction snaps without an offset.
    ann.world().send(game::protocol::chat::ChatSend{"/tpa Bea"});
    ASSERT_TRUE(until([&] { return !bea.res<mirror::ChatLog>().lines.empty(); })) << server.err();
    bea.world().send(game::protocol::chat::ChatSend{"/tpaccept"});
    ASSERT_TRUE(until([&] { return ann.server_state() && ann.server_state()->teleports == 1; }))
        << "the teleport in the server's state\n" << server.err();
    // A later server state, one that applied an input sent after the snap.
    const std::uint32_t snapped_at = ann.res<game::client_net::InputHistory>().seq;
    ASSERT_TRUE(until([&] { return ann.server_state()->last_input > snapped_at; }))
        << "the server's echo of an input after the teleport\n" << server.err();
    EXPECT_EQ(ann.res<game::client_net::CorrectionOffset>().value, (game::protocol::Vec3{}));
    // The frames the server has not applied are replayed over the new state: standing still.
    const auto& predicted = ann.res<game::client_net::PredictedPlayer>().current.pos;
    const auto& server_pos = ann.server_state()->pos;
    EXPECT_NEAR(predicted.x, server_pos.x, 0.01);
    EXPECT_NEAR(predicted.y, server_pos.y, 0.01);
    EXPECT_NEAR(predicted.z, server_pos.z, 0.01);
    EXPECT_EQ(ann.stats().corrections_gt_2m, 0u);

    // The connection ends: far fires, weather view and objects are reset once; chunks stay.
    ann.res<mirror::FarFireList>().updated = true;
    ann.res<mirror::ObjectFeedback>() = {9, true};
    const std::size_t chunks = ann.mirror_world().chunks.size();
    EXPECT_EQ(server.stop(), 0) << server.err();
    ASSERT_TRUE(until([&] { return ann.state() == game::replication::ClientState::Disconnected; })) << server.err();
    rounds(10);
    EXPECT_FALSE(ann.res<mirror::FarFireList>().updated);
    EXPECT_EQ(ann.res<mirror::ObjectFeedback>().seq, 0u);
    EXPECT_EQ(ann.mirror_world().chunks.size(), chunks);
    ann.res<mirror::ObjectFeedback>() = {9, true};
    rounds(10);
    EXPECT_EQ(ann.res<mirror::ObjectFeedback>().seq, 9u);
}

// Lines the server must refuse (bytes that are not UTF-8, over the length, a tab) reach nobody,
// the server goes on, and Ann's later lines still arrive in order.
TEST_F(SessionProcess, RefusedChatLinesReachNobodyAndLaterLinesStillArrive) {
    ASSERT_TRUE(connect_both(21, 22));
    ASSERT_TRUE(until([&] {
        return ann.has<game::client_net::PredictedPlayer>() && bea.has<game::client_net::PredictedPlayer>();
    })) << server.err();
    const auto texts = [](Player& p) {
        std::vector<std::pair<bool, std::string>> out;
        for (const auto& l : p.res<mirror::ChatLog>().lines) out.emplace_back(l.from != 0 && l.from != 0xFFFFFFFFu, l.text);
        // A command's answer and a later line of the same server update may come in either order.
        std::ranges::sort(out);
        return out;
    };
    for (const std::string& line : {std::string("not \xFF\xFE UTF-8"), std::string(257, 'a'), std::string("tab\there")}) {
        ann.world().send(game::protocol::chat::ChatSend{line});
        rounds(2);
    }
    ann.world().send(game::protocol::chat::ChatSend{"/tpa"});
    rounds(2);
    ann.world().send(game::protocol::chat::ChatSend{"after"});
    ASSERT_TRUE(until([&] { return !bea.res<mirror::ChatLog>().lines.empty(); })) << server.err();
    ASSERT_TRUE(until([&] { return ann.res<mirror::ChatLog>().lines.size() >= 2; })) << server.err();
    using Seen = std::vector<std::pair<bool, std::string>>;
    EXPECT_EQ(texts(bea), (Seen{{true, "after"}}));
    EXPECT_EQ(texts(ann), (Seen{{false, "usage: /tpa <name>"}, {true, "after"}}));
    bea.world().send(game::protocol::chat::ChatSend{"/tpa Ann#2"});
    ASSERT_TRUE(until([&] { return bea.res<mirror::ChatLog>().lines.size() >= 2; })) << server.err();
    EXPECT_EQ(texts(bea), (Seen{{false, "no player Ann#2"}, {true, "after"}}));
}

TEST_F(SessionProcess, PredictionFollowsTheServerWhileWalking) {
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    ASSERT_TRUE(ann.connect(*addr, 21));
    ASSERT_TRUE(until([&] {
        return ann.stats().load_seconds.has_value() && ann.has<game::client_net::PredictedPlayer>();
    })) << server.err();

    auto& history = ann.res<game::client_net::InputHistory>();
    const auto tick_when_echoed = pace_ann_by_echo();

    // Ten seconds of frames walking in a wide circle, jumping now and then.
    auto& input = ann.res<game::client_net::InputSource>();
    input.move_x = 1;
    const std::uint32_t first = history.seq;
    ASSERT_TRUE(until([&] {
        tick_when_echoed();
        const std::uint32_t frames = history.seq - first;
        input.yaw = 0.3f * static_cast<float>(frames) / 64.0f;
        input.buttons[0] = frames % 32 < 8;
        return frames >= 640;
    }, test_waits::LIMIT + 10s)) << "ten seconds of walking frames, " << history.seq - first << " taken\n" << server.err();
    input = {};
    const std::uint32_t last = history.seq;
    // A second of standing still, then the clock stops: the server catches up with every frame.
    ASSERT_TRUE(until([&] {
        tick_when_echoed();
        return history.seq >= last + 64;
    })) << "a second of standing frames\n" << server.err();
    ASSERT_TRUE(until([&] {
        const auto* s = ann.server_state();
        return s != nullptr && s->last_input == history.seq;
    })) << "the server's echo of the last input, 64 frames after the walk\n" << server.err();
    const auto& predicted = ann.res<game::client_net::PredictedPlayer>().current.pos;
    const auto& server_pos = ann.server_state()->pos;
    const float dx = predicted.x - server_pos.x, dy = predicted.y - server_pos.y, dz = predicted.z - server_pos.z;
    EXPECT_LT(std::sqrt(dx * dx + dy * dy + dz * dz), 0.01f);
    // With every frame applied on both sides the steps agree: no correction worth seeing.
    EXPECT_EQ(ann.stats().corrections_gt_5cm, 0u) << "the largest " << ann.stats().max_correction_m << " m";
    EXPECT_EQ(ann.stats().corrections_gt_2m, 0u) << ann.stats().corrections_gt_1cm << " corrections above 1 cm, the largest "
                                                 << ann.stats().max_correction_m << " m";
    EXPECT_EQ(ann.stats().decode_errors, 0u);
}

TEST_F(SessionProcess, GlidingInTheWindThePredictionFollowsTheServer) {
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    ASSERT_TRUE(ann.connect(*addr, 22));
    // The weather around the player, and a storm list with its clock anchor, before taking off.
    ASSERT_TRUE(until([&] {
        const auto& v = ann.res<mirror::WeatherView>();
        const bool anchored = std::any_of(v.storms.begin(), v.storms.end(),
                                          [](const mirror::ReceivedStorms& r) { return r.client_tick != weather::NO_ANCHOR; });
        return anchored && !v.tiles.empty() && ann.has<game::client_net::PredictedPlayer>();
    }, 90s)) << "the weather tiles, an anchored storm list and the predicted player\n" << server.err();
    auto& input = ann.res<game::client_net::InputSource>();
    auto predicted = [&]() -> const voxel_core::movement::MoveState& {
        return ann.res<game::client_net::PredictedPlayer>().current;
    };
    // Every frame reaches the server, so the corrections counted are the prediction's own.
    const auto tick_when_echoed = pace_ann_by_echo();
    // Fly up some 40 m, then fall and open the glider.
    const float ground = predicted().pos.y;
    input.buttons[2] = input.buttons[3] = true;
    ASSERT_TRUE(until([&] {
        tick_when_echoed();
        return predicted().pos.y > ground + 40.0f;
    })) << "the flight 40 m up";
    input.buttons[2] = input.buttons[3] = false;
    ASSERT_TRUE(until([&] {
        tick_when_echoed();
        return !predicted().flying && predicted().vel.y < -1.0f;
    })) << "the fall";
    input.buttons[8] = true;
    ASSERT_TRUE(until([&] {
        tick_when_echoed();
        return predicted().glider_open;
    })) << "the glider to open";
    input.buttons[8] = false;
    input.move_x = 1;
    const auto before = ann.stats();
    float strongest = 0.0f;
    (void)until([&] {
        tick_when_echoed();
        const auto& p = predicted();
        const weather::Wind w = ann.res<mirror::WeatherView>().wind_at(p.pos.x, p.pos.y, p.pos.z,
                                                                       ann.res<game::client_net::InputHistory>().seq);
        strongest = std::max(strongest, std::hypot(w.x, w.z));
        return p.grounded;
    }, 90s);
    input = {};
    // The wind blew, and the server's steps, pushed by the same wind, needed (next to) no
    // correction of the prediction; a prediction without wind is corrected on most updates.
    EXPECT_GT(strongest, 0.5f);
    const auto after = ann.stats();
    EXPECT_LE(after.corrections_gt_1cm - before.corrections_gt_1cm, 3u) << "the largest " << after.max_correction_m << " m";
    EXPECT_EQ(after.corrections_gt_5cm, before.corrections_gt_5cm);
    ASSERT_TRUE(until([&] {
        const auto* s = ann.server_state();
        return s != nullptr && s->last_input == ann.res<game::client_net::InputHistory>().seq;
    })) << "the server's echo of the last input after the landing\n" << server.err();
    const auto& p = predicted().pos;
    const auto& server_pos = ann.server_state()->pos;
    EXPECT_LT(std::hypot(p.x - server_pos.x, p.y - server_pos.y, p.z - server_pos.z), 0.01f);
}

// TNT a player set down and lit goes with its blasts in the mirror of that player and of one who
// watched, as in a mirror filled afresh after them: the crater is the same cell for cell.
TEST_F(SessionProcess, ATntBlastLeavesTheSameCraterInEveryMirror) {
    ASSERT_TRUE(connect_both(31, 32));
    ASSERT_TRUE(until([&] {
        return ann.stats().load_seconds.has_value() && bea.stats().load_seconds.has_value() &&
               ann.has<game::client_net::PredictedPlayer>();
    })) << server.err();

    // A 2 x 2 x 2 core placed on the ground three blocks away, as a player sets it down, and one
    // of its blocks lit once they all hold: the blast lights the rest, which go off in turn.
    const BlockPos feet = ann.feet();
    const BlockPos tnt{feet.x + 3, feet.y, feet.z};
    std::vector<BlockPos> core;
    for (std::int32_t y = 0; y < 2; ++y)
        for (std::int32_t z = 0; z < 2; ++z)
            for (std::int32_t x = 0; x < 2; ++x) core.push_back({tnt.x + x, tnt.y + y, tnt.z + z});
    for (const BlockPos& c : core)
        ASSERT_TRUE(std::holds_alternative<std::uint32_t>(
            game::client_net::predict_edit(ann.world(), c, game::protocol::edit::Set{blocks::TNT})));
    ASSERT_TRUE(until([&] {
        return ann.stats().edits_acked >= core.size() &&
               std::all_of(core.begin(), core.end(), [&](BlockPos c) { return bea.mirror_world().block_at(c) == blocks::TNT; });
    })) << server.err();
    ASSERT_TRUE(std::holds_alternative<std::uint32_t>(
        game::client_net::predict_edit(ann.world(), tnt, game::protocol::edit::Ignite{})));
    ASSERT_TRUE(until([&] { return bea.mirror_world().block_at(tnt) == blocks::TNT_LIT; })) << "the lit fuse\n" << server.err();
    ASSERT_TRUE(until([&] {
        return std::all_of(core.begin(), core.end(), [&](BlockPos c) { return bea.mirror_world().block_at(c) == blocks::AIR; });
    })) << "the blasts\n" << server.err();

    // A third player joins after the blast and is sent the crater whole.
    Player cai{"Cai", 2};
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    ASSERT_TRUE(cai.connect(*addr, 33));
    const auto crater_differences = [&](Player& p) {
        std::string out;
        // Two fuses together blast 14 m round.
        for (std::int32_t y = tnt.y - 16; y <= tnt.y + 16; ++y)
            for (std::int32_t z = tnt.z - 16; z <= tnt.z + 16; ++z)
                for (std::int32_t x = tnt.x - 16; x <= tnt.x + 16; ++x) {
                    const BlockPos c{x, y, z};
                    const auto fresh = cai.mirror_world().block_at(c);
                    const auto kept = p.mirror_world().block_at(c);
                    if (fresh != kept)
                        out += fmt::format(" ({},{},{}) {} not {}", x, y, z, kept.value_or(9999), fresh.value_or(9999));
                }
        return out;
    };
    // The blast's changes drain over some ticks: the mirrors settle to the fresh one.
    const bool settled = until([&] {
        cai.update();
        return cai.stats().load_seconds.has_value() && crater_differences(ann).empty() && crater_differences(bea).empty();
    });
    EXPECT_TRUE(settled) << "Ann:" << crater_differences(ann) << "\nBea:" << crater_differences(bea) << "\n"
                         << server.err();
    for (const BlockPos& c : core) EXPECT_EQ(ann.mirror_world().block_at(c), blocks::AIR);
    EXPECT_EQ(ann.stats().decode_errors, 0u);
}

// The test server's world starts under the cloud seed its fixture gives, so every run sees the
// same sky, and keeps the generator and seed its options name (a stored world's own would win).
TEST(SessionServerWorld, StartsUnderTheFixturesCloudSeedWithTheWorldItsOptionsName) {
    struct Case {
        const char* name;
        std::vector<std::string> world_options;
        std::uint32_t cloud_seed;
    };
    const std::vector<Case> cases = {
        {"flat", {"--worldgen", "flat", "--status", "off"}, session_test::TEST_CLOUD_SEED},
        {"terrain", {"--worldgen", "terrain-v5", "--seed", "4141", "--status", "off"}, 37185},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_test::SessionServer server(std::string("cloud-seed-") + c.name, {}, c.world_options, c.cloud_seed);
        const auto addr = server.address();
        ASSERT_TRUE(addr) << server.err();
        Player ann{"Ann", 2};
        ASSERT_TRUE(ann.connect(*addr, 41));
        const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (!ann.has<mirror::WorldInfo>() && std::chrono::steady_clock::now() < until) {
            ann.update();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(ann.has<mirror::WorldInfo>()) << server.err();
        EXPECT_EQ(ann.res<mirror::WorldInfo>().cloud_seed, c.cloud_seed);
        server.stop();
        EXPECT_EQ(server.err().find("wins over"), std::string::npos) << server.err();
    }
}

}  // namespace

}  // namespace client_session_process_test
