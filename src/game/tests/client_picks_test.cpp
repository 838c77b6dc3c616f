// The eye-ray pick, the edit checks, remote interpolation through +-pi and the chunk cursor.
#include <gtest/gtest.h>

#include <numbers>

#include "game/client_net/edit_road.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/chunk_cursor.hpp"
#include "game/mirror/cow.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/eye_ray.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/remote.hpp"
#include "game/tests/client_net_harness.hpp"
#include "voxel_core/blocks.hpp"

namespace game_client_picks_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace mirror = game::mirror;
using game::client_net::EditRejectReason;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;
using namespace std::chrono_literals;

// Layers -2..0 of column (0, 0) and (1, 0): air with a stone floor at y = -1.
mirror::ClientWorld floor_world() {
    // The loaded space is x 0 to 63, y -64 to 31 and z 0 to 31. Several cases below depend on
    // these borders: z -1, z 32 and z 40 are all in unloaded chunks.
    mirror::ClientWorld w;
    for (int x = 0; x <= 1; ++x) {
        for (int y = -2; y <= 0; ++y) {
            voxel_core::Chunk c(y < 0 ? blocks::STONE : blocks::AIR);
            w.insert_chunk({x, y, 0}, mirror::share_value<voxel_core::Chunk>(std::move(c)));
        }
    }
    return w;
}

TEST(EyeRay, Picks) {
    mirror::ClientWorld w = floor_world();
    std::vector<mirror::ChunkEvent> ev;
    w.set_block({5, 0, 0}, blocks::STONE, ev);  // a wall 5 m east of x = 0
    w.set_block({2, 0, 0}, blocks::FIRE, ev);
    // This wall is for the 5.01 m case: from x 0.99 to its face at x 6 is just past the reach,
    // while the hit at exactly 5 m still counts.
    w.set_block({6, 0, 1}, blocks::STONE, ev);
    struct Case {
        const char* what;
        std::array<float, 3> origin, dir;
        std::optional<mirror::BlockHit> want;
    };
    // A ray that starts inside a block hits it at distance 0 with a zero normal. A missing chunk
    // acts as a wall at its border, here z 32, which is 0.5 m from 31.5, but the space above the
    // world lets the ray through although it has no chunk either. A zero or NaN direction gives no
    // hit.
    const Case cases[] = {
        {"inside stone", {3.5f, -0.5f, 3.5f}, {1, 0, 0}, mirror::BlockHit{{3, -1, 3}, {0, 0, 0}, 0.0f}},
        {"floor below", {3.5f, 1.62f, 3.5f}, {0, -1, 0}, mirror::BlockHit{{3, -1, 3}, {0, 1, 0}, 1.62f}},
        {"through fire to a wall at 5 m", {0.0f, 0.5f, 0.5f}, {1, 0, 0}, mirror::BlockHit{{5, 0, 0}, {-1, 0, 0}, 5.0f}},
        {"wall at 5.01 m", {0.99f, 0.5f, 1.5f}, {1, 0, 0}, std::nullopt},
        {"corner: x first", {0.5f, 0.5f, 10.5f}, {1, 1, 0}, std::nullopt},
        {"missing chunk stops", {31.5f, 10.5f, 31.5f}, {0, 0, 1}, mirror::BlockHit{{31, 10, 32}, {0, 0, -1}, 0.5f}},
        {"above the world passes", {3.5f, 193.0f, 3.5f}, {0, 1, 0}, std::nullopt},
        {"no direction", {3.5f, 1.0f, 3.5f}, {0, 0, 0}, std::nullopt},
        {"not a number", {3.5f, 1.0f, 3.5f}, {std::nanf(""), 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = mirror::raycast_block(w, c.origin, c.dir);
        // This must be an ASSERT: once both sides agree, a present got also means a present want,
        // so the dereferences below are valid.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->block, c.want->block) << c.what;
        EXPECT_EQ(got->normal, c.want->normal) << c.what;
        EXPECT_NEAR(got->distance, c.want->distance, 1e-5) << c.what;
    }
    // On an exact corner the x step is taken first: the ray enters (1, 1, 0) through x, then y.
    w.set_block({1, 0, 0}, blocks::STONE, ev);
    const auto corner = mirror::raycast_block(w, {0.5f, -0.0f + 0.5f, 0.5f}, {1, 1, 0});
    ASSERT_TRUE(corner);
    // From (0.5, 0.5) the borders x 1 and y 1 are reached together. With y first the ray would go
    // through (0, 1, 0) to (1, 1, 0) and miss this stone.
    EXPECT_EQ(corner->block, (std::array<std::int32_t, 3>{1, 0, 0}));
    EXPECT_EQ(corner->normal, (std::array<std::int32_t, 3>{-1, 0, 0}));
}

// Runs the edit checks against the app's own resources. The collectors are added before prepare(),
// and the floor world and the player, standing on the floor at (3.5, 0, 3.5), are put in after it.
// Requests and broken blocks reach the inboxes only when the app updates.
struct EditChecks : ::testing::Test {
    client_net_test::MirrorApp app;
    EditChecks() {
        app.collect<game::protocol::EditRequest>();
        app.collect<mirror::BlockBroken>();
        app.prepare();
        app.res<mirror::ClientWorld>() = floor_world();
        game::client_net::PredictedPlayer p;
        p.current.pos = {3.5f, 0.0f, 3.5f};
        app.world().insert_resource(p);
    }
    // Gives the reason for a refusal, or no value when the edit is allowed. aim matters to the
    // cannon and the wrecking ball; the other operations leave it at zero.
    std::optional<EditRejectReason> check(BlockPos cell, game::protocol::EditOp op, game::protocol::Vec3 aim = {}) {
        return game::client_net::check_block_edit(app.world(), cell, op, aim);
    }
};

TEST_F(EditChecks, Table) {
    namespace edit = game::protocol::edit;
    std::vector<mirror::ChunkEvent> ev;
    app.res<mirror::ClientWorld>().set_block({6, 0, 3}, blocks::LEAVES, ev);
    app.res<mirror::ClientWorld>().set_block({1, 0, 3}, blocks::FIRE, ev);
    struct Case {
        const char* what;
        BlockPos cell;
        game::protocol::EditOp op;
        std::optional<EditRejectReason> want;
    };
    // Some cells break more than one rule, which fixes the order of the checks. Ore at x 300 is
    // also unloaded and far away but reports Id, and z 40 is also out of reach but reports
    // NotLoaded. An unloaded neighbour counts as possible support: (3, 1, 0) touches z -1, so it
    // is allowed, while (4, 3, 3) has only loaded air around it. Fire counts as air when broken.
    const Case cases[] = {
        {"y 192", {3, 192, 3}, edit::Set{blocks::STONE}, EditRejectReason::Range},
        {"x 15001", {15001, 0, 3}, edit::Set{blocks::STONE}, EditRejectReason::Range},
        {"fire by a set", {3, 0, 5}, edit::Set{blocks::FIRE}, EditRejectReason::Id},
        {"ore far away", {300, 0, 3}, edit::Set{blocks::COAL_ORE}, EditRejectReason::Id},
        {"chunk not loaded", {3, 0, 40}, edit::Set{blocks::STONE}, EditRejectReason::NotLoaded},
        {"out of reach", {3, 0, 12}, edit::Set{blocks::STONE}, EditRejectReason::Reach},
        {"on the floor", {4, 0, 3}, edit::Set{blocks::STONE}, std::nullopt},
        {"where the player stands", {3, 0, 3}, edit::Set{blocks::STONE}, EditRejectReason::Occupied},
        {"in mid-air", {4, 3, 3}, edit::Set{blocks::STONE}, EditRejectReason::NoSupport},
        {"mid-air by an unloaded chunk", {3, 1, 0}, edit::Set{blocks::STONE}, std::nullopt},
        {"break fire", {1, 0, 3}, edit::Set{blocks::AIR}, EditRejectReason::Air},
        {"break the floor", {3, -1, 4}, edit::Set{blocks::AIR}, std::nullopt},
        {"pour into stone", {3, -1, 4}, edit::Pour{}, EditRejectReason::PourSolid},
        {"pour into air", {4, 0, 3}, edit::Pour{}, std::nullopt},
        {"ignite air by leaves", {6, 1, 3}, edit::Ignite{}, std::nullopt},
        {"ignite air by stone", {4, 0, 3}, edit::Ignite{}, EditRejectReason::ToolTarget},
        {"ignite stone", {3, -1, 4}, edit::Ignite{}, EditRejectReason::ToolTarget},
    };
    for (const Case& c : cases) EXPECT_EQ(check(c.cell, c.op), c.want) << c.what;
    // A cube that only touches the player's box face is free.
    EXPECT_EQ(check({4, 0, 3}, edit::Set{blocks::STONE}), std::nullopt);
    // The cannon's muzzle against the floor.
    EXPECT_EQ(check({3, 0, 4}, edit::Cannon{}, {0, -2.6f, 0}), EditRejectReason::ToolTarget);
    // The cell is the same as in the refused case above, so it is the aim that decides.
    EXPECT_EQ(check({3, 0, 4}, edit::Cannon{}, {1, 0, 0}), std::nullopt);
}

// The prediction's fuel is the server's: the kinds the table gives catch odds, none past it.
TEST_F(EditChecks, IgniteFindsFuelInExactlyTheKindsFireCatches) {
    std::vector<mirror::ChunkEvent> ev;
    // Runs two ids past the last kind, so that values outside the block table are tried as well.
    for (std::uint32_t id = 0; id < voxel_core::BLOCK_KIND_COUNT + 2; ++id) {
        const auto kind = static_cast<voxel_core::BlockId>(id);
        const voxel_core::BlockDef* def = voxel_core::block_def(kind);
        // Each kind replaces the one before in the cell below the target, so the air at (6, 1, 3)
        // has just this one candidate for fuel beside it.
        app.res<mirror::ClientWorld>().set_block({6, 0, 3}, kind, ev);
        const bool fuel = def != nullptr && def->catch_ != 0;
        EXPECT_EQ(check({6, 1, 3}, game::protocol::edit::Ignite{}),
                  fuel ? std::nullopt : std::optional(EditRejectReason::ToolTarget))
            << id;
    }
}

TEST_F(EditChecks, TheWreckingBallsSwingNeedsAnAnchorRoomBelowAndAClearRopeAndBall) {
    namespace edit = game::protocol::edit;
    auto& w = app.res<mirror::ClientWorld>();
    std::vector<mirror::ChunkEvent> ev;
    // A block hanging 4 m up; aimed west the ball starts 5.2 m east of it, 1 m above the floor.
    w.set_block({3, 4, 3}, blocks::STONE, ev);
    const game::protocol::Vec3 west{-1, 0, 0};
    struct Case {
        const char* what;
        std::optional<BlockPos> stone;  // set for this case only
        BlockPos anchor;
        game::protocol::Vec3 aim;
        std::optional<EditRejectReason> want;
    };
    // Only the horizontal part of the aim counts: (-0.2, -3, 0) still means west, and straight
    // down leaves no direction to swing in. The rope falls about 3 m over 5.2 m, so near x 6.5 it
    // is a little above y 2 and cuts cell (6, 2, 3), while z 5 is well to the side. An anchor at y
    // 3 lowers the ball by 1 m, into the floor.
    const Case cases[] = {
        {"a clear swing", std::nullopt, {3, 4, 3}, west, std::nullopt},
        {"the aim's length does not matter", std::nullopt, {3, 4, 3}, {-0.2f, -3.0f, 0}, std::nullopt},
        {"anchored on air", std::nullopt, {3, 5, 3}, west, EditRejectReason::ToolTarget},
        {"no room below the anchor", {{3, 3, 3}}, {3, 4, 3}, west, EditRejectReason::ToolTarget},
        {"on the floor itself", std::nullopt, {4, -1, 3}, west, EditRejectReason::ToolTarget},
        {"straight down: no swing", std::nullopt, {3, 4, 3}, {0, -1, 0}, EditRejectReason::ToolTarget},
        {"not a number", std::nullopt, {3, 4, 3}, {std::nanf(""), 0, 0}, EditRejectReason::ToolTarget},
        {"a block on the rope's line", {{6, 2, 3}}, {3, 4, 3}, west, EditRejectReason::ToolTarget},
        {"a block beside the rope's line", {{6, 2, 5}}, {3, 4, 3}, west, std::nullopt},
        {"a block at the ball's start", {{9, 1, 3}}, {3, 4, 3}, west, EditRejectReason::ToolTarget},
        {"the ball swung into the floor", std::nullopt, {3, 3, 3}, west, EditRejectReason::ToolTarget},
    };
    for (const Case& c : cases) {
        if (c.stone) w.set_block(*c.stone, blocks::STONE, ev);
        // Only the last case has its anchor at y 3, and it needs a block there to hang from. Both
        // this block and the case's stone are taken out after the check, so the next case again
        // finds just the hanging block.
        if (c.anchor.y == 3) w.set_block(c.anchor, blocks::STONE, ev);
        EXPECT_EQ(check(c.anchor, edit::Wreck{}, c.aim), c.want) << c.what;
        if (c.stone) w.set_block(*c.stone, blocks::AIR, ev);
        if (c.anchor.y == 3) w.set_block(c.anchor, blocks::AIR, ev);
    }
}

TEST_F(EditChecks, PredictedEditsTakeConsecutiveSequences) {
    namespace edit = game::protocol::edit;
    const auto a = game::client_net::predict_edit(app.world(), {3, -1, 4}, edit::Set{blocks::AIR});
    // A refused edit returns its reason and uses up no sequence, so the next pour gets 2.
    const auto refused = game::client_net::predict_edit(app.world(), {3, 0, 3}, edit::Set{blocks::STONE});
    const auto b = game::client_net::predict_edit(app.world(), {4, 0, 3}, edit::Pour{});
    const auto c = game::client_net::predict_edit(app.world(), {4, 0, 3}, edit::Pour{});
    EXPECT_EQ(std::get<std::uint32_t>(a), 1u);
    EXPECT_EQ(std::get<EditRejectReason>(refused), EditRejectReason::Occupied);
    EXPECT_EQ(std::get<std::uint32_t>(b), 2u);
    EXPECT_EQ(std::get<std::uint32_t>(c), 3u);
    const auto& ledger = app.res<mirror::EditPredictions>();
    // Two pours into one cell share one watch, which counts the requests still open.
    EXPECT_EQ(ledger.pour_watches.at({4, 0, 3}).pending, 2u);
    // The world already shows air, and prior keeps the stone that a refusal would bring back.
    EXPECT_EQ(ledger.block_predictions.at({3, -1, 4}).prior, blocks::STONE);
    EXPECT_EQ(app.res<mirror::ClientWorld>().block_at({3, -1, 4}), blocks::AIR);
    // The inboxes are filled in the update's last stage, so nothing can be read from them before
    // this step. The refused edit sent no request, which leaves three.
    app.step();
    EXPECT_EQ(app.got<game::protocol::EditRequest>().size(), 3u);
    EXPECT_EQ(app.got<mirror::BlockBroken>(), (std::vector<mirror::BlockBroken>{{{3, -1, 4}, 0, blocks::STONE}}));
    // A scripted write of the block already there still takes a sequence and a request.
    EXPECT_EQ(game::client_net::apply_predicted_edit(app.world(), {3, -1, 5}, blocks::STONE, true), 4u);
    EXPECT_TRUE(app.res<mirror::EditPredictions>().block_predictions.at({3, -1, 5}).script);
}

TEST_F(EditChecks, ObjectActions) {
    namespace edit = game::protocol::edit;
    using game::client_net::check_object_place;
    // Turns the result into an optional reason. An accepted action yields a sequence number, which
    // is dropped here, so a call that returns no value has still queued a request.
    const auto refused = [&](BlockPos cell, game::protocol::ObjectOp op) {
        const auto r = check_object_place(app.world(), cell, op);
        return std::holds_alternative<EditRejectReason>(r) ? std::optional(std::get<EditRejectReason>(r)) : std::nullopt;
    };
    EXPECT_EQ(refused({3, 0, 5}, edit::Place{4, 0}), EditRejectReason::Id);
    EXPECT_EQ(refused({3, 0, 5}, edit::Place{0, 4}), EditRejectReason::Id);
    EXPECT_EQ(refused({3, 191, 5}, edit::Place{3, 0}), EditRejectReason::Id);  // a door needs 192 - 2
    // A turned table takes up 2 cells along x: 14998 + 2 = 15000 still fits and only the reach
    // fails, while 14999 + 2 = 15001 is past the border. With its unturned size of 3, x 14998
    // would have been refused as well.
    EXPECT_EQ(refused({14998, 0, 5}, edit::Place{1, 1}), EditRejectReason::Reach);  // turned: x uses its z size
    EXPECT_EQ(refused({14999, 0, 5}, edit::Place{1, 1}), EditRejectReason::Id);
    EXPECT_EQ(refused({3, 0, 3}, edit::Place{0, 0}), EditRejectReason::Occupied);  // the player stands there
    EXPECT_EQ(refused({3, 1, 5}, edit::Place{0, 0}), EditRejectReason::NoSupport);
    // An accepted placement only adds a pending request. The object itself is not stored yet,
    // which is why the test can place one by hand in the same cell below.
    const auto placed = check_object_place(app.world(), {3, 0, 5}, edit::Place{0, 0});
    ASSERT_TRUE(std::holds_alternative<std::uint32_t>(placed));
    EXPECT_EQ(app.res<mirror::EditPredictions>().pending.back().sequence, std::get<std::uint32_t>(placed));

    auto& objects = app.res<game::objects::WorldObjects>();
    ASSERT_TRUE(game::objects::place_object_checked(objects, {9, 0, {3, 0, 5}, 0, 0}));
    EXPECT_EQ(refused({3, 0, 5}, edit::Place{0, 0}), EditRejectReason::Occupied);
    EXPECT_EQ(refused({3, 0, 5}, edit::Remove{8}), EditRejectReason::Id);
    // Object 9 exists but stands at (3, 0, 5). A cell that does not match the object's own is
    // refused as Reach, an unknown id as Id.
    EXPECT_EQ(refused({3, 0, 6}, edit::Remove{9}), EditRejectReason::Reach);
    EXPECT_EQ(refused({3, 0, 5}, edit::Interact{9}), std::nullopt);
}

TEST(RemoteSampling, InterpolatesThroughPi) {
    constexpr float PI = std::numbers::pi_v<float>;
    mirror::RemoteBuffer b;
    // An empty buffer gives no state at all, so callers must check before they dereference.
    EXPECT_FALSE(mirror::sample_remote_buffer(b, 1s));
    game::protocol::PlayerState s0, s1;
    s0.yaw = 3.0f;
    s1.yaw = -3.0f;
    s1.pos = {10, 0, 0};
    s0.flags = s1.flags = 0x20;
    s0.glider_heading = 0.1f;
    s1.glider_heading = 0.3f;
    b.snapshots = {{1s, s0}, {2s, s1}};
    const auto mid = mirror::sample_remote_buffer(b, 1500ms);
    ASSERT_TRUE(mid);
    // The short way from 3.0 to -3.0 is 2 * pi - 6 = 0.283 rad, so the middle is 3.142. abs() is
    // there because the result may come out as +pi or -pi.
    EXPECT_NEAR(std::abs(mid->yaw), PI, 1e-3);  // through +-pi, not 0
    EXPECT_FLOAT_EQ(mid->pos.x, 5.0f);
    EXPECT_NEAR(mid->glider_heading, 0.2f, 1e-6);
    // Times before the first or after the last snapshot take that snapshot's state as it is.
    EXPECT_EQ(mirror::sample_remote_buffer(b, 1s)->pos.x, 0.0f);  // at a sample: f = 0
    EXPECT_EQ(mirror::sample_remote_buffer(b, 0s)->pos.x, 0.0f);
    EXPECT_EQ(mirror::sample_remote_buffer(b, 9s)->pos.x, 10.0f);  // no extrapolation
    const auto quarter = mirror::sample_remote_buffer(b, 1250ms);
    EXPECT_NEAR(quarter->yaw, 3.0f + (2.0f * PI - 6.0f) * 0.25f, 1e-5);
    b.snapshots[1].state.flags = 0;  // the glider closed: the heading stays
    // The heading is blended only while both snapshots have the flag. With it cleared in the newer
    // one, the older heading of 0.1 is kept instead of 0.2.
    EXPECT_FLOAT_EQ(mirror::sample_remote_buffer(b, 1500ms)->glider_heading, 0.1f);
}

TEST(MirrorChunkCursor, SeeksOnceAndTheSolidChunk) {
    mirror::ClientWorld w = floor_world();
    w.levels[{0, 0, 0}] = mirror::share_value<mirror::LevelArray>();
    mirror::MirrorChunkCursor c(w);
    c.seek({0, 0, 0});
    // One seek fetches the chunk, its levels and its generated water together; a part the mirror
    // does not have is null.
    EXPECT_NE(c.levels, nullptr);
    EXPECT_EQ(c.gen_water, nullptr);
    EXPECT_NE(c.chunk, nullptr);
    c.seek({9, 9, 9});
    EXPECT_EQ(c.chunk, nullptr);
    // The chunk is added after the cursor has already looked there, so the cursor goes on
    // reporting it as missing. A cursor is therefore not fit for use across inserts at the
    // position it stands on.
    w.insert_chunk({9, 9, 9}, mirror::solid_chunk());
    c.seek({9, 9, 9});  // cached: not looked up again
    EXPECT_EQ(c.chunk, nullptr);
    // Each call hands out the same shared chunk, so solid chunks cost no memory of their own.
    // Every holder sees that one object, and a write has to go through a copy.
    EXPECT_EQ(mirror::solid_chunk().get(), mirror::solid_chunk().get());
    EXPECT_EQ(mirror::solid_chunk()->block_at(12345u), blocks::STONE);
}

}  // namespace

}  // namespace game_client_picks_test
