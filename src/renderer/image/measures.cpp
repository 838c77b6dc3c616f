/*
 * Measures RGBA8 images by summing absolute byte differences per colour channel in integers and
 * dividing once at the end. The whole-image, masked and per-tile measures share the same two
 * helpers, so their figures are on one scale, and alpha counts in none of them. The edge mask has
 * the one-byte-per-pixel form that the masked measure takes. The downscale stands apart and
 * averages all four channels.
 */
#include "renderer/image/measures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace renderer::image {
namespace {

// The checks' shared luma: single-precision weights widened, the sums in double precision,
// so the edge step falls where it does for every other reader of a capture.
double luma(const std::uint8_t* p) {
    return (static_cast<double>(0.2126f) * p[0] + static_cast<double>(0.7152f) * p[1] +
            static_cast<double>(0.0722f) * p[2]) /
           255.0;
}

using Sums = std::array<std::uint64_t, 3>;

void add_diff(Sums& sums, const std::uint8_t* a, const std::uint8_t* b) {
    // Widening to int before subtracting keeps the sign: 10 against 20 gives -10 and counts as 10,
    // where bytes would wrap.
    for (int c = 0; c < 3; ++c) sums[c] += static_cast<std::uint64_t>(std::abs(int{a[c]} - int{b[c]}));
}

ChannelMeans means_of(const Sums& sums, std::uint64_t count) {
    // A count of 0 divides by 255 instead of 0, so empty input gives zeros. A sum of 510 over 4
    // pixels gives 510 / 1020 = 0.5.
    const double d = static_cast<double>(std::max<std::uint64_t>(count, 1)) * 255.0;
    return {static_cast<double>(sums[0]) / d, static_cast<double>(sums[1]) / d, static_cast<double>(sums[2]) / d};
}

}  // namespace

double ChannelMeans::worst() const {
    // Comparisons with NaN are false, so std::max alone would keep or drop a NaN depending on its
    // position.
    if (std::isnan(r) || std::isnan(g) || std::isnan(b)) return std::nan("");
    return std::max({r, g, b});
}

// Only the lengths are compared, not the shapes, which this function never sees: a 2x8 and a 4x4
// image pass as equal in size.
ChannelMeans image_diff(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) {
        std::fputs("images differ in size\n", stderr);
        std::abort();
    }
    Sums sums{};
    const std::size_t n = a.size() / 4;
    for (std::size_t i = 0; i < n; ++i) add_diff(sums, a.data() + i * 4, b.data() + i * 4);
    return means_of(sums, n);
}

std::vector<std::uint8_t> luma_edge_mask(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                         std::uint32_t height) {
    const std::size_t n = std::size_t{width} * height;
    // Dividing the buffer's length, rather than multiplying n by 4, keeps a huge size from
    // wrapping around and passing.
    if (n > pixels.size() / 4) {
        std::fputs("luma_edge_mask: image larger than its pixel buffer\n", stderr);
        std::abort();
    }
    std::vector<std::uint8_t> mask(n, 0);
    // The lumas of three rows at a time: the whole image's in double precision would take
    // twice its pixels' memory.
    std::vector<double> above(width), here(width), below(width);
    auto fill = [&](std::vector<double>& row, std::uint32_t y) {
        for (std::uint32_t x = 0; x < width; ++x) row[x] = luma(pixels.data() + (std::size_t{y} * width + x) * 4);
    };
    // Grey 100 beside 130 differs by about 0.118 and is an edge; beside 125 it differs by about
    // 0.098 and is not. The test is symmetric, so the pixels on both sides of a step are marked.
    auto differs = [](double a, double b) { return std::fabs(a - b) >= EDGE_LUMA_STEP; };
    if (height > 0) fill(here, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (y + 1 < height) fill(below, y + 1);
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool edge = (x > 0 && differs(here[x], here[x - 1])) ||
                              (x + 1 < width && differs(here[x], here[x + 1])) ||
                              (y > 0 && differs(here[x], above[x])) || (y + 1 < height && differs(here[x], below[x]));
            mask[std::size_t{y} * width + x] = edge ? 1 : 0;
        }
        // Moves the window down a row without copying: here becomes above, below becomes here, and
        // the oldest row is left as the buffer for the next fill.
        std::swap(above, here);
        std::swap(here, below);
    }
    return mask;
}

Rgba8Image box_downscale(const Rgba8Image& image, std::uint32_t factor) {
    const std::uint32_t k = std::max<std::uint32_t>(factor, 1);
    Rgba8Image out;
    // Whole blocks only: 5x5 at factor 2 gives 2x2, and a factor larger than a side gives an image
    // with no pixels.
    out.width = image.width / k;
    out.height = image.height / k;
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    const std::uint64_t area = std::uint64_t{k} * k;
    for (std::uint32_t oy = 0; oy < out.height; ++oy) {
        for (std::uint32_t ox = 0; ox < out.width; ++ox) {
            std::array<std::uint64_t, 4> sum{};
            for (std::uint32_t i = 0; i < k; ++i) {
                const std::uint8_t* row =
                    image.pixels.data() + (std::size_t{oy * k + i} * image.width + std::size_t{ox} * k) * 4;
                for (std::uint32_t j = 0; j < k; ++j)
                    for (int c = 0; c < 4; ++c) sum[c] += row[std::size_t{j} * 4 + c];
            }
            std::uint8_t* dst = out.pixels.data() + (std::size_t{oy} * out.width + ox) * 4;
            // Adding half the area rounds to nearest, halves up: for a 2x2 block a sum of 10 gives
            // 12 / 4 = 3, a sum of 9 gives 11 / 4 = 2.
            for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>((sum[c] + area / 2) / area);
        }
    }
    return out;
}

ChannelMeans masked_diff_means(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                               std::span<const std::uint8_t> mask) {
    const std::size_t n = std::min({a.size() / 4, b.size() / 4, mask.size()});
    Sums sums{};
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Only the value 1 selects a pixel, so a mask of 0 and 255 would select none. The mean is
        // over the selected pixels, not all n.
        if (mask[i] != 1) continue;
        add_diff(sums, a.data() + i * 4, b.data() + i * 4);
        ++count;
    }
    return means_of(sums, count);
}

// Both images must have the same width and height, since b is indexed with a's. One row of tiles
// is summed at a time, which lets pixels be read in memory order.
WorstTile worst_tile(const Rgba8Image& a, const Rgba8Image& b, std::uint32_t side) {
    const std::uint32_t w = a.width;
    const std::uint32_t h = a.height;
    const std::uint32_t n = std::max<std::uint32_t>(side, 1);
    // Rounds up without adding to w, which could overflow: 10 pixels at side 4 give 3 columns, of
    // 4, 4 and 2.
    const std::uint32_t across = w / n + (w % n != 0 ? 1 : 0);
    WorstTile worst;
    double worst_value = 0.0;
    std::vector<Sums> band(across);
    // The step is cut to the rows left, so y0 ends exactly at h and cannot wrap for a very large
    // side.
    for (std::uint32_t y0 = 0; y0 < h; y0 += std::min(n, h - y0)) {
        const std::uint32_t rows = std::min(n, h - y0);
        std::fill(band.begin(), band.end(), Sums{});
        for (std::uint32_t y = y0; y < y0 + rows; ++y) {
            const std::size_t row = std::size_t{y} * w;
            for (std::uint32_t x = 0; x < w; ++x)
                add_diff(band[x / n], a.pixels.data() + (row + x) * 4, b.pixels.data() + (row + x) * 4);
        }
        for (std::uint32_t t = 0; t < across; ++t) {
            const std::uint32_t x0 = t * n;
            // A cut tile is divided by its own pixels, so a small one at the border is not
            // diluted: 2 columns by 4 rows count as 8, not 16.
            const std::uint64_t count = std::uint64_t{std::min(n, w - x0)} * rows;
            const ChannelMeans m = means_of(band[t], count);
            // Starting from 0 with a strict comparison, identical images leave the default result:
            // position (0, 0) and zero means.
            if (m.worst() > worst_value) {
                worst_value = m.worst();
                worst = {x0, y0, m};
            }
        }
    }
    return worst;
}

}  // namespace renderer::image
