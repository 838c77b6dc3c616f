#pragma once
// Per-channel differences of two RGBA8 images, the luma edge mask and the box
// downscale that the image comparison and the scene checks share.
#include <cstdint>
#include <span>
#include <vector>

#include "renderer/image/png.hpp"

namespace renderer::image {


// Mean absolute difference of red, green and blue, each in 0..1.
struct ChannelMeans {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;

    double worst() const;  // NaN when any channel is NaN
};

inline constexpr double EDGE_LUMA_STEP = 0.1;

// Over all pixels; buffers of unequal length are a caller's fault and stop the program.
ChannelMeans image_diff(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// 1 where a pixel's luma differs by at least EDGE_LUMA_STEP from an existing 4-neighbour.
std::vector<std::uint8_t> luma_edge_mask(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                         std::uint32_t height);

// Each output channel is the N x N block's sum plus N*N/2, divided by N*N;
// right and bottom remainders are dropped. factor must be at least 1.
Rgba8Image box_downscale(const Rgba8Image& image, std::uint32_t factor);

// Over the first min(|a|, |b|, |mask|) pixels whose mask byte is 1; none marked gives zeros.
ChannelMeans masked_diff_means(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                               std::span<const std::uint8_t> mask);

struct WorstTile {
    std::uint32_t x = 0;  // top-left pixel
    std::uint32_t y = 0;
    ChannelMeans means;
};

// Tiles of side x side laid from the top-left corner, the last column and row
// cut short; the first tile with the strictly largest worst channel wins.
WorstTile worst_tile(const Rgba8Image& a, const Rgba8Image& b, std::uint32_t side);

}  // namespace renderer::image
