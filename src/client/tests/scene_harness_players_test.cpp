// The staged players of the players scene: their choreography, how they are posed and frozen,
// and the check's count of hidden layers and its verdict.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "client/remote_players/remote_players.hpp"
#include "client/scene_harness/players_fixture.hpp"
#include "engine/app.hpp"
#include "engine/query.hpp"
#include "engine/time.hpp"
#include "game/mirror/remote.hpp"
#include "renderer/animation/player.hpp"
#include "renderer/hierarchy/hierarchy.hpp"

namespace client::scene_harness::scene_harness_players_test {
namespace {

namespace rp = remote_players;
using game::protocol::PlayerState;
using renderer::hierarchy::Name;
using renderer::hierarchy::Visibility;

constexpr float PI = std::numbers::pi_v<float>;

TEST(StagedPlayers, EachGroupStandsWhereTheChoreographyPutsIt) {
    struct Case {
        std::uint32_t index;
        double t;
        float x, y, z, vx, vy, vz, yaw, pitch;
        std::uint8_t flags;
    };
    // The circles are centred on x 16.5, z 45. Walker 8 is two sixths of the way round, at angle
    // 2pi/3: x is 16.5 + 3 * cos(2pi/3) = 15, and its yaw is pi minus the angle, pi/3. Swimmer 19
    // starts at 10.5 heading for 9; in 2 s it covers 3, 1.5 to the end and 1.5 back, so it is at
    // 10.5 again but heading along +x.
    const Case cases[] = {
        {0, 2.0, 8.5f, 65, 43, 0, 0, 0, PI, -PI / 6, 1},
        {4, 2.0, 23.0f, 65, 43, 0, 0, 0, PI / 2, 0, 1},
        {5, 9.0, 24.5f, 65, 43, 0, 0, 0, PI / 2, PI / 6, 1},
        // Walkers: angle 0 faces +z with the yaw at -pi; a third of the way round, 2pi/3 on.
        {6, 0.0, 19.5f, 65, 45, 0, 0, 6, -PI, 0, 1},
        {8, 0.0, 16.5f - 1.5f, 65, 45 + 3 * std::sin(2 * PI / 3), -6 * std::sin(2 * PI / 3), 0, -3.0f, PI / 3, 0, 1},
        // Runners start an eighth of a turn round.
        {12, 0.0, 16.5f + 4 * std::cos(PI / 4), 65, 45 + 4 * std::sin(PI / 4), -10 * std::sin(PI / 4), 0, 10 * std::cos(PI / 4),
         3 * PI / 4, 0, 1},
        // Swimmers out along +x, and back.
        {16, 0.0, 15.0f, 64.1f, 34.0f, 1.5f, 0, 0, -PI / 2, 0, 4},
        {17, 0.0, 22.5f, 64.1f, 35.5f, 1.5f, 0, 0, -PI / 2, 0, 4},
        {18, 0.0, 18.0f, 64.1f, 37.0f, -1.5f, 0, 0, PI / 2, 0, 4},
        {19, 2.0, 10.5f, 64.1f, 38.5f, 1.5f, 0, 0, -PI / 2, 0, 4},  // past the turn at 9
        {20, 2.0, 12.5f, 64.8f, 32.5f, 0, 0, 0, PI / 2, 0, 8},
        {21, 0.5, 20.5f, 64.8f, 32.5f, 0, 0, 0, PI / 2, 0, 8},
        {22, 2.0, 15.5f, 68, 45, 0, -8, 0, PI, 0, 0},
        {23, 7.0, 17.5f, 68, 45, 0, -8, 0, PI, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "player " << c.index << " at " << c.t << " s");
        const PlayerState s = stage_player(c.index, c.t);
        EXPECT_NEAR(s.pos.x, c.x, 1e-4f);
        EXPECT_NEAR(s.pos.y, c.y, 1e-4f);
        EXPECT_NEAR(s.pos.z, c.z, 1e-4f);
        EXPECT_NEAR(s.vel.x, c.vx, 1e-4f);
        EXPECT_NEAR(s.vel.y, c.vy, 1e-4f);
        EXPECT_NEAR(s.vel.z, c.vz, 1e-4f);
        EXPECT_NEAR(s.yaw, c.yaw, 1e-4f);
        EXPECT_NEAR(s.pitch, c.pitch, 1e-4f);
        EXPECT_EQ(s.flags, c.flags);
        EXPECT_EQ(s.last_input, 0u);
    }
}

TEST(StagedPlayers, CirclesCloseOncePerPeriodAndNotBefore) {
    // A period is the circle's length over the speed: 2pi * 3 / 6 = pi s for the walkers, 2pi * 4
    // / 10 = 0.8pi s for the runners. A new radius or speed needs a new period here.
    const struct {
        std::uint32_t first, last;
        double period;
    } groups[] = {{6, 11, std::numbers::pi}, {12, 15, 0.8 * std::numbers::pi}};
    for (const auto& g : groups) {
        for (std::uint32_t i = g.first; i <= g.last; ++i) {
            for (const double t : {0.0, 1.3, 7.9}) {
                SCOPED_TRACE(testing::Message() << "player " << i << " at " << t << " s");
                const PlayerState a = stage_player(i, t), round = stage_player(i, t + g.period), half = stage_player(i, t + g.period / 2);
                EXPECT_NEAR(round.pos.x, a.pos.x, 1e-4f);
                EXPECT_NEAR(round.pos.z, a.pos.z, 1e-4f);
                // Yaws a whole turn apart are the same heading. The remainder takes the nearest
                // multiple of 2pi off the difference, so rounding at the wrap between -pi and pi
                // does not fail the check.
                EXPECT_NEAR(std::remainder(round.yaw - a.yaw, 2 * PI), 0.0f, 1e-4f);
                // Half a period puts a walker across a diameter of 6 and a runner across 8. The
                // bound of 5.9 fits under both and catches a circle that closes in half the time.
                EXPECT_GT(std::hypot(half.pos.x - a.pos.x, half.pos.z - a.pos.z), 5.9f) << "half way is across the circle";
                // The yaw stays in [-pi, pi) and looks along the path (yaw 0 looks along -z).
                EXPECT_GE(a.yaw, -PI);
                EXPECT_LT(a.yaw, PI);
                const float speed = std::hypot(a.vel.x, a.vel.z);
                // Rebuilds the velocity from the yaw: -pi at speed 6 gives x 0 and z +6, which is
                // the walker at angle 0.
                EXPECT_NEAR(-std::sin(a.yaw) * speed, a.vel.x, 1e-3f);
                EXPECT_NEAR(-std::cos(a.yaw) * speed, a.vel.z, 1e-3f);
            }
        }
    }
}

TEST(StagedPlayers, SwimmersTurnAtTheLakeEndsAndFlipTheirYaw) {
    for (std::uint32_t i = 16; i <= 19; ++i) {
        SCOPED_TRACE(testing::Message() << "player " << i);
        PlayerState before = stage_player(i, 0.0);
        std::uint32_t turns_at_9 = 0, turns_at_24 = 0;
        // A length is 15 at 1.5 per second, so 10 s. The 40 s here cover four lengths, which gives
        // two turns at each end wherever a swimmer starts.
        for (int step = 1; step <= 4000; ++step) {  // two lengths there and back, 10 ms apart
            const PlayerState s = stage_player(i, step * 0.01);
            EXPECT_GE(s.pos.x, 9.0f - 1e-4f);
            EXPECT_LE(s.pos.x, 24.0f + 1e-4f);
            EXPECT_FLOAT_EQ(s.yaw, s.vel.x > 0 ? -PI / 2 : PI / 2);
            // A turn shows as a change of sign in vel.x between two samples. A swimmer moves 0.015
            // per sample, so the first sample after the turn is still within 0.02 of the end.
            if ((s.vel.x > 0) != (before.vel.x > 0)) {
                EXPECT_FLOAT_EQ(s.yaw, -before.yaw);
                const bool at_9 = std::abs(s.pos.x - 9.0f) < 0.02f, at_24 = std::abs(s.pos.x - 24.0f) < 0.02f;
                EXPECT_TRUE(at_9 || at_24) << "turned at x " << s.pos.x;
                // The condition adds 0 or 1, and counts a turn only if the swimmer now heads away
                // from that end.
                turns_at_9 += at_9 && s.vel.x > 0;
                turns_at_24 += at_24 && s.vel.x < 0;
            }
            before = s;
        }
        EXPECT_EQ(turns_at_9, 2u);
        EXPECT_EQ(turns_at_24, 2u);
    }
}

// Index 24 is the first one past the last, 23. The call runs in a child process, which must die
// with this message on its error output.
TEST(StagedPlayersDeathTest, AnIndexPastTheLastIsFatal) {
    EXPECT_DEATH(stage_player(24, 2.0), "stage_player: index 24 is not a staged player");
}

// A world with the staged players and a clock moved by hand. Nothing here runs the app's own
// schedule, so a test must tick the clock and then call pose_staged_players to get a new pose.
struct Stage {
    engine::App app;
    engine::Instant start = std::chrono::steady_clock::now();
    Stage() {
        app.insert_resource(engine::RealTime(start));
        app.insert_resource(rp::PlayerModels{STAGED_MODEL_COUNTS, 0});
        spawn_staged_players(w());
    }
    engine::World& w() { return app.world(); }
    // The time counts from start, not from the last tick: 500 ms and then 1000 ms leaves the clock
    // at 1 s, not 1.5 s.
    void tick(std::chrono::milliseconds at) { w().resource_mut<engine::RealTime>().update_with_instant(start + at); }
    // Slots go by Staged index and not by query order, so vectors taken at different frames can be
    // compared element by element.
    std::vector<PlayerState> states() {
        std::vector<PlayerState> out(STAGED_PLAYERS);
        w().query<const Staged, const PlayerState>().each([&](const Staged& s, const PlayerState& p) { out[s.index] = p; });
        return out;
    }
};

TEST(StagedPlayers, HeldPlayersKeepOneStateWhileAnimatedOnesFollowTheClock) {
    for (const bool animate : {false, true}) {
        SCOPED_TRACE(animate ? "animated" : "held");
        Stage stage;
        std::vector<std::uint32_t> ids;
        stage.w().query<const game::protocol::PlayerId, const Staged>().each(
            [&](const game::protocol::PlayerId& id, const Staged& s) { EXPECT_EQ(id.value, s.index + 2); ids.push_back(id.value); });
        // Without this count, a player that was not spawned would leave a default PlayerState in
        // its slot of states().
        ASSERT_EQ(ids.size(), STAGED_PLAYERS);
        stage.tick(std::chrono::milliseconds(500));
        pose_staged_players(stage.w(), animate);
        const std::vector<PlayerState> first = stage.states();
        // Frames 2 to 12 at 500 ms each bring the clock to 6 s, the time that the last states are
        // checked against.
        for (int frame = 2; frame <= 12; ++frame) {
            stage.tick(std::chrono::milliseconds(500 * frame));
            pose_staged_players(stage.w(), animate);
        }
        const std::vector<PlayerState> last = stage.states();
        for (std::uint32_t i = 0; i < STAGED_PLAYERS; ++i) {
            // Walkers, runners and swimmers are 6 to 19. The first and last states are 5.5 s
            // apart, which is no whole number of their periods (pi, 0.8pi and 20 s), so a moving
            // player cannot match its first state by having come full circle.
            const bool moves = i >= 6 && i <= 19;
            EXPECT_EQ(first[i] == last[i], !(animate && moves)) << "player " << i;
            EXPECT_EQ(last[i], stage_player(i, animate ? 6.0 : HELD_STAGE_S)) << "player " << i;
        }
        // The fallers never land: y 68 every frame.
        EXPECT_EQ(last[22].pos.y, 68.0f);
        EXPECT_EQ(last[23].vel.y, -8.0f);
        // Each frame's state is also a snapshot at the clock's time, as many as the network keeps.
        stage.w().query<const Staged, const game::mirror::RemoteBuffer>().each(
            [&](const Staged& s, const game::mirror::RemoteBuffer& b) {
                // A failed ASSERT leaves only this lambda, so the other players are still checked.
                // Held players get snapshots stamped with the running clock too, though their
                // state stays the same.
                ASSERT_EQ(b.snapshots.size(), game::mirror::REMOTE_SNAPSHOTS);
                EXPECT_EQ(b.snapshots.back().received, std::chrono::milliseconds(6000));
                EXPECT_EQ(b.snapshots.back().state, last[s.index]);
            });
    }
}

TEST(PlayerLayers, OnlyHiddenPartsNamedExactlyAsLayersCount) {
    engine::World w;
    // With nullopt the entity has no Visibility at all, which must not count as hidden.
    const auto part = [&](const char* name, std::optional<bool> visible) {
        const engine::Entity e = w.spawn(Name{name});
        if (visible) w.insert(e, Visibility{*visible});
        return e;
    };
    const std::vector<engine::Entity> all_hidden = {part("layer_hat", false), part("layer_belt", false),
                                                    part("layer_helmet", false), part("layer_backpack", false)};
    const std::vector<engine::Entity> hat_shown = {part("layer_hat", true), part("layer_belt", false),
                                                   part("layer_helmet", false), part("layer_backpack", false)};
    // Despawned but still listed below, so the count also meets an entity that no longer exists.
    const engine::Entity gone = part("layer_hat", false);
    w.despawn(gone);
    const engine::Entity unnamed = w.spawn(Visibility{false});
    // Each entry misses one condition: a longer name, another case, the bare prefix, an ordinary
    // part, no Visibility, despawned, no Name. A match by prefix or without regard to case would
    // count more than 0.
    const std::vector<engine::Entity> not_layers = {part("layer_hats", false), part("Layer_hat", false), part("layer_", false),
                                                    part("head", false),       part("layer_belt", std::nullopt), gone, unnamed};
    EXPECT_EQ(hidden_layer_count(w, all_hidden, 0), 4u);
    EXPECT_EQ(hidden_layer_count(w, hat_shown, 0), 3u);
    EXPECT_EQ(hidden_layer_count(w, not_layers, 0), 0u);
    EXPECT_EQ(hidden_layer_count(w, all_hidden, 90), 94u) << "added to the running count";
}

// A staged player's model as the remote-player drawing assembles it: the model entity below
// the player with its parts, the rig carrying the animation player.
engine::Entity assemble_model(engine::World& w, engine::Entity player, rp::ClipKind motion) {
    const engine::Entity model = w.spawn(rp::PlayerModel{});
    w.set_parent(model, player);
    const engine::Entity rig = w.spawn(renderer::animation::AnimationPlayer{});
    w.set_parent(rig, model);
    // Leaves node 0 playing at 1.0, a state that freezing has to replace and that the test can
    // tell from the held one.
    w.get_mut<renderer::animation::AnimationPlayer>(rig)->play(0).seek_to(1.0f);
    w.insert(model, rp::ModelParts{rig, rig});
    w.insert(model, rp::Motion{motion});
    return rig;
}

// Freezing waits for two things, an assembled model below the player and the PlayerMipsDone
// resource. The test supplies the models first, then the mips, and checks the ready count after
// each.
TEST(StagedPlayers, AssembledModelsFreezeOnceOnTheirMotionAtTheirPhase) {
    Stage stage;
    engine::World& w = stage.w();
    rp::PlayerClips clips;
    // Nodes start at 10, so neither a clip kind used directly as a node nor the node 0 left by
    // assemble_model can pass for the right clip.
    for (std::uint32_t k = 0; k < clips.nodes.size(); ++k) clips.nodes[k] = 10 + k;
    w.insert_resource(std::move(clips));
    std::vector<std::pair<engine::Entity, std::uint32_t>> players;
    // The players are gathered first, so that assemble_model spawns its entities after the query
    // has ended.
    w.query<const Staged>().each([&](engine::Entity e, const Staged& s) { players.emplace_back(e, s.index); });
    std::vector<std::pair<std::uint32_t, engine::Entity>> rigs;
    for (const auto& [e, index] : players) {
        // Half the players get a model: the even ones from 0 to 10 walk and those from 12 to 22
        // swim. The odd ones show what happens to a player whose model is not there yet.
        if (index % 2 == 0) rigs.emplace_back(index, assemble_model(w, e, index < 12 ? rp::ClipKind::Walk : rp::ClipKind::Swim));
    }

    freeze_staged_players(w);
    EXPECT_EQ(w.resource<rp::PlayerModels>().ready, 0u) << "nothing is held before the model's mips are made";
    w.insert_resource(rp::PlayerMipsDone{3, 3});
    freeze_staged_players(w);
    // The repeat must change nothing: counting the same models again would make ready 24 instead
    // of 12.
    freeze_staged_players(w);
    EXPECT_EQ(w.resource<rp::PlayerModels>().ready, 12u) << "each assembled model once";
    for (const auto& [index, rig] : rigs) {
        SCOPED_TRACE(testing::Message() << "player " << index);
        const auto& player = *w.get<renderer::animation::AnimationPlayer>(rig);
        // A single active animation means that node 0 was stopped, not merely joined by the held
        // clip.
        ASSERT_EQ(player.active().size(), 1u);
        const renderer::animation::NodeIndex node = 10 + static_cast<std::uint32_t>(index < 12 ? rp::ClipKind::Walk : rp::ClipKind::Swim);
        const auto* a = player.animation(node);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->paused);
        // Player 0 is held at 0.25 and player 22 at 0.25 + 1.1 = 1.35. The 1.0 set in
        // assemble_model would fit only index 15, which has no model here, so a leftover seek time
        // cannot pass.
        EXPECT_FLOAT_EQ(a->seek_time, 0.25f + 0.05f * static_cast<float>(index));
    }
    std::size_t frozen = 0;
    for (const auto& [e, index] : players) {
        // The Frozen mark sits on the player entity, not on the rig, and a player without a model
        // must not get it.
        EXPECT_EQ(w.has<Frozen>(e), index % 2 == 0) << "player " << index;
        frozen += w.has<Frozen>(e);
    }
    EXPECT_EQ(frozen, 12u);
}

TEST(StagedPlayers, TheCheckAsksForEveryModelLayerAndMip) {
    // Four layers on each of 24 players make 96. Three failing rows are one short in a single
    // field; the last has 0 of 0 mips, so equal mip counts alone are not enough to pass.
    const struct {
        PlayersReport r;
        bool ok;
    } cases[] = {
        {{24, 96, 5, 5}, true},  {{23, 96, 5, 5}, false}, {{24, 95, 5, 5}, false},
        {{24, 96, 4, 5}, false}, {{24, 96, 0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(players_report_ok(c.r), c.ok) << players_line(c.r);
    EXPECT_EQ(players_line({24, 96, 5, 5}), "players: ready 24/24, layers hidden 96/96, mips 5/5");
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_players_test
