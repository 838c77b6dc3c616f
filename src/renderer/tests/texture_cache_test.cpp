#include "renderer/texture_cache.hpp"

#include <gtest/gtest.h>

#include "renderer/null_device.hpp"

namespace renderer::texture_cache_test {
namespace {

TEST(FrameTextureCache, KeepsTexturesAskedForAgainAndFreesTheRest) {
    NullDevice device;
    FrameTextureCache cache;
    const TextureDesc ao{TextureKind::Tex2D, PixelFormat::R16F, 320, 180, 1, 1};
    const TextureDesc counts{TextureKind::Tex2D, PixelFormat::R32UI, 320, 180, 1, 1};
    const TextureHandle a = cache.get(device, ao);
    const TextureHandle a2 = cache.get(device, ao, 1);  // a second one alike in the same frame
    const TextureHandle c = cache.get(device, counts);
    EXPECT_NE(a, a2);
    EXPECT_NE(a, c);
    EXPECT_EQ(cache.get(device, ao), a);
    cache.end_frame(device);
    EXPECT_EQ(device.live_textures(), 3u);

    EXPECT_EQ(cache.get(device, ao), a);  // the next frame gets it back
    cache.end_frame(device);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(device.live_textures(), 1u);
    // A changed size is another texture.
    const TextureDesc bigger{TextureKind::Tex2D, PixelFormat::R16F, 640, 360, 1, 1};
    EXPECT_NE(cache.get(device, bigger), a);
    cache.end_frame(device);
    EXPECT_EQ(device.live_textures(), 1u);
    cache.clear(device);
    EXPECT_EQ(device.live_textures(), 0u);
    EXPECT_FALSE(device.take_error());

    // Compute shaders bind these formats as images by level; depth and sRGB they cannot.
    const TextureHandle chain = device.create_texture({TextureKind::Tex2D, PixelFormat::RG16F, 64, 64, 1, 4});
    device.bind_image(0, chain, 3, ImageAccess::Write);
    EXPECT_FALSE(device.take_error());
    device.bind_image(0, chain, 4, ImageAccess::Write);
    EXPECT_TRUE(device.take_error());
    const TextureHandle depth = device.create_texture({TextureKind::Tex2D, PixelFormat::Depth32F, 8, 8, 1, 1});
    device.bind_image(1, depth, 0, ImageAccess::Read);
    EXPECT_TRUE(device.take_error());
}

}  // namespace
}  // namespace renderer::texture_cache_test
