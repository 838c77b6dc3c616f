/*
 * Holds the bake stored under the shared root against material arrays built from that root's
 * sources in the same run. Both stonefix variants must load and carry the current fingerprint and
 * twins, but only the false one has its means, one thumb and its texels compared. BC7 is lossy, so
 * texels are judged by PSNR per slot instead of equality.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "client/materials/baked.hpp"
#include "client/materials/build.hpp"
#include "client/materials/slot_jobs.hpp"
#include "tools/bc7/bc7.hpp"
#include "test_paths.hpp"

namespace tools_bake_block_materials_test {

namespace {

namespace fs = std::filesystem;
using namespace client::materials;

// The shared root's bake against a source build of the same root: the index
// holds the source path's own values, and the BC7 level 0 decodes close to
// the RGBA level 0.
TEST(MaterialBake, SharedRootBakeMatchesTheSourceBuild) {
    const fs::path root = TZN_ASSET_ROOT_DIR;
    const auto fingerprint = baked::source_fingerprint(root);
    ASSERT_TRUE(fingerprint) << fingerprint.error();
    auto prepared = prepare::build_material_arrays(root, false, prepare::GRADED_LAYERS, prepare::material_workers());
    ASSERT_TRUE(prepared) << prepared.error();
    for (const bool stonefix : {false, true}) {
        auto meta = baked::read_bake_meta(baked::bake_variant_dir(root, stonefix) / "meta.bin");
        ASSERT_TRUE(meta) << meta.error();
        EXPECT_EQ(meta->source_fingerprint, *fingerprint);
        EXPECT_EQ(meta->thumb_size, 128u);
        EXPECT_EQ(meta->twins, prepared->twins);
        for (std::size_t a = 0; a < 3; ++a) {
            auto arr = baked::load_baked_array(a, root, stonefix, meta->twins);
            ASSERT_TRUE(arr) << arr.error();
        }
    }
    auto meta = baked::read_bake_meta(baked::bake_variant_dir(root, false) / "meta.bin");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->layer_means, prepared->layer_means);
    EXPECT_EQ(meta->ground_mean, prepared->ground_mean);
    EXPECT_EQ(meta->thumbs[7], prepared->thumbs[7]);

    auto albedo = baked::load_baked_array(0, root, false, meta->twins);
    ASSERT_TRUE(albedo);
    const std::size_t chain = prepared->albedo.chain_bytes();
    for (const std::size_t slot : {std::size_t{0}, std::size_t{10}, std::size_t{27}}) {
        // The top-left 64 blocks of level 0.
        double sq = 0;
        std::size_t n = 0;
        for (std::size_t b = 0; b < 64; ++b) {
            tools::bc7::Block blk{};
            // Slots lie back to back, each a whole mip chain with level 0 first, so the stride is
            // the chain size and not that of level 0. The RGBA side needs its own stride, `chain`.
            const std::size_t at = slot * baked::BC7_CHAIN_BYTES + b * 16;
            std::copy_n(albedo->data.begin() + static_cast<std::ptrdiff_t>(at), 16, blk.begin());
            const auto texels = tools::bc7::decode_block(blk);
            for (std::size_t i = 0; i < 16; ++i) {
                // The 64 blocks form one row, 256 texels wide and 4 high. Block 2, texel 7 gives x
                // = 11, y = 1, so its RGBA bytes start at (1024 + 11) * 4 = 4140 within the slot.
                const std::size_t x = b * 4 + i % 4, y = i / 4;
                for (std::size_t c = 0; c < 4; ++c) {
                    const double d = texels[4 * i + c] - prepared->albedo.data[slot * chain + (y * 1024 + x) * 4 + c];
                    sq += d * d;
                    ++n;
                }
            }
        }
        // The floor keeps an exact match from dividing by zero. The 30 dB bound below allows a
        // mean squared error just under 65, averaged over 4096 channel values, alpha included.
        const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(sq / static_cast<double>(n), 1e-9));
        EXPECT_GT(psnr, 30.0) << LAYER_NAMES[slot];
    }
}

}  // namespace

}  // namespace tools_bake_block_materials_test
