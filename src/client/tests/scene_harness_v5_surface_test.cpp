// The terrain-v5 valley's surface shares on made-up hits: the share list's order, a row's bounds
// and texts, the walls above the valley floor and the control that must fail a row.
#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scene_harness/v5_surface.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "voxel_core/blocks.hpp"

namespace client_scene_harness_v5_surface_test {

namespace {

namespace blocks = voxel_core::blocks;
using namespace client::scene_harness;

SurfaceHit block(std::uint16_t id, int y = 70) { return {ProbeKind::Block, id, {0, y, 0}}; }
SurfaceHit water(int y = 70) { return {ProbeKind::Water, 0, {0, y, 0}}; }

TEST(V5Surface, SharesByCountThenName) {
    const std::vector<SurfaceHit> hits = {block(blocks::STONE), block(blocks::SAND), block(blocks::GRASS), block(blocks::STONE),
                                          water()};
    const std::vector<BlockShare> shares = block_shares(hits);
    ASSERT_EQ(shares.size(), 4u);
    EXPECT_EQ(shares[0].name, "stone");
    EXPECT_DOUBLE_EQ(shares[0].share, 0.4);
    EXPECT_EQ(shares[1].name, "grass") << "equal counts go by name";
    EXPECT_EQ(shares[2].name, "sand");
    EXPECT_EQ(shares[3].name, "water") << "water hits count under their own name";
    EXPECT_TRUE(block_shares({}).empty());
}

TEST(V5Surface, ValleyViewRowsAndTheirTexts) {
    struct Case {
        const char* what;
        int waters, walls, floor;  // hits of water, of stone at y 83, of stone at y 82
        std::vector<std::string> failures;
    };
    const Case cases[] = {
        {"3 in 100 water, a fifth wall", 3, 20, 77, {}},
        {"2 in 100 water", 2, 20, 78, {"water 0.0200 outside 0.03..=1"}},
        {"walls just under a fifth", 3, 19, 78, {"valley walls 0.1900 < 0.2"}},
        {"no hits at all", 0, 0, 0, {"water 0.0000 outside 0.03..=1", "valley walls 0.0000 < 0.2"}},
    };
    for (const Case& c : cases) {
        SurfaceView view{200, {}};
        for (int i = 0; i < c.waters; ++i) view.hits.push_back(water());
        for (int i = 0; i < c.walls; ++i) view.hits.push_back(block(blocks::STONE, VALLEY_WALL_Y));
        for (int i = 0; i < c.floor; ++i) view.hits.push_back(block(blocks::STONE, VALLEY_WALL_Y - 1));
        std::vector<std::string> info;
        EXPECT_EQ(surface_view_failures("v5-valley", "v5", view, info), c.failures) << c.what;
        ASSERT_EQ(info.size(), 3u) << c.what;
        if (c.failures.empty()) {
            EXPECT_EQ(info[0], "scene v5-valley: shares v5 (100 hits of 200 rays): stone 0.9700, water 0.0300");
            EXPECT_EQ(info[1], "scene v5-valley: share v5 water 0.0300 (0.03..=1) ok");
            EXPECT_EQ(info[2], "scene v5-valley: share v5 cells>=surf+8 (y >= 83) 0.2000 (>= 0.2) ok");
        }
    }
}

TEST(V5Surface, TheControlMustFailARow) {
    std::vector<std::string> info;
    EXPECT_EQ(control_verdict("v5-valley", 0, info), "non-vacuous: every share row passes over terrain-v4");
    EXPECT_TRUE(info.empty());
    EXPECT_EQ(control_verdict("v5-valley", 2, info), std::nullopt);
    EXPECT_EQ(info.back(), "scene v5-valley: non-vacuous: terrain-v4 fails 2 row(s)");
    base::json::Value report = base::json::Value::object();
    EXPECT_TRUE(surface_view_checks("v5-cave-dark", {}, 4, 4, report, info).empty()) << "no table, no views";
    EXPECT_EQ(report.find("shares"), nullptr);
}

TEST(V5Surface, TheProbePassesOutsideTheWorldsLayers) {
    SurfaceProbe probe(voxel_core::worldgen::WorldgenKind::TerrainV5);
    EXPECT_EQ(probe.probe_block({0, 192, 0}).first, ProbeKind::Pass);
    EXPECT_EQ(probe.probe_block({0, -65, 0}).first, ProbeKind::Pass);
    EXPECT_TRUE(probe.world().chunks.empty()) << "no chunk is made outside the layers";
}


// The kinds a ray reads are laid out once a chunk; they must tell every cell as the world's own
// block and fluid reads do, water of the valley's river included.
TEST(V5Surface, TheProbesKindsAreTheWorldsBlocksAndWater) {
    SurfaceProbe probe(voxel_core::worldgen::WorldgenKind::TerrainV5);
    std::uint64_t kinds[3] = {0, 0, 0};
    for (int cy = 1; cy <= 2; ++cy) {
        for (int x = -192; x < -160; ++x)
            for (int y = 32 * cy; y < 32 * cy + 32; ++y)
                for (int z = -2880; z < -2848; ++z) {
                    const auto [kind, id] = probe.probe_block({x, y, z});
                    const voxel_core::BlockPos p{x, y, z};
                    const std::uint16_t read = probe.world().block_at(p).value_or(0);
                    ProbeKind want = ProbeKind::Pass;
                    if (read >= voxel_core::BLOCK_KIND_COUNT || (read >= 26 && read <= 30) || voxel_core::block_is_solid(read))
                        want = ProbeKind::Block;
                    else if (probe.world().fluid_level(p) != 0)
                        want = ProbeKind::Water;
                    ASSERT_EQ(kind, want) << x << " " << y << " " << z;
                    ASSERT_EQ(id, read);
                    ++kinds[static_cast<int>(kind)];
                }
    }
    EXPECT_GT(kinds[static_cast<int>(ProbeKind::Water)], 0u) << "the chunks hold some of the river";
    EXPECT_GT(kinds[static_cast<int>(ProbeKind::Block)], 0u);
    EXPECT_GT(kinds[static_cast<int>(ProbeKind::Pass)], 0u);
}


// The kit's walk as the views judge it: the first cell that does not pass, once moved, in the heights.
std::optional<SurfaceHit> kit_hit(SurfaceProbe& probe, glm::vec3 origin, glm::vec3 direction) {
    SurfaceHit found;
    bool out = false;
    const auto hit = client::scenes::kit::walk_cells(origin, direction, SURFACE_REACH, [&](glm::ivec3 cell) {
        if (cell.y < -64 || cell.y >= 192) return out = true;
        const auto [k, id] = probe.probe_block(cell);
        found = {k, id, cell};
        return k != ProbeKind::Pass;
    });
    if (!hit.hit || out || hit.normal == glm::ivec3(0)) return std::nullopt;
    return found;
}

// A ray whose x and y boundary sums are equal at every step (half-cell offsets, equal slopes: a
// half turn about z keeps them exact) takes x first on each tie, as the kit's walk does, also
// where it leaves whole empty chunks and bricks at once.
TEST(V5Surface, TiedAxesStepAsTheKitsWalk) {
    const client::scene_harness::CameraTransform t = scene_camera(*scene_row_by_name("v5-woodland")->row, SURFACE_SEED);
    const glm::quat half_turn(0.0f, 0.0f, 0.0f, 1.0f);  // w, x, y, z
    SurfaceProbe probe(voxel_core::worldgen::WorldgenKind::TerrainV5);
    SurfaceProbe reference(voxel_core::worldgen::WorldgenKind::TerrainV5);
    std::size_t met = 0;
    for (int lift = 0; lift < 64; lift += 4)
        for (int along = 0; along < 64; along += 2) {
            const glm::vec3 eye =
                glm::floor(t.translation) + glm::vec3(0.5f + static_cast<float>(along), 0.5f + static_cast<float>(lift), 0.5f);
            const CaptureCamera camera{half_turn, eye};
            const SurfaceView view = surface_view(probe, camera, 2, 2);
            const glm::vec3 d = pixel_ray(camera, 0, 0, 2, 2);
            ASSERT_EQ(std::fabs(d.x), std::fabs(d.y));
            const auto want = kit_hit(reference, eye, d);
            ASSERT_EQ(view.hits.size(), want ? 1u : 0u) << lift << " " << along;
            // The tied ray in one lane among rays that end elsewhere and sooner or later.
            std::array<glm::vec3, 8> rays;
            for (int i = 0; i < 8; ++i) rays[i] = glm::vec3(0.1f * static_cast<float>(i) - 0.3f, -0.4f, 0.2f);
            rays[along / 2 % 8] = d;
            std::array<std::optional<glm::ivec3>, 8> lanes;
            if (surface_walk_eight(probe, eye, rays, lanes)) {
                ASSERT_EQ(lanes[along / 2 % 8].has_value(), want.has_value()) << lift << " " << along;
                if (want) {
                    EXPECT_EQ(*lanes[along / 2 % 8], want->cell) << lift << " " << along;
                }
            }
            if (!want) continue;
            ++met;
            EXPECT_EQ(view.hits[0].cell, want->cell) << lift << " " << along;
        }
    EXPECT_GT(met, 200u);
}

// The views' own walks, eight rays in lanes and one by one, which leave the chunks and bricks where
// every cell passes in one go, against the kit's cell walk asking probe_block at every cell: the
// same hits in the same order, over terrain-v5 spots and their terrain-v4 controls, from the
// scenes' cameras and tilted ones.
TEST(V5Surface, AViewMeetsWhatTheKitsWalkMeets) {
    struct Case {
        std::string_view scene;
        float tilt;  // radians about a slanted axis
        std::size_t v4_hits;  // at least; the valley's camera stands inside terrain-v4's ground
    };
    for (const Case& view_case : {Case{"v5-woodland", 0.0f, 101}, Case{"v5-desert", 0.0f, 101}, Case{"v5-valley", 0.2f, 0}}) {
        const client::scene_harness::CameraTransform t =
            scene_camera(*scene_row_by_name(view_case.scene)->row, SURFACE_SEED);
        const CaptureCamera camera{t.rotation * glm::angleAxis(view_case.tilt, glm::normalize(glm::vec3(0.7f, 0.5f, 0.1f))),
                                   t.translation};
        constexpr std::uint32_t W = 64, H = 36;
        for (const auto kind : {voxel_core::worldgen::WorldgenKind::TerrainV5, voxel_core::worldgen::WorldgenKind::TerrainV4})
        for (const SurfaceWalk walk : {SurfaceWalk::Lanes, SurfaceWalk::Scalar}) {
            SurfaceProbe probe(kind);
            const SurfaceView view = surface_view(probe, camera, W, H, walk);
            SurfaceProbe reference(kind);
            std::vector<SurfaceHit> want;
            for (std::uint32_t r = 0; r < H / 2; ++r)
                for (std::uint32_t c = 0; c < W / 2; ++c) {
                    SurfaceHit found;
                    bool out = false;
                    const auto hit = client::scenes::kit::walk_cells(camera.translation, pixel_ray(camera, 2 * c, 2 * r, W, H),
                                                                     SURFACE_REACH, [&](glm::ivec3 cell) {
                                                                         if (cell.y < -64 || cell.y >= 192) return out = true;
                                                                         const auto [k, id] = reference.probe_block(cell);
                                                                         found = {k, id, cell};
                                                                         return k != ProbeKind::Pass;
                                                                     });
                    if (hit.hit && !out && hit.normal != glm::ivec3(0)) want.push_back(found);
                }
            EXPECT_EQ(view.rays, std::uint64_t{W / 2} * (H / 2));
            ASSERT_EQ(view.hits.size(), want.size()) << view_case.scene;
            EXPECT_GE(want.size(), kind == voxel_core::worldgen::WorldgenKind::TerrainV5 ? 101 : view_case.v4_hits)
                << view_case.scene;
            for (std::size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(view.hits[i].cell, want[i].cell) << view_case.scene << " " << i;
                ASSERT_EQ(view.hits[i].kind, want[i].kind) << view_case.scene << " " << i;
                ASSERT_EQ(view.hits[i].block, want[i].block) << view_case.scene << " " << i;
            }
        }
    }
}

// The lanes' pixel rays are pixel_ray's to the bit (sign of zero included), over the scenes' size
// and a small one, from the spots' cameras and a tilted one.
TEST(V5Surface, TheLanesPixelRaysArePixelRaysToTheBit) {
    std::array<glm::vec3, 8> probe_rays;
    if (!pixel_rays_eight({}, 0, 0, 16, 2, probe_rays)) GTEST_SKIP() << "no AVX2";
    const auto bits = [](glm::vec3 v) {
        return std::array{std::bit_cast<std::uint32_t>(v.x), std::bit_cast<std::uint32_t>(v.y), std::bit_cast<std::uint32_t>(v.z)};
    };
    std::size_t compared = 0;
    for (const std::string_view scene : {"v5-valley", "v5-desert", "v5-cavern-glow"})
        for (const float tilt : {0.0f, 0.7f}) {
            const client::scene_harness::CameraTransform t = scene_camera(*scene_row_by_name(scene)->row, SURFACE_SEED);
            const CaptureCamera camera{t.rotation * glm::angleAxis(tilt, glm::normalize(glm::vec3(0.3f, 0.9f, 0.2f))), t.translation};
            for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1280, 720}, {64, 36}})
                for (std::uint32_t r = 0; r < h / 2; ++r)
                    for (std::uint32_t c = 0; c + 8 <= w / 2; c += 8) {
                        std::array<glm::vec3, 8> rays;
                        ASSERT_TRUE(pixel_rays_eight(camera, c, r, w, h, rays));
                        for (std::uint32_t i = 0; i < 8; ++i) {
                            ASSERT_EQ(bits(rays[i]), bits(pixel_ray(camera, 2 * (c + i), 2 * r, w, h)))
                                << scene << " " << w << " " << c + i << " " << r;
                            ++compared;
                        }
                    }
        }
    EXPECT_EQ(compared, 6u * (640 * 360 + 32 * 18));
}

// Eight rays in lanes against each walked alone, over rays of every kind from the spots' cameras:
// most heading down into the ground, some along an axis or a diagonal (tied sums, axes that never
// step), some up and out of the heights or past the reach, some from inside the ground, mixed in
// one batch so that lanes end at different steps.
TEST(V5Surface, LanesMeetWhatOneRayAtATimeMeets) {
    std::array<std::optional<glm::ivec3>, 8> probe_out;
    {
        SurfaceProbe probe(voxel_core::worldgen::WorldgenKind::TerrainV5);
        const std::array<glm::vec3, 8> rays{};
        if (!surface_walk_eight(probe, glm::vec3(0.5f, 100.5f, 0.5f), rays, probe_out)) GTEST_SKIP() << "no AVX2";
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::size_t hits = 0, misses = 0;
    for (const std::string_view scene : {"v5-desert", "v5-woodland", "v5-valley", "v5-cavern-glow"}) {
        const client::scene_harness::CameraTransform t = scene_camera(*scene_row_by_name(scene)->row, SURFACE_SEED);
        for (const auto kind : {voxel_core::worldgen::WorldgenKind::TerrainV5, voxel_core::worldgen::WorldgenKind::TerrainV4}) {
            SurfaceProbe probe(kind);
            for (int batch = 0; batch < 24; ++batch) {
                const glm::vec3 eye = t.translation + glm::vec3(unit(random), unit(random), unit(random)) * 4.0f;
                std::array<glm::vec3, 8> rays;
                for (int i = 0; i < 8; ++i) {
                    glm::vec3 d(unit(random), unit(random) - 0.6f, unit(random));
                    switch ((batch + i) % 8) {
                        case 0: d.x = 0.0f; break;
                        case 1: d.x = 0.0f, d.z = 0.0f; break;
                        case 2: d.z = d.x; break;
                        case 3: d.y = -std::fabs(d.x); break;
                        case 4: d.y = std::fabs(d.y) + 0.5f; break;
                        case 5: d.y *= 0.02f; break;
                        default: break;
                    }
                    rays[i] = d;
                }
                std::array<std::optional<glm::ivec3>, 8> lanes;
                ASSERT_TRUE(surface_walk_eight(probe, eye, rays, lanes));
                for (int i = 0; i < 8; ++i) {
                    const auto alone = surface_walk(probe, eye, rays[i]);
                    ASSERT_EQ(lanes[i], alone) << scene << " " << batch << " " << i;
                    ++(alone ? hits : misses);
                }
            }
        }
    }
    EXPECT_GT(hits, 500u);
    EXPECT_GT(misses, 50u);
}

}  // namespace

}  // namespace client_scene_harness_v5_surface_test
