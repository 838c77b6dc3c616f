// Fly paths, the debris bench's bodies and the block facts texts.
#include <gtest/gtest.h>

#include "client/shell/block_facts.hpp"
#include "client/shell/debris_bench.hpp"
#include "client/shell/fly_path.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace client::shell::shell_paths_bodies_test {
namespace {

using voxel_core::worldgen::WorldgenKind;

// Positions may differ by 1e-5 per axis, but directions must match exactly. That suits legs along
// one axis, whose unit vectors hold only 0 and 1; a slanted leg would need a tolerance here too.
void expect_pose(const PathPose& p, glm::vec3 pos, glm::vec3 dir) {
    EXPECT_NEAR(p.position.x, pos.x, 1e-5f);
    EXPECT_NEAR(p.position.y, pos.y, 1e-5f);
    EXPECT_NEAR(p.position.z, pos.z, 1e-5f);
    EXPECT_EQ(p.direction, dir);
}

TEST(ShellFlyPath, PosesWrapAndSkipRepeatedPoints) {
    // The path is 10 long and is flown at 5 per second, so one lap takes 2 s. At 2.5 s the
    // distance is 12.5, which wraps to 2.5; at -1 s it is -5, which wraps to 5. At exactly 2 s the
    // pose is the start again, not the far end.
    const FlyPath two{{{0, 0, 0}, {10, 0, 0}}, 5.0f};
    expect_pose(path_point_at(two, 1.0f), {5, 0, 0}, {1, 0, 0});
    expect_pose(path_point_at(two, 2.0f), {0, 0, 0}, {1, 0, 0});
    expect_pose(path_point_at(two, 2.5f), {2.5f, 0, 0}, {1, 0, 0});
    expect_pose(path_point_at(two, -1.0f), {5, 0, 0}, {1, 0, 0});
    // The legs are 4, 0 and 3 long. At distance 5 the first leg uses up 4 and the empty one
    // nothing, so the pose is 1 into the last leg and faces +y. The empty leg has no direction of
    // its own and must not be the one chosen.
    const FlyPath repeated{{{0, 0, 0}, {0, 0, 4}, {0, 0, 4}, {0, 3, 4}}, 1.0f};
    expect_pose(path_point_at(repeated, 5.0f), {0, 1, 4}, {0, 1, 0});
    // With all points equal there is neither a lap length to wrap by nor a direction to face, so
    // the call ends the process with this message instead of returning a pose.
    EXPECT_DEATH(path_point_at(FlyPath{{{1, 2, 3}, {1, 2, 3}}, 1.0f}, 0.0f), "a path needs two distinct points");
}

TEST(ShellFlyPath, LegsSampleTheirEndsAndPathsCloseAtTheSameHeight) {
    // On flat ground every sample sees the same surface.
    const std::uint64_t seed = 7;
    const auto flat = voxel_core::worldgen::column_height(seed, WorldgenKind::Flat, 0, 0);
    EXPECT_EQ(leg_ground_max(seed, WorldgenKind::Flat, {0.1f, 0.1f}, {0.4f, 0.1f}), flat);
    // A single waypoint is closed by repeating it, which gives two equal points. The points come
    // back without complaint, but path_point_at refuses such a path, as the death check above
    // shows.
    const std::vector<glm::vec2> one{{3.0f, 4.0f}};
    const auto degenerate = fly_path_points(seed, WorldgenKind::Flat, one);
    ASSERT_EQ(degenerate.size(), 2u);
    EXPECT_EQ(degenerate[0], degenerate[1]);
    EXPECT_EQ(degenerate[0].y, static_cast<float>(flat) + 40.0f);

    const std::vector<glm::vec2> loop{{0, 0}, {300, 40}, {120, 260}, {-200, 100}};
    const auto a = fly_path_points(seed, WorldgenKind::TerrainV3, loop);
    const auto b = fly_path_points(seed, WorldgenKind::TerrainV3, loop);
    EXPECT_EQ(a, b);
    // Four waypoints give five points. The last equals the first exactly, height included, so the
    // wrap at the end of a lap makes no jump.
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a.front(), a.back());
    for (std::size_t i = 0; i < loop.size(); ++i) {
        // Each waypoint must clear both legs that meet at it, so it takes the higher ground of the
        // two plus 40: legs topping out at 70 and 90 would put it at 130. For i = 0 the incoming
        // leg is the closing one, from waypoint 3. The literal 3 and 4 follow the loop's length
        // and must change with it.
        const auto in = leg_ground_max(seed, WorldgenKind::TerrainV3, loop[(i + 3) % 4], loop[i]);
        const auto out = leg_ground_max(seed, WorldgenKind::TerrainV3, loop[i], loop[(i + 1) % 4]);
        EXPECT_EQ(a[i].y, static_cast<float>(std::max(in, out)) + 40.0f) << i;
    }
}

TEST(ShellDebrisBench, BodiesAreTheSameEveryRunAndFollowTheRules) {
    const std::vector<glm::vec2> loop{{0, 0}, {300, 40}, {120, 260}};
    const FlyPath path{fly_path_points(3, WorldgenKind::TerrainV3, loop), 18.0f};
    const auto a = debris_bodies_along_path(0xC0FFEE, path);
    const auto b = debris_bodies_along_path(0xC0FFEE, path);
    ASSERT_EQ(a.size(), DEBRIS_BODIES);
    // Capacity equal to the size means the list was allocated once at its final length; growth by
    // repeated appends could overshoot.
    EXPECT_EQ(a.capacity(), DEBRIS_BODIES);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, debris_bodies_along_path(0xC0FFEF, path));

    std::size_t moving = 0;
    for (std::uint32_t i = 0; i < a.size(); ++i) {
        const DebrisBody& d = a[i];
        EXPECT_EQ(d.id, i + 1);
        // Both transforms start equal, so blending from the previous one to the current one gives
        // no shift at first.
        EXPECT_EQ(d.transform, d.previous);
        EXPECT_EQ(d.transform.scale, glm::vec3(1.0f));
        EXPECT_NEAR(glm::length(glm::vec4(d.transform.rotation)), 1.0f, 1e-5f);
        ASSERT_EQ(d.cells.size(), std::size_t{d.size[0]} * d.size[1] * d.size[2]);
        for (auto s : d.size) EXPECT_TRUE(s >= 3 && s <= 8);
        ASSERT_TRUE(d.palette.size() >= 1 && d.palette.size() <= 3);
        // Cell values count palette entries from 1. With three entries, 1 to 3 pass while 0 and 4
        // fail.
        for (auto c : d.cells) EXPECT_TRUE(c >= 1 && c <= d.palette.size());
        if (d.palette.size() == 1) {
            EXPECT_TRUE(std::all_of(d.cells.begin(), d.cells.end(), [](std::uint8_t c) { return c == 1; }));
        }
        moving += d.moving;
        // A resting body carries four zeros, so the motion values alone also tell it from a moving
        // one, whose first value is at least 0.5.
        if (!d.moving) {
            EXPECT_EQ(d.motion, (std::array<float, 4>{}));
        } else {
            EXPECT_TRUE(d.motion[0] >= 0.5f && d.motion[0] < 2.0f && d.motion[3] < 6.2831855f);
        }
    }
    EXPECT_EQ(moving, DEBRIS_MOVING);
    EXPECT_FALSE(debris_body_moves(0));
    EXPECT_FALSE(debris_body_moves(1));
    EXPECT_TRUE(debris_body_moves(2));

    // A vertical path has no sideways direction: bodies sit straight below it.
    const FlyPath up{{{5, 0, 5}, {5, 4000, 5}}, 1.0f};
    // The equality is exact because no sideways offset may be added at all. Normalizing a
    // zero-length sideways vector would give NaN, which fails this check as well.
    for (const DebrisBody& d : debris_bodies_along_path(1, up)) {
        EXPECT_EQ(d.transform.translation.x, 5.0f);
        EXPECT_EQ(d.transform.translation.z, 5.0f);
    }
}

TEST(ShellBlockFacts, SupportLabelsAndFacts) {
    struct Case {
        std::uint16_t kind, count;
        const char* text;
        bool amber;
    };
    // The percentages fit a scale of powers of two up to 4096: 512 is 2^9 and 9/12 is 75 %, while
    // 1234 gives about 10.27/12, or 86 %. Larger counts stay at 100 %. The warning starts at 512,
    // not at a percentage: 511 also rounds to 75 % and still shows what it holds.
    for (const Case& c : std::vector<Case>{{1, 0, "0 % \u00b7 holds 0", false},
                                           {1, 511, "75 % \u00b7 holds 511", false},
                                           {1, 512, "75 % \u00b7 at risk", true},
                                           {1, 4096, "100 % \u00b7 at risk", true},
                                           {1, 65535, "100 % \u00b7 at risk", true},
                                           {1, 1234, "86 % \u00b7 at risk", true},
                                           {0, 9, "anchored \u00b7 ground", false}}) {
        const SupportLabel l = support_label(c.kind, c.count);
        EXPECT_EQ(l.text, c.text);
        EXPECT_EQ(l.color == ui_toolkit::Color::srgb_u8(255, 194, 122), c.amber) << c.text;
    }
    EXPECT_EQ(support_label(2, 0).text, "\u2026");
    EXPECT_EQ(support_label(2, 0).color.a, 0.8f);

    // An id without a known block yields placeholder texts, not a failure.
    const BlockFacts unknown = block_facts(48, 2, 0);
    EXPECT_EQ(unknown.name, "?");
    EXPECT_EQ(unknown.mass, "0 kg");
    EXPECT_EQ(unknown.friction, "0.00");
    EXPECT_EQ(unknown.material, "\u2014");
    EXPECT_EQ(unknown.impact, "never by impact");
    const BlockFacts bricks = block_facts(voxel_core::blocks::STONE_BRICKS, 0, 0);
    EXPECT_EQ(bricks.name, "Stone bricks");
    // The thousands are split by a no-break space, so a plain space would not match. The escape
    // takes exactly four hex digits, which leaves 400 as ordinary text.
    EXPECT_EQ(bricks.mass, "2\u00a0400 kg");
    EXPECT_EQ(bricks.material, "Masonry");
    EXPECT_EQ(bricks.impact, "400 kJ");
    EXPECT_EQ(block_facts(voxel_core::blocks::PLANKS, 0, 0).impact, "20 kJ");
    EXPECT_EQ(block_facts(voxel_core::blocks::STONE, 0, 0).impact, "never by impact");
    EXPECT_EQ(block_facts(voxel_core::blocks::STONE, 0, 0).friction, "0.60");
}

}  // namespace
}  // namespace client::shell::shell_paths_bodies_test

#include "client/shell/rain_views.hpp"

namespace client::shell::shell_paths_bodies_test {
namespace {

TEST(ShellRainViews, StridesHalvesAndTheUniformBuffer) {
    // An entry takes at least 192 bytes, rounded up to the alignment: 32 and 64 divide 192
    // already, 256 does not and gives 256. Zero and 96 give no stride; 96 does divide 192 but is
    // not a power of two.
    EXPECT_EQ(rain_entry_stride(32), 192u);
    EXPECT_EQ(rain_entry_stride(256), 256u);
    EXPECT_EQ(rain_entry_stride(64), 192u);
    EXPECT_EQ(rain_entry_stride(16), 192u) << "llvmpipe's alignment";
    EXPECT_EQ(rain_entry_stride(1), 192u);
    EXPECT_FALSE(rain_entry_stride(0));
    EXPECT_FALSE(rain_entry_stride(96));
    // Odd sizes round up, so 1921 becomes 961 and the last column of pixels is still covered.
    EXPECT_EQ(rain_half_size({1921, 1081}), (TargetSize{961, 541}));
    EXPECT_EQ(rain_half_size({1920, 1080}), (TargetSize{960, 540}));

    // With no entries the buffer stays as it is, even with the flag set. Otherwise entries times
    // stride decides: 2 x 256 just fits in 512, while 3 x 256 needs 768. In the last check the
    // flag alone forces a new buffer, though 256 bytes would fit in 4096.
    const auto none = plan_rain_uniforms(512, true, 0, 256);
    EXPECT_FALSE(none.recreate);
    EXPECT_EQ(none.bytes, 512u);
    const auto fits = plan_rain_uniforms(512, false, 2, 256);
    EXPECT_FALSE(fits.recreate);
    EXPECT_EQ(fits.offsets, (std::vector<std::uint32_t>{0, 256}));
    const auto grows = plan_rain_uniforms(512, false, 3, 256);
    EXPECT_TRUE(grows.recreate);
    EXPECT_EQ(grows.bytes, 768u);
    EXPECT_TRUE(plan_rain_uniforms(4096, true, 1, 256).recreate);
}

}  // namespace
}  // namespace client::shell::shell_paths_bodies_test
