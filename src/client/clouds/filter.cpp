/*
 * Builds the mip chains of the cloud maps on the CPU and samples them there. Averaged chains hold
 * a mean and, if asked for, a spread per texel; occupancy chains hold maxima. The image builders
 * join the levels into one buffer, finest first, and CloudImage::level finds a level again by
 * adding up the sizes before it. The samplers work on the separate levels, with coordinates that
 * repeat at the borders.
 */
#include "client/clouds/filter.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <stdexcept>

namespace client::clouds {

namespace {

std::uint8_t unorm_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f)); }

// The % operator keeps the sign of its left side, so -1 % 128 is -1 and needs the width added to
// become 127.
std::uint32_t wrap_index(std::int64_t i, std::uint32_t w) {
    const std::int64_t r = i % static_cast<std::int64_t>(w);
    return static_cast<std::uint32_t>(r < 0 ? r + w : r);
}

// Width, height and, for a volume, depth are equal. The level order used here is the one
// CloudImage::level counts on.
CloudImage image_of(const Pyramid& levels, std::uint32_t width, bool three_d, std::uint32_t channels) {
    CloudImage img;
    img.width = width;
    img.height = width;
    img.depth = three_d ? width : 1;
    img.three_d = three_d;
    img.mip_levels = static_cast<std::uint32_t>(levels.size());
    img.channels = channels;
    std::size_t total = 0;
    for (const auto& l : levels) total += l.size();
    img.data.reserve(total);
    for (const auto& l : levels) img.data.insert(img.data.end(), l.begin(), l.end());
    return img;
}

}  // namespace

// Carries the mean and the mean of squares down as floats, so rounding to bytes does not build up
// from level to level. The spread is the square root of the mean square minus the squared mean:
// four texels 0, 0, 255, 255 give 0.5 for both means, so the next level stores mean 128 and spread
// 128. The width should be a power of two, as an odd one leaves its last row and column out of the
// next level.
Pyramid filter_pyramid(std::span<const std::uint8_t> map, std::size_t texels, std::uint32_t width, bool three_d,
                       bool spread) {
    assert(map.size() >= texels);
    std::vector<float> m1(texels), m2(texels);
    for (std::size_t i = 0; i < texels; ++i) {
        m1[i] = static_cast<float>(map[i]) / 255.0f;
        m2[i] = m1[i] * m1[i];
    }
    Pyramid out;
    std::uint32_t w = width;
    while (true) {
        std::vector<std::uint8_t> level(m1.size() * (spread ? 2 : 1));
        for (std::size_t i = 0; i < m1.size(); ++i) {
            if (spread) {
                level[2 * i] = unorm_byte(m1[i]);
                // Float rounding can push the difference slightly below zero, and the square root
                // would then be NaN. On the finest level the spread is 0.
                level[2 * i + 1] = unorm_byte(std::sqrt(std::max(m2[i] - m1[i] * m1[i], 0.0f)));
            } else {
                level[i] = unorm_byte(m1[i]);
            }
        }
        out.push_back(std::move(level));
        // Tested after the level is stored, so the chain ends with the single-texel level: a width
        // of 128 gives 8 levels.
        if (w <= 1) break;
        const std::uint32_t e = w / 2;
        const std::size_t count = three_d ? std::size_t{e} * e * e : std::size_t{e} * e;
        const float children = three_d ? 8.0f : 4.0f;
        std::vector<float> n1(count, 0.0f), n2(count, 0.0f);
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t x = j % e, y = (j / e) % e, z = three_d ? j / (std::size_t{e} * e) : 0;
            for (std::size_t kz = 0; kz < (three_d ? 2u : 1u); ++kz)
                for (std::size_t jy = 0; jy < 2; ++jy)
                    for (std::size_t ix = 0; ix < 2; ++ix) {
                        // Index of a child in the finer level, x fastest. With w = 4, the parent
                        // at x = 1, y = 0 averages texels 2, 3, 6 and 7. In 2D both z and kz stay
                        // 0.
                        const std::size_t c = (2 * x + ix) + w * ((2 * y + jy) + std::size_t{w} * (2 * z + kz));
                        n1[j] += m1[c] / children;
                        n2[j] += m2[c] / children;
                    }
        }
        m1 = std::move(n1);
        m2 = std::move(n2);
        w = e;
    }
    return out;
}

// Linear filtering on one level. The width is that level's own, not the finest one's, and
// bytes_per_texel is 2 when a spread is stored beside the mean. A level past the end throws
// through at().
PyramidValue pyramid_sample(const Pyramid& pyramid, std::size_t level, std::uint32_t width, bool three_d,
                            std::uint32_t bytes_per_texel, double px, double py, double pz) {
    const std::vector<std::uint8_t>& bytes = pyramid.at(level);
    // Texel centres lie at half positions. At width 4, px = 0 gives -0.5, so texel -1, wrapped to
    // 3, and texel 0 weigh half each.
    const double g[3] = {px * width - 0.5, py * width - 0.5, pz * width - 0.5};
    std::int64_t i[3];
    float f[3];
    for (int a = 0; a < 3; ++a) {
        const double fl = std::floor(g[a]);
        i[a] = static_cast<std::int64_t>(fl);
        f[a] = static_cast<float>(g[a] - fl);
    }
    PyramidValue out;
    const int corners = three_d ? 8 : 4;
    for (int c = 0; c < corners; ++c) {
        // The bits of c choose the lower or upper neighbour per axis. In 2D c stays below 4, so c2
        // is 0 and pz has no effect.
        const int c0 = c & 1, c1 = (c >> 1) & 1, c2 = c >> 2;
        const std::size_t tx = wrap_index(i[0] + c0, width), ty = wrap_index(i[1] + c1, width);
        const std::size_t tz = three_d ? wrap_index(i[2] + c2, width) : 0;
        float weight = (c0 ? f[0] : 1.0f - f[0]) * (c1 ? f[1] : 1.0f - f[1]);
        if (three_d) weight *= c2 ? f[2] : 1.0f - f[2];
        const std::size_t texel = tx + std::size_t{width} * (ty + std::size_t{width} * tz);
        const std::size_t at = texel * bytes_per_texel;
        out.mean += weight * (static_cast<float>(bytes[at]) / 255.0f);
        if (bytes_per_texel == 2) out.spread += weight * (static_cast<float>(bytes[at + 1]) / 255.0f);
    }
    return out;
}

// Blends the two nearest levels: 1.25 takes three quarters of level 1 and one quarter of level 2.
// Negative levels count as 0 and levels past the end give the last one. The pyramid must not be
// empty, or size() - 1 wraps around.
PyramidValue pyramid_sample_blend(const Pyramid& pyramid, double level, std::uint32_t width, bool three_d,
                                  std::uint32_t bytes_per_texel, double px, double py, double pz) {
    const std::size_t last = pyramid.size() - 1;
    const double lf = std::floor(std::max(level, 0.0));
    const std::size_t l0 = std::min(static_cast<std::size_t>(lf), last);
    const std::size_t l1 = std::min(l0 + 1, last);
    const float t = static_cast<float>(std::max(level, 0.0) - lf);
    const PyramidValue a = pyramid_sample(pyramid, l0, width >> l0, three_d, bytes_per_texel, px, py, pz);
    if (t == 0.0f || l1 == l0) return a;
    const PyramidValue b = pyramid_sample(pyramid, l1, width >> l1, three_d, bytes_per_texel, px, py, pz);
    return {a.mean + (b.mean - a.mean) * t, a.spread + (b.spread - a.spread) * t};
}

// Each texel keeps the largest of its four children, so a 0 on a coarse level proves that
// everything beneath it is 0. A 256 wide map gives 9 levels.
Pyramid occupancy_pyramid(std::span<const std::uint8_t> map) {
    if (map.size() != 65536) throw std::invalid_argument("occupancy_pyramid takes a 256 x 256 map");
    Pyramid out;
    out.emplace_back(map.begin(), map.end());
    std::uint32_t b = 256;
    while (b > 1) {
        const std::uint32_t e = b / 2;
        const std::vector<std::uint8_t>& cur = out.back();
        std::vector<std::uint8_t> next(std::size_t{e} * e);
        for (std::uint32_t row = 0; row < e; ++row)
            for (std::uint32_t col = 0; col < e; ++col) {
                // First of the four children: with b = 256, row 1 and col 3 it is 518, and the
                // others are 519, 774 and 775.
                const std::size_t at = 2 * std::size_t{b} * row + 2 * col;
                next[std::size_t{row} * e + col] = std::max({cur[at], cur[at + 1], cur[at + b], cur[at + b + 1]});
            }
        // The push may move the vectors inside out and leave cur dangling, so it comes after the
        // last read of cur.
        out.push_back(std::move(next));
        b = e;
    }
    return out;
}

// For a 128 x 128 image with two channels, level 1 starts at byte 32768 and is 64 * 64 * 2 = 8192
// bytes long. Sides stop at 1, which keeps a flat image's depth at 1. The index must be below
// mip_levels.
std::span<const std::uint8_t> CloudImage::level(std::uint32_t k) const {
    std::size_t offset = 0;
    for (std::uint32_t l = 0; l < k; ++l) {
        const std::size_t w = std::max(width >> l, 1u), h = std::max(height >> l, 1u), d = std::max(depth >> l, 1u);
        offset += w * h * d * channels;
    }
    const std::size_t w = std::max(width >> k, 1u), h = std::max(height >> k, 1u), d = std::max(depth >> k, 1u);
    return std::span<const std::uint8_t>(data).subspan(offset, w * h * d * channels);
}

// Takes the map by value, so a caller can move it in and its memory is released here once the
// levels are built.
CloudImage cloud_map_image(std::vector<std::uint8_t> map, std::uint32_t width, bool three_d, bool spread) {
    const std::size_t texels = three_d ? std::size_t{width} * width * width : std::size_t{width} * width;
    CloudImage img = image_of(filter_pyramid(map, texels, width, three_d, spread), width, three_d, spread ? 2 : 1);
    map.clear();
    map.shrink_to_fit();
    return img;
}

CloudImage occupancy_image(std::span<const std::uint8_t> map) {
    CloudImage img = image_of(occupancy_pyramid(map), 256, false, 1);
    // Blending would break the maximum: halfway between 200 and 0 it would read 100, less than
    // what one of the two cells holds.
    img.mag = img.min = img.mip = FilterMode::Nearest;
    img.address_w = AddressMode::ClampToEdge;
    return img;
}

// Expects a 128 x 128 map, but does not check the size. Nearest filtering returns stored bytes and
// never a mix of two.
CloudImage kinds_image(std::span<const std::uint8_t> kinds) {
    CloudImage img;
    img.width = img.height = 128;
    img.data.assign(kinds.begin(), kinds.end());
    img.mag = img.min = img.mip = FilterMode::Nearest;
    return img;
}

}  // namespace client::clouds
