// Magma as the chunk shader draws it under the lit renderer: the pool's surface churns with
// the light clock, shows dark crust beside bright molten parts, and the ground around it
// holds still.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "client/light/gpu_tests/lit_world.hpp"
#include "client/light/light_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/render/material_handles.hpp"
#include "client/visuals/light_clock.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

namespace blocks = voxel_core::blocks;

// Stone up to y = 8 with a magma pool in its top layer over x, z 8..23.
voxel_core::Chunk pool_chunk() {
    voxel_core::Chunk c;
    for (std::uint8_t y = 0; y <= 8; ++y)
        for (std::uint8_t z = 0; z < 32; ++z)
            for (std::uint8_t x = 0; x < 32; ++x) {
                const bool pool = y == 8 && x >= 8 && x < 24 && z >= 8 && z < 24;
                voxel_core::chunk_set_block(c, {x, y, z}, pool ? blocks::MAGMA : blocks::STONE);
            }
    return c;
}

// The block material's light clock pinned at the given time, as the light plugin stamps it.
void pin_clock(engine::World& w, float seconds) {
    renderer::RenderAssets& assets = *w.resource<MeshAssets>().assets;
    const renderer::MaterialId id = w.resource<ChunkMaterial>().handle;
    ASSERT_NE(assets.material(id), nullptr);
    std::vector<std::uint8_t> uniforms = assets.material(id)->uniforms;
    ASSERT_TRUE(light::stamp_light_clock(visuals::LightClock::pinned(seconds), uniforms)) << seconds;
    assets.edit_material(id)->uniforms = std::move(uniforms);
}

double luma(const renderer::image::Rgba8Image& img, glm::ivec2 p) {
    const glm::ivec3 c = testing::rgb_at(img, p);
    return 0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z;
}

// The pixels of points on a grid over the pool's top (kept off its rim) and over the stone
// beside it.
struct Probes {
    std::vector<glm::ivec2> pool, stone;
};
Probes probes(const testing::LitWorldHarness& h) {
    Probes p;
    for (int i = 0; i < 28; ++i)
        for (int k = 0; k < 28; ++k) {
            const float x = 9.0f + 14.0f * float(i) / 27.0f, z = 9.0f + 14.0f * float(k) / 27.0f;
            p.pool.push_back(h.pixel_of({x, 9.0f, z}));
        }
    for (int i = 0; i < 12; ++i) p.stone.push_back(h.pixel_of({9.0f + float(i), 9.0f, 4.5f}));
    return p;
}

TEST(MagmaSurfaceGpu, ThePoolChurnsWithTheClockWithDarkCrustAndBrightMoltenParts) {
    testing::LitView view;
    view.eye = {16.0f, 20.0f, -2.0f};
    view.look_at = {16.0f, 9.0f, 14.0f};
    view.sun_elevation_deg = -10.0f;  // night: the pool's own glow lights the picture
    view.width = 320;
    view.height = 240;
    testing::LitWorldHarness h(view);
    ASSERT_TRUE(h.ready());
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z) {
            h.mirror({x, -1, z}, voxel_core::Chunk(blocks::STONE));
            h.mirror({x, 0, z}, x == 0 && z == 0 ? pool_chunk() : testing::grass_ground_chunk(blocks::DIRT));
            h.mirror({x, 1, z}, voxel_core::Chunk());
        }
    EXPECT_LT(h.settle(6, 400), 400);
    const auto dir = testing::scratch_dir();
    const auto shot = [&](float seconds) -> std::optional<renderer::image::Rgba8Image> {
        pin_clock(h.world(), seconds);
        for (int i = 0; i < 3; ++i) h.frame();
        auto image = h.read();
        if (image) {
            EXPECT_TRUE(renderer::image::save_png(dir / ("magma_" + std::to_string(int(seconds)) + ".png"), *image));
        }
        return image;
    };
    const auto at30 = shot(30.0f), at32 = shot(32.0f);
    ASSERT_TRUE(at30 && at32);
    const Probes p = probes(h);

    // Churn: the mean luma change over the pool in two seconds of clock.
    std::vector<double> lumas;
    double change = 0.0;
    for (const glm::ivec2 px : p.pool) {
        lumas.push_back(luma(*at30, px));
        change += std::fabs(luma(*at32, px) - lumas.back());
    }
    change /= double(p.pool.size());
    EXPECT_GT(change, 6.0) << "the surface moves between the two times";

    // Crust and molten parts: the darker tenth of the pool far below its brighter tenth, and
    // that one bright.
    std::sort(lumas.begin(), lumas.end());
    const double p10 = lumas[lumas.size() / 10], p90 = lumas[lumas.size() * 9 / 10];
    EXPECT_GT(p90, 100.0) << "bright molten magma";
    EXPECT_LT(p10, 0.4 * p90) << "dark crust (p10 " << p10 << ", p90 " << p90 << ")";

    // Only the magma follows the clock.
    double stone_change = 0.0;
    for (const glm::ivec2 px : p.stone) stone_change = std::max(stone_change, std::fabs(luma(*at32, px) - luma(*at30, px)));
    EXPECT_LE(stone_change, 2.0) << "the stone beside the pool holds still, to a level or two";
}

}  // namespace
}  // namespace client::render
