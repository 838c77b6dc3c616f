/*
 * Checks which single thing settle_wait_reason says a scene still waits for, and the sentence
 * wait_reason_text makes of it. Streamed builds a world and the SettleInputs that point at it,
 * with nothing left to wait for; the streaming tests then spoil one input after another. Most
 * compare the whole WaitReason, so kind, count and offsets are pinned together. Waits are judged
 * in a fixed order, and one test sets several at once to show which comes first.
 */
#include <gtest/gtest.h>

#include <memory>

#include "client/scene_harness/settle.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness::scene_harness_settle_test {
namespace {

using voxel_core::ChunkPos;

// A streamed world round the player's column (0, 0) with every chunk of radius r held.
struct Streamed {
    // The inputs point at this member, so a Streamed has to stay where it was built: a copy would
    // still look at the first object's world.
    game::mirror::ClientWorld world;
    SettleInputs in;

    explicit Streamed(std::uint8_t r) {
        // One default chunk is shared by all positions, as only its presence matters here. The
        // loops fill a square of (2r + 1) x (2r + 1) columns, more than the disc that is judged,
        // in the eight layers -2 to 5.
        const auto chunk = std::make_shared<const voxel_core::Chunk>();
        const std::int32_t ri = r;
        for (std::int32_t i = -ri; i <= ri; ++i)
            for (std::int32_t j = -ri; j <= ri; ++j)
                for (std::int32_t y = -2; y <= 5; ++y) world.chunks[ChunkPos{i, y, j}] = chunk;
        in.own_player = glm::vec3(16.5f, 70.0f, 16.5f);
        in.granted_radius = r;
        in.world = &world;
    }
};

// local_world_done has three states. True settles the scene with no chunk held and the view far
// off, false waits for the generator, and unset means a streamed world, where the missing player
// and radius give NotWelcomed.
TEST(SettleWaitReason, ALocalWorldSkipsTheStreamingTests) {
    game::mirror::ClientWorld empty;
    SettleInputs in;
    in.world = &empty;
    in.local_world_done = true;
    EXPECT_EQ(settle_wait_reason(in, glm::vec3(5000.0f)), std::nullopt);
    in.local_world_done = false;
    EXPECT_EQ(settle_wait_reason(in, std::nullopt)->kind, WaitKind::LocalWorldGenerating);
    in.local_world_done.reset();
    EXPECT_EQ(settle_wait_reason(in, std::nullopt)->kind, WaitKind::NotWelcomed);
}

TEST(SettleWaitReason, WalksTheColumnsOfTheGrantedRadius) {
    Streamed s(0);
    EXPECT_EQ(settle_wait_reason(s.in, std::nullopt), std::nullopt);
    // The count holds the chunks present, not those missing, so one erased chunk gives 7 of 8.
    // Layer 5 is the topmost, which pins the upper end of the walk.
    s.world.chunks.erase(ChunkPos{0, 5, 0});
    const auto missing = settle_wait_reason(s.in, std::nullopt);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, (WaitReason{.kind = WaitKind::ChunksMissing, .count = 7, .radius = 0, .total = 8}));
    EXPECT_EQ(wait_reason_text(*missing),
              "every chunk within the granted radius 0 of the observer's player to be held (7 of 8)");

    // Nothing held at all: every column still counts its eight layers.
    s.world.chunks.clear();
    // Radius 1 takes the columns with dx² + dz² <= 1: the centre and its four side neighbours,
    // five in all. The corner (1, 1) used below has 2 and falls out.
    s.in.granted_radius = 1;
    EXPECT_EQ(settle_wait_reason(s.in, std::nullopt)->total, 5u * 8u);

    // A chunk missing outside the disc of radius 1 does not hold the scene.
    Streamed corner(1);
    corner.world.chunks.erase(ChunkPos{1, 0, 1});
    EXPECT_EQ(settle_wait_reason(corner.in, std::nullopt), std::nullopt);
}

TEST(SettleWaitReason, RefusesAViewBeyondTheRadius) {
    Streamed s(5);
    // x = 97 and z = 129 fall in columns 3 and 4, at a squared distance of 9 + 16 = 25. Radius 5
    // allows exactly 25 and takes the view; radius 4 allows 16 and refuses it. The reason's count
    // carries the squared distance.
    const glm::vec3 view(3 * 32 + 1.0f, 70.0f, 4 * 32 + 1.0f);
    EXPECT_EQ(settle_wait_reason(s.in, view), std::nullopt);
    s.in.granted_radius = 4;
    const auto outside = settle_wait_reason(s.in, view);
    ASSERT_TRUE(outside);
    EXPECT_EQ(*outside, (WaitReason{.kind = WaitKind::ViewOutside, .count = 25, .radius = 4, .dx = 3, .dz = 4}));
    EXPECT_EQ(wait_reason_text(*outside), "the view within the granted radius 4 of the observer's player (it lies [3, 4] "
                                          "chunk columns away, where the server streams nothing)");
    // Negative positions floor into the columns below zero.
    s.in.granted_radius = 0;
    // -0.5 / 32 floors to -1. Cut towards zero it would be column 0, the view would pass, and
    // there would be no reason to read dx from.
    EXPECT_EQ(settle_wait_reason(s.in, glm::vec3(-0.5f, 0.0f, 0.5f))->dx, -1);
}

TEST(SettleWaitReason, ReportsTheFirstBusyMember) {
    Streamed s(1);
    SettleInputs& in = s.in;
    // Meshing is reported before the sky light and sums the chunk and water counts, 2 + 1 = 3. The
    // sky light shows only once both are cleared, as 1 + 2 + 3 = 6.
    in.chunk_meshing = {2, 0};
    in.water = MesherCounts{1, 0};
    in.sky_light = std::array<std::uint64_t, 3>{1, 2, 3};
    EXPECT_EQ(*settle_wait_reason(in, std::nullopt), (WaitReason{.kind = WaitKind::Meshing, .count = 3}));
    // Missing chunks come before meshing.
    s.world.chunks.erase(ChunkPos{0, 0, 0});
    EXPECT_EQ(settle_wait_reason(in, std::nullopt)->kind, WaitKind::ChunksMissing);
    s.world.chunks[ChunkPos{0, 0, 0}] = s.world.chunks.begin()->second;
    in.chunk_meshing = {};
    in.water.reset();
    EXPECT_EQ(*settle_wait_reason(in, std::nullopt), (WaitReason{.kind = WaitKind::SkyLevels, .count = 6}));

    // Far tiles wait on a default state even with 0 pending. The panorama's last value packs two
    // numbers: its upper 32 bits must equal the value before it, so 8 against 7 reports 0 frames,
    // while 8 against 8 reports the lower half, 40. The model counts are remainders, 6 - 4 = 2 and
    // 5 - 4 = 1.
    const struct {
        const char* what;
        void (*set)(SettleInputs&);
        WaitReason reason;
        const char* text;
    } cases[] = {
        {"far tiles before their first pass", [](SettleInputs& i) { i.far_tiles = FarTileState{}; },
         {.kind = WaitKind::FarTiles}, "far-LOD tiles to be sampled and meshed (0 pending)"},
        {"far meshing", [](SettleInputs& i) { i.lod_meshing = LodMeshingCounts{2, 3, 0}; },
         {.kind = WaitKind::FarTiles, .count = 5}, "far-LOD tiles to be sampled and meshed (5 pending)"},
        {"block light", [](SettleInputs& i) { i.block_light = std::array<std::uint64_t, 3>{0, 4, 0}; },
         {.kind = WaitKind::LightPages, .count = 4},
         "the block-light pages (4 dirty chunks, flood jobs and page uploads pending)"},
        {"debris 29 frames", [](SettleInputs& i) { i.debris_still_frames = 29; },
         {.kind = WaitKind::DebrisMoving, .count = 29}, "debris to stay still for 30 frames (still for 29)"},
        {"panorama of another field", [](SettleInputs& i) { i.clouds_panorama = PanoramaState{true, 0, 7, (8ull << 32) | 40}; },
         {.kind = WaitKind::CloudsPanorama}, "the clouds panorama (0 frames of a full pass with the current field)"},
        {"panorama mid pass", [](SettleInputs& i) { i.clouds_panorama = PanoramaState{true, 1, 8, (8ull << 32) | 40}; },
         {.kind = WaitKind::CloudsPanorama, .count = 40},
         "the clouds panorama (40 frames of a full pass with the current field)"},
        {"support view asked", [](SettleInputs& i) { i.support_view = SupportViewState{1, 0, false, 0}; },
         {.kind = WaitKind::SupportOrInspect}, "the support view's or inspect card's result"},
        {"inspect card waiting", [](SettleInputs& i) { i.inspect = InspectState{1, 2}; },
         {.kind = WaitKind::SupportOrInspect}, "the support view's or inspect card's result"},
        {"player models", [](SettleInputs& i) { i.player_models = ModelCounts{6, 4}; },
         {.kind = WaitKind::PlayerModels, .count = 2}, "the remote player models (2 not ready)"},
        {"four hybrid models", [](SettleInputs& i) { i.hybrid_models_ready = 4; },
         {.kind = WaitKind::HybridModels, .count = 1}, "the hybrid object models (1 not ready)"},
        {"fixed start", [](SettleInputs& i) { i.fixed_start_frame = 90; i.frame = 89; },
         {.kind = WaitKind::FixedStart, .count = 90}, "the scene's fixed start, frame 90"},
    };
    // The shared inputs must have no wait left from here on, because each row below copies them
    // and expects its own setting to be the only reason.
    in.sky_light.reset();
    for (const auto& c : cases) {
        SettleInputs one = in;
        c.set(one);
        const auto reason = settle_wait_reason(one, std::nullopt);
        ASSERT_TRUE(reason) << c.what;
        EXPECT_EQ(*reason, c.reason) << c.what;
        EXPECT_EQ(wait_reason_text(*reason), c.text) << c.what;
    }

    // The other side of the same bounds: 30 still frames where 29 waited, 5 hybrid models where 4
    // did, frame 90 where 89 did. The panorama differs from the mid-pass row only in its second
    // value, 0 instead of 1.
    const struct {
        const char* what;
        void (*set)(SettleInputs&);
    } settled[] = {
        {"debris still for 30", [](SettleInputs& i) { i.debris_still_frames = 30; }},
        {"five hybrid models", [](SettleInputs& i) { i.hybrid_models_ready = 5; }},
        {"answered support view", [](SettleInputs& i) { i.support_view = SupportViewState{3, 2, false, 0}; }},
        {"complete panorama", [](SettleInputs& i) { i.clouds_panorama = PanoramaState{true, 0, 8, (8ull << 32) | 40}; }},
        {"at the fixed start", [](SettleInputs& i) { i.fixed_start_frame = 90; i.frame = 90; }},
        {"sampled far tiles", [](SettleInputs& i) { i.far_tiles = FarTileState{1, 0, 0, false}; }},
    };
    for (const auto& c : settled) {
        SettleInputs one = in;
        c.set(one);
        EXPECT_EQ(settle_wait_reason(one, std::nullopt), std::nullopt) << c.what;
    }
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_settle_test
