/*
 * Draws item pictures in memory: a cube seen from a corner and a torch with a painted flame, plus
 * a fill of colour under transparent texels. The cube takes two steps: a layout works out which
 * texels each output sample reads, then drawing walks those taps in the same order and blends them
 * in linear light. The torch mixes nearest-texel lookups directly on sRGB bytes. Drawing and
 * filling put their input through one size check first, and the later indexing relies on it.
 */
#include "client/ui/thumbs.hpp"

#include <algorithm>
#include <cmath>

#include "renderer/loader/mips.hpp"

namespace client::ui {
namespace {

// Accepts sizes 1 to 8192. At the top size a picture has 8192 x 8192 x 4 = 268435456 bytes, so the
// byte offsets kept in a tap fit in 32 bits. A longer span passes, and its extra bytes are
// ignored.
base::Status check(std::span<const std::uint8_t> p, std::uint32_t n) {
    if (n == 0) return base::fail(base::ErrorKind::InvalidArgument, "thumbnail: a picture of size 0");
    if (n > 8192 || p.size() < std::size_t{n} * n * 4)
        return base::fail(base::ErrorKind::Truncated, "thumbnail: picture shorter than N x N x 4 bytes");
    return {};
}

std::uint8_t to_byte(float v) {
    v = std::min(std::max(v, 0.0f), 255.0f);
    return static_cast<std::uint8_t>(std::lround(v));
}

float dist_to_segment(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    float t = ((px - ax) * dx + (py - ay) * dy) / len2;
    t = std::min(std::max(t, 0.0f), 1.0f);
    const float ex = ax + t * dx - px, ey = ay + t * dy - py;
    return std::sqrt(ex * ex + ey * ey);
}

}  // namespace

CubeThumbnailLayout::CubeThumbnailLayout(std::uint32_t n) : n_(n), taps_per_pixel_(std::size_t{THUMB_SIZE} * THUMB_SIZE, 0) {
    if (n == 0 || n > 8192) return;  // drawing refuses the size
    const float shades[3] = {1.0f, 0.8f, 0.62f};
    const float offsets[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};
    const float last = float(n - 1);
    for (std::uint32_t y = 0; y < THUMB_SIZE; ++y)
        for (std::uint32_t x = 0; x < THUMB_SIZE; ++x) {
            std::uint8_t k = 0;
            for (const auto& o : offsets) {
                const float sx = float(x) + o[0], sy = float(y) + o[1];
                // The cube's top is a diamond with corners (128, 6), (12, 64), (244, 64) and (128,
                // 122). Across it a runs from -1 to 1 and down it b runs from 0 to 2; s and t turn
                // the diamond into a unit square. At (12, 64) a is -1 and b is 1, giving s = 1 and
                // t = 0.
                const float a = (sx - 128.0f) / 116.0f, b = (sy - 6.0f) / 58.0f;
                int face = -1;
                float row = 0, col = 0;
                const float s = (b - a) / 2.0f, t = (a + b) / 2.0f;
                if (s >= 0.0f && s <= 1.0f && t >= 0.0f && t <= 1.0f) {
                    face = 0, row = s, col = t;
                } else {
                    // Each side is 128 pixels high under a slanted top edge. On the left that edge
                    // drops from y = 64 at x = 12 to y = 122 at x = 128; the right side mirrors
                    // it.
                    const float lu = a + 1.0f, lv = (sy - 6.0f - (a + 2.0f) * 58.0f) / 128.0f;
                    const float ru = a, rv = (sy - 6.0f - (2.0f - a) * 58.0f) / 128.0f;
                    if (lu >= 0.0f && lu <= 1.0f && lv >= 0.0f && lv <= 1.0f) face = 1, row = lv, col = lu;
                    else if (ru >= 0.0f && ru <= 1.0f && rv >= 0.0f && rv <= 1.0f) face = 2, row = rv, col = ru;
                }
                if (face < 0) continue;
                const float d = std::min({dist_to_segment(sx, sy, 128, 122, 12, 64), dist_to_segment(sx, sy, 128, 122, 244, 64),
                                          dist_to_segment(sx, sy, 128, 122, 128, 250)});
                const float e = std::max(1.0f - d / 1.5f, 0.0f);
                // Texel centres lie at half steps, hence the 0.5. With n = 16, col = 0.5 gives c =
                // 7.5, which mixes columns 7 and 8 equally. Beyond the outer centres the clamps
                // repeat the border texel.
                float c = std::max(col * float(n) - 0.5f, 0.0f);
                float r = std::max(row * float(n) - 0.5f, 0.0f);
                if (!(c < last)) c = last;
                if (!(r < last)) r = last;
                const auto c0 = static_cast<std::uint32_t>(std::floor(c)), r0 = static_cast<std::uint32_t>(std::floor(r));
                const std::uint32_t c1 = std::min(c0 + 1, n - 1), r1 = std::min(r0 + 1, n - 1);
                const auto at = [n](std::uint32_t rr, std::uint32_t cc) { return (rr * n + cc) * 4; };
                taps_.push_back({at(r0, c0), at(r0, c1), at(r1, c0), at(r1, c1), c - float(c0), r - float(r0),
                                 shades[face] * (1.0f - 0.08f * e), static_cast<std::uint8_t>(face)});
                ++k;
            }
            taps_per_pixel_[std::size_t{y} * THUMB_SIZE + x] = k;
        }
}

base::Result<std::vector<std::uint8_t>> draw_cube_thumbnail(std::array<std::span<const std::uint8_t>, 3> faces,
                                                            const CubeThumbnailLayout& layout) {
    // The faces are checked against the layout's own size, since the taps hold offsets made for
    // it.
    for (const auto& f : faces)
        if (auto s = check(f, layout.n_); !s) return std::unexpected(s.error());
    std::array<float, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const float c = float(b) / 255.0f;
        table[b] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    std::vector<std::uint8_t> out(std::size_t{THUMB_SIZE} * THUMB_SIZE * 4, 0);
    const CubeThumbnailLayout::Tap* tap = layout.taps_.data();
    for (std::size_t i = 0; i < layout.taps_per_pixel_.size(); ++i) {
        const int k = layout.taps_per_pixel_[i];
        if (k == 0) continue;
        float sum[3] = {0, 0, 0};
        for (int j = 0; j < k; ++j, ++tap) {
            const std::uint8_t* f = faces[tap->face].data();
            for (int ch = 0; ch < 3; ++ch) {
                const float v = (table[f[tap->t00 + ch]] * (1.0f - tap->fx) + table[f[tap->t01 + ch]] * tap->fx) * (1.0f - tap->fy) +
                                (table[f[tap->t10 + ch]] * (1.0f - tap->fx) + table[f[tap->t11 + ch]] * tap->fx) * tap->fy;
                sum[ch] += v * tap->factor;
            }
        }
        std::uint8_t* p = out.data() + i * 4;
        // The sum is divided by the covered samples, not by 4, so a pixel on the outline keeps its
        // full colour and its alpha alone shows the partial cover: 4, 3, 2 and 1 samples give 255,
        // 191, 127 and 63.
        for (int ch = 0; ch < 3; ++ch) p[ch] = renderer::loader::linear_to_srgb_byte(sum[ch] / float(k));
        p[3] = static_cast<std::uint8_t>((k * 255) >> 2);
    }
    return out;
}

base::Result<std::vector<std::uint8_t>> draw_cube_thumbnail(std::array<std::span<const std::uint8_t>, 3> faces,
                                                            std::uint32_t n) {
    for (const auto& f : faces)
        if (auto s = check(f, n); !s) return std::unexpected(s.error());
    return draw_cube_thumbnail(faces, CubeThumbnailLayout(n));
}

std::array<std::uint8_t, 4> sample_texel_nearest(std::span<const std::uint8_t> pic, std::uint32_t width,
                                                 std::uint32_t height, float u, float v) {
    if (width == 0 || height == 0 || pic.size() < std::size_t{width} * height * 4) return {0, 0, 0, 0};
    const float fu = u * float(width), fv = v * float(height);
    // A coordinate that is negative or NaN takes texel 0, and one at or past 1 takes the last. The
    // cap at 1e9 keeps the float within the range of the cast.
    const std::uint32_t cx = fu > 0.0f ? std::min(static_cast<std::uint32_t>(std::min(fu, 1e9f)), width - 1) : 0;
    const std::uint32_t cy = fv > 0.0f ? std::min(static_cast<std::uint32_t>(std::min(fv, 1e9f)), height - 1) : 0;
    const std::uint8_t* p = pic.data() + (std::size_t{cy} * width + cx) * 4;
    return {p[0], p[1], p[2], p[3]};
}

base::Result<std::vector<std::uint8_t>> draw_torch_thumbnail(std::span<const std::uint8_t> stick, std::uint32_t n) {
    if (auto s = check(stick, n); !s) return std::unexpected(s.error());
    constexpr std::uint32_t FW = 32, FH = 64;
    std::vector<std::uint8_t> flame(FW * FH * 4);
    for (std::uint32_t j = 0; j < FH; ++j) {
        const float a = 1.0f - (float(j) + 0.5f) / 64.0f;
        // Here a is the height in the flame, near 0 in the bottom row and near 1 in the top one,
        // and w is half the flame's width there. The floor of 0.001 keeps the division by w finite
        // at the narrow tip.
        const float w = std::max(std::min(5.0f * a + 0.35f, 1.0f) * 0.47f * std::pow(1.0f - a, 0.7f) *
                                     (1.0f + 0.12f * a * std::sin(19.0f * a)),
                                 0.001f);
        const float d = 1.0f - a * a * a;
        for (std::uint32_t k = 0; k < FW; ++k) {
            const float f = std::abs((float(k) + 0.5f) / 32.0f - 0.5f) / w;
            const float g = std::min(0.55f * f * f + 0.8f * a, 1.0f);
            float r, gg, b;
            if (g < 0.5f) {
                const float h = 2.0f * g;
                r = 255.0f, gg = 247.0f * (1.0f - h) + 160.0f * h, b = 215.0f * (1.0f - h) + 50.0f * h;
            } else {
                const float h = 2.0f * g - 1.0f;
                r = 255.0f * (1.0f - h) + 225.0f * h, gg = 160.0f * (1.0f - h) + 60.0f * h, b = 50.0f * (1.0f - h) + 15.0f * h;
            }
            const float alpha = std::max(1.0f - f * f * f * f, 0.0f) * d * 255.0f;
            std::uint8_t* p = flame.data() + (std::size_t{j} * FW + k) * 4;
            p[0] = to_byte(r), p[1] = to_byte(gg), p[2] = to_byte(b), p[3] = to_byte(alpha);
        }
    }
    std::vector<std::uint8_t> out(std::size_t{THUMB_SIZE} * THUMB_SIZE * 4, 0);
    for (std::uint32_t y = 0; y < THUMB_SIZE; ++y)
        for (std::uint32_t x = 0; x < THUMB_SIZE; ++x) {
            std::array<std::uint8_t, 4> s{0, 0, 0, 0}, l{0, 0, 0, 0};
            const bool in_stick = x >= 113 && x <= 142 && y >= 106 && y <= 249;
            const bool in_flame = x >= 92 && x <= 163 && y >= 10 && y <= 117;
            if (!in_stick && !in_flame) continue;
            if (in_stick) {
                // Reads the middle eighth of the stick picture's width and its lower 60 percent.
                // For n = 16 that is columns 7 and 8, from row 6 down.
                const float u = ((float(x) - 113.0f + 0.5f) / 30.0f * 2.0f - 1.0f) * 0.0625f + 0.5f;
                const float v = 1.0f - 0.6f * (1.0f - (float(y) - 106.0f + 0.5f) / 144.0f);
                s = sample_texel_nearest(stick, n, n, u, v);
            }
            if (in_flame) l = sample_texel_nearest(flame, FW, FH, (float(x) - 92.0f + 0.5f) / 72.0f, (float(y) - 10.0f + 0.5f) / 108.0f);
            const float fa = float(l[3]) / 255.0f, sa = float(s[3]) / 255.0f;
            // The flame lies over the stick. Colours are weighted by their alphas and then divided
            // by the joint alpha, because the output is not premultiplied; the small floor avoids
            // 0 / 0 where both are clear.
            const float alpha = sa * (1.0f - fa) + fa;
            std::uint8_t* p = out.data() + (std::size_t{y} * THUMB_SIZE + x) * 4;
            for (int ch = 0; ch < 3; ++ch)
                p[ch] = to_byte((float(s[ch]) * sa * (1.0f - fa) + float(l[ch]) * fa) / std::max(alpha, 1.1920929e-7f));
            p[3] = to_byte(alpha * 255.0f);
        }
    return out;
}

// Gives fully transparent texels the colour of a visible one and leaves their alpha at 0. The row
// pass fills each row that has a visible texel, and the column pass then fills the empty rows from
// the nearest filled one. A wholly transparent picture stays as it was.
base::Status bleed_transparent_texels(std::span<std::uint8_t> pic, std::uint32_t n) {
    if (auto s = check(pic, n); !s) return s;
    std::vector<std::uint8_t> opaque(std::size_t{n} * n);
    for (std::size_t i = 0; i < opaque.size(); ++i) opaque[i] = pic[i * 4 + 3] != 0;
    // One line (a row or a column): texel k at index(k); candidates from the marks before filling.
    auto pass = [&](auto index) {
        std::vector<std::int64_t> left(n), right(n);
        for (std::uint32_t line = 0; line < n; ++line) {
            std::int64_t last = -1;
            for (std::uint32_t k = 0; k < n; ++k) {
                if (opaque[index(line, k)]) last = k;
                left[k] = last;
            }
            last = -1;
            for (std::uint32_t k = n; k-- > 0;) {
                if (opaque[index(line, k)]) last = k;
                right[k] = last;
            }
            std::vector<std::size_t> filled;
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::size_t at = index(line, k);
                if (opaque[at]) continue;
                std::int64_t pick = left[k];
                // The nearer side wins and a tie goes to the lower index: with marks at 2 and 6,
                // texel 4 copies from 2 and texel 5 from 6.
                if (right[k] >= 0 && (left[k] < 0 || right[k] - k < std::int64_t(k) - left[k])) pick = right[k];
                if (pick < 0) continue;
                const std::size_t from = index(line, static_cast<std::uint32_t>(pick));
                for (int ch = 0; ch < 3; ++ch) pic[at * 4 + std::size_t(ch)] = pic[from * 4 + std::size_t(ch)];
                filled.push_back(at);
            }
            for (std::size_t at : filled) opaque[at] = 1;
        }
    };
    pass([n](std::uint32_t row, std::uint32_t k) { return std::size_t{row} * n + k; });
    pass([n](std::uint32_t col, std::uint32_t k) { return std::size_t{k} * n + col; });
    return {};
}

}  // namespace client::ui
