// The relief map on the GPU against its CPU reference: a synthetic height map on a window whose
// origin is off the torus seam, one full dispatch, then sixteen partial sun frames for a sun
// turned by less than the full-refresh angle, read back texel by texel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/numeric.hpp"
#include "client/lod/relief_reference.hpp"
#include "client/lod/relief_render.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "renderer/gpu_tests/gpu.hpp"
#include "renderer/image/png.hpp"
#include "renderer/pipeline_cache.hpp"
#include "renderer/shader_loader.hpp"
#include "test_paths.hpp"

namespace client::lod {
namespace {

// The torus repeats every 256 texels; with tiles of 32 texels a side that makes 8 x 8 = 64 tiles,
// the total the test counts.
constexpr std::uint32_t SIDE = 256;

// Rolling hills with a ridge, a deep pit and a patch of unknown ground.
std::uint16_t synthetic_height(std::int32_t x, std::int32_t z) {
    // Height 0 marks unknown ground, so the hills below must never give it. They run from 63 to
    // 117, the ridge lifts them to at most 177 and the pit lowers them to no less than 23, all
    // inside the clamp of 1 to 255.
    if (x >= 20 && x < 40 && z >= 90 && z < 120) return 0;
    const float fx = static_cast<float>(x), fz = static_cast<float>(z);
    float h = 90.0f + 18.0f * std::sin(fx * 0.07f) * std::cos(fz * 0.05f) + 9.0f * std::sin((fx + fz) * 0.21f);
    if (std::abs(fx - fz * 0.5f - 40.0f) < 3.0f) h += 60.0f;
    if ((fx - 150.0f) * (fx - 150.0f) + (fz - 60.0f) * (fz - 60.0f) < 100.0f) h -= 40.0f;
    return static_cast<std::uint16_t>(std::clamp(h, 1.0f, 255.0f));
}

// The whole window as uploads that never cross the torus seam.
ReliefHeights first_frame(std::int32_t cam_tx, std::int32_t cam_tz) {
    // The window has to be moved before anything is queued, since the move sets the origin that
    // the rectangles are cut from.
    ReliefHeights h;
    h.side = SIDE;
    EXPECT_TRUE(move_relief_window(h, cam_tx, cam_tz));
    const HeightRect window{h.origin_x, h.origin_z, h.origin_x + std::int32_t(SIDE), h.origin_z + std::int32_t(SIDE)};
    // Blocks start at multiples of 64, and the seam lies at multiples of 256, so no block
    // straddles it. Rounding must go down for negative origins: from -91 the first block starts at
    // -128, where plain division would give -64 and skip 27 texels.
    for (std::int32_t z0 = base::floor_div(window.z0, 64) * 64; z0 < window.z1; z0 += 64)
        for (std::int32_t x0 = base::floor_div(window.x0, 64) * 64; x0 < window.x1; x0 += 64) {
            // The outer blocks are trimmed to the window: a block from -128 with the window
            // starting at -91 becomes a cut 27 texels wide.
            const HeightRect cut{std::max(x0, window.x0), std::max(z0, window.z0), std::min(x0 + 64, window.x1),
                                 std::min(z0 + 64, window.z1)};
            // The queued texels are row by row with x fastest, and the row length is the cut's own
            // width, not 64 and not the window's side.
            std::span<std::uint16_t> out = queue_height_upload(h, cut);
            for (std::int32_t z = cut.z0; z < cut.z1; ++z)
                for (std::int32_t x = cut.x0; x < cut.x1; ++x)
                    out[std::size_t((z - cut.z0) * (cut.x1 - cut.x0) + (x - cut.x0))] = synthetic_height(x, z);
        }
    return h;
}

// Writes the two channels side by side as grey pictures, sun on the left and sky on the right, in
// torus order and not world order. Returns void because the ASSERT macros need it; a failed one
// leaves only this helper.
void save_channels(const std::vector<std::uint8_t>& relief, const std::filesystem::path& path) {
    renderer::image::Rgba8Image img;
    img.width = SIDE * 2;
    img.height = SIDE;
    img.pixels.assign(std::size_t(img.width) * img.height * 4, 255);
    for (std::uint32_t z = 0; z < SIDE; ++z)
        for (std::uint32_t x = 0; x < SIDE; ++x)
            for (std::uint32_t c = 0; c < 2; ++c) {
                // Channel 1 is shifted by one side: texel x = 3 of the sky lands in column 259.
                // Alpha keeps the 255 it was filled with.
                std::uint8_t* p = img.pixels.data() + (std::size_t(z) * img.width + x + c * SIDE) * 4;
                p[0] = p[1] = p[2] = relief[(std::size_t(z) * SIDE + x) * 2 + c];
            }
    const auto png = renderer::image::encode_png(img);
    ASSERT_TRUE(png.has_value());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(png->data(), 1, png->size(), f);
    std::fclose(f);
}

// Uploads the heights and runs one full pass, turns the sun a little and lets partial passes catch
// up, then compares each stored texel with the value the CPU works out for the final sun.
TEST(ReliefGpu, OneFullDispatchAndSixteenPartialFramesEqualTheCpuReference) {
    auto gpu = renderer::testing::Gpu::open();
    ASSERT_TRUE(gpu.device);
    renderer::Device& dev = *gpu.device;
    const renderer::ShaderLoader loader{std::filesystem::path(TZN_SHADER_DIR)};
    renderer::PipelineCache cache;
    // One shader source gives both pipelines; the define picks which entry is compiled.
    for (const char* entry : {"AO", "SUN"}) {
        renderer::PipelineDesc d;
        d.compute = "relief.glsl";
        d.defines = {{std::string("ENTRY_") + entry, ""}};
        cache.add(std::string("relief_") + entry, d);
    }
    ASSERT_TRUE(cache.prepare(dev, loader, 8).empty());
    const renderer::PipelineState* ao = cache.state("relief_AO");
    const renderer::PipelineState* sun = cache.state("relief_SUN");
    ASSERT_TRUE(ao && sun);

    const renderer::TextureHandle heights =
        dev.create_texture({renderer::TextureKind::Tex2D, renderer::PixelFormat::R16UI, SIDE, SIDE, 1, 1});
    const renderer::TextureHandle relief =
        dev.create_texture({renderer::TextureKind::Tex2D, renderer::PixelFormat::RG8, SIDE, SIDE, 1, 1});
    // A texel covers 4 blocks: x = 149 falls in texel 37 and z = 342 in texel 85. These must agree
    // with the texel given to first_frame, or the camera and the window would not match.
    const glm::vec3 camera(4.0f * 37.0f + 1.0f, 120.0f, 4.0f * 85.0f + 2.0f);  // texel (37, 85)

    ReliefRender r;
    ReliefHeights h = first_frame(37, 85);
    extract_relief(r, h, camera, std::pair(150.0f, 12.0f));
    prepare_relief_render(r, dev, heights, relief, true);
    ASSERT_TRUE(r.pending);
    EXPECT_TRUE(r.pending->full);
    // Half of the 64 tiles; the other half waits for the next frame.
    EXPECT_EQ(r.pending->count, 32u);
    run_relief_pass(r, dev, heights, relief, ao, sun);

    // The sun turns by 3 degrees, under the full-refresh angle: sixteen partial frames, the
    // second also taking the last 32 dirty tiles.
    h.dirty_rects.clear();
    // The heights are already on the GPU, so the remaining frames bring no new ground and their
    // tile counts come only from what the first frame left over.
    h.uploads.clear();
    h.upload_texels.clear();
    std::uint32_t ao_tiles = 32;
    for (int frame = 0; frame < 16; ++frame) {
        extract_relief(r, h, camera, std::pair(153.0f, 12.0f));
        prepare_relief_render(r, dev, heights, relief, true);
        ASSERT_TRUE(r.pending);
        EXPECT_FALSE(r.pending->full) << frame;
        ao_tiles += r.pending->count;
        run_relief_pass(r, dev, heights, relief, ao, sun);
    }
    // 32 from the full dispatch and 32 from the partial frames: no tile is missed and none is done
    // twice.
    EXPECT_EQ(ao_tiles, 64u);
    EXPECT_FALSE(dev.take_error().has_value());

    const std::vector<std::uint8_t> stored = dev.read_texture(heights, 0);
    // Two bytes a texel, 131072 in all; the copy below relies on this size to fill the vector
    // exactly.
    ASSERT_EQ(stored.size(), std::size_t(SIDE) * SIDE * 2);
    std::vector<std::uint16_t> torus(std::size_t(SIDE) * SIDE);
    std::memcpy(torus.data(), stored.data(), stored.size());
    const std::vector<std::uint8_t> got = dev.read_texture(relief, 0);
    ASSERT_EQ(got.size(), std::size_t(SIDE) * SIDE * 2);

    const ReliefWindow window{h.origin_x, h.origin_z, std::int32_t(SIDE)};
    // The reference uses the turned sun, so a texel still holding the result for 150 degrees can
    // show up as a difference.
    const glm::vec3 towards = relief_sun_dir(153.0f, 12.0f);
    std::size_t bad = 0, shaded = 0, occluded = 0;
    int worst = 0;
    std::size_t height_mismatch = 0;
    for (std::int32_t wz = window.origin_z; wz < window.origin_z + std::int32_t(SIDE); ++wz)
        for (std::int32_t wx = window.origin_x; wx < window.origin_x + std::int32_t(SIDE); ++wx) {
            // The modulo must not go negative: world texel -1 is stored at 255, while the %
            // operator would give -1 and a huge index.
            const auto tx = std::size_t(base::floor_mod(wx, std::int32_t(SIDE)));
            const auto tz = std::size_t(base::floor_mod(wz, std::int32_t(SIDE)));
            // Heights are checked apart from the relief, so a wrong upload can be told from a
            // wrong shader result.
            height_mismatch += torus[tx + SIDE * tz] != synthetic_height(wx, wz) ? 1 : 0;
            const ReliefTexel want = horizon_angle_cpu(torus, window, wx, wz, towards);
            // The reference is rounded to a byte as the texture holds it; red is the sun, green
            // the sky.
            const int dr = std::abs(int(got[(tx + SIDE * tz) * 2]) - int(std::lround(want.sun * 255.0f)));
            const int dg = std::abs(int(got[(tx + SIDE * tz) * 2 + 1]) - int(std::lround(want.sky * 255.0f)));
            worst = std::max({worst, dr, dg});
            bad += dr > 2 || dg > 2 ? 1 : 0;
            shaded += want.sun < 0.5f ? 1 : 0;
            occluded += want.sky < 0.95f ? 1 : 0;
        }
    EXPECT_EQ(height_mismatch, 0u);
    const std::size_t total = std::size_t(SIDE) * SIDE;
    std::printf("relief: %zu of %zu texels off by more than 2/255, largest difference %d/255; %zu in terrain shadow, "
                "%zu with sky visibility under 0.95\n",
                bad, total, worst, shaded, occluded);
    // At most one texel in a thousand may be off, which for 65536 texels allows 65.
    EXPECT_LE(bad * 1000, total);
    // The scene has real shadow and occlusion to compare, not only open sky.
    EXPECT_GT(shaded, total / 50);
    // With 65536 texels the shadow needs more than 1310 of them and the occlusion more than 3276.
    EXPECT_GT(occluded, total / 20);
    save_channels(got, render::testing::scratch_dir() / "relief.png");
}

}  // namespace
}  // namespace client::lod
