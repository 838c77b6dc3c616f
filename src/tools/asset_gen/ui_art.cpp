/*
 * Paints four item pictures and one wide landscape in code and writes them as PNG and JPEG. An
 * item picture is a Canvas on which shapes are laid from back to front, each given by a distance
 * function for its outline and a fill for its colour; rgba then turns the result into bytes. The
 * landscape skips the Canvas and fills its columns directly from noise ridges. generate_ui runs
 * each picture as a job of its own, and the painters share no state.
 */
#include "tools/asset_gen/ui_art.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "base/numeric.hpp"
#include "tools/asset_gen/encode.hpp"
#include "tools/asset_gen/jobs.hpp"
#include "tools/asset_gen/noise.hpp"

namespace tools::asset_gen {

namespace {

// Colour runs from 0 to 255 but alpha from 0 to 1; Canvas::rgba scales only alpha.
struct Rgba {
    float r, g, b, a;
};

// A picture painted as layers of shapes, each a signed distance in pixels
// (negative inside) with a fill; edges are anti-aliased over one pixel.
class Canvas {
public:
    explicit Canvas(std::uint32_t side) : side_(side), px_(std::size_t{side} * side, Rgba{0, 0, 0, 0}) {}

    // Call order is layer order: a later shape covers an earlier one. Both functions get pixel
    // centres, so the first pixel is at 0.5, 0.5.
    void paint(const std::function<float(float, float)>& sdf,
               const std::function<Rgba(float, float)>& fill) {
        for (std::uint32_t y = 0; y < side_; ++y) {
            for (std::uint32_t x = 0; x < side_; ++x) {
                const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
                // On the outline the distance is 0 and half the pixel is covered; half a pixel
                // inside it is fully covered, half a pixel outside not at all.
                const float cover = clamp01(0.5f - sdf(fx, fy));
                if (cover <= 0.0f) continue;
                const Rgba c = fill(fx, fy);
                Rgba& d = px_[std::size_t{y} * side_ + x];
                const float a = c.a * cover;
                d.r = lerp(d.r, c.r, a);
                d.g = lerp(d.g, c.g, a);
                d.b = lerp(d.b, c.b, a);
                // Alpha builds up without passing 1: 0.5 over 0.5 gives 0.75, and an opaque pixel
                // stays opaque.
                d.a = a + d.a * (1.0f - a);
            }
        }
    }

    std::vector<std::uint8_t> rgba() const {
        std::vector<std::uint8_t> out(px_.size() * 4);
        for (std::size_t i = 0; i < px_.size(); ++i) {
            out[i * 4 + 0] = byte(px_[i].r);
            out[i * 4 + 1] = byte(px_[i].g);
            out[i * 4 + 2] = byte(px_[i].b);
            out[i * 4 + 3] = byte(px_[i].a * 255.0f);
        }
        return out;
    }

private:
    // The limits are needed because shaded can brighten a colour beyond its base. Adding 0.5
    // rounds to nearest, as the cast drops the fraction.
    static std::uint8_t byte(float v) {
        const float c = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
        return base::saturating_cast<std::uint8_t>(c + 0.5f);
    }
    std::uint32_t side_;
    std::vector<Rgba> px_;
};

float circle(float x, float y, float cx, float cy, float r) {
    const float dx = x - cx, dy = y - cy;
    return std::sqrt(dx * dx + dy * dy) - r;
}

// Outside, only the positive overshoots count, which rounds the distance at corners; inside, it is
// the negative distance to the nearest side. With half sizes 26 and 20, a point 30 to the right of
// the centre gives 4 and the centre itself gives -20.
float box(float x, float y, float cx, float cy, float hw, float hh) {
    const float dx = std::fabs(x - cx) - hw, dy = std::fabs(y - cy) - hh;
    const float ox = dx > 0.0f ? dx : 0.0f, oy = dy > 0.0f ? dy : 0.0f;
    const float inside = dx > dy ? dx : dy;
    return std::sqrt(ox * ox + oy * oy) + (inside < 0.0f ? inside : 0.0f);
}

// A box turned by (c, s) = (cos, sin) about its centre.
float turned_box(float x, float y, float cx, float cy, float hw, float hh, float c, float s) {
    // Turns the point back into the frame of the box instead of turning the box, so the plain box
    // function can be used. The width of the box ends up along the direction (c, s), with y
    // pointing down.
    const float dx = x - cx, dy = y - cy;
    return box(c * dx + s * dy, -s * dx + c * dy, 0.0f, 0.0f, hw, hh);
}

Rgba shaded(Rgba base, float x, float y, float cx, float cy, float r) {
    // Light from the upper left.
    const float k = 1.0f - 0.35f * ((x - cx) + (y - cy)) / (r * 1.4f);
    return {base.r * k, base.g * k, base.b * k, base.a};
}

std::vector<std::uint8_t> igniter() {
    Canvas c(ITEM_SIDE);
    c.paint([](float x, float y) { return turned_box(x, y, 110, 160, 18, 70, 0.866f, 0.5f); },
            [](float x, float y) { return shaded({120, 120, 128, 1}, x, y, 110, 160, 40); });
    c.paint([](float x, float y) { return box(x, y, 150, 92, 26, 20); },
            [](float x, float y) { return shaded({176, 40, 32, 1}, x, y, 150, 92, 26); });
    // The added slope pulls the circle upwards into a flame: straight above the centre the edge
    // lies about 43 pixels away, below it only about 23.
    c.paint([](float x, float y) { return circle(x, y, 170, 58, 30) + 0.3f * (y - 58); },
            [](float, float y) { return Rgba{255, 150 + 60 * clamp01((y - 30) / 50), 40, 1}; });
    c.paint([](float x, float y) { return circle(x, y, 172, 62, 14); }, [](float, float) { return Rgba{255, 236, 150, 1}; });
    return c.rgba();
}

std::vector<std::uint8_t> cannon() {
    Canvas c(ITEM_SIDE);
    // The negative sine tilts the barrel up to the right. Its end lies near 130 + 90 * 0.94 = 215
    // and 110 - 90 * 0.34 = 79, where the dark bore is painted next; moving one means moving the
    // other.
    c.paint([](float x, float y) { return turned_box(x, y, 130, 110, 90, 32, 0.94f, -0.34f); },
            [](float x, float y) { return shaded({52, 54, 60, 1}, x, y, 130, 110, 60); });
    c.paint([](float x, float y) { return circle(x, y, 212, 80, 22); }, [](float, float) { return Rgba{20, 20, 24, 1}; });
    // The absolute value turns a circle into a ring: radius 44, 9 pixels to either side, so from
    // 35 to 53.
    c.paint([](float x, float y) { return std::fabs(circle(x, y, 100, 170, 44)) - 9.0f; },
            [](float, float) { return Rgba{128, 88, 50, 1}; });
    c.paint([](float x, float y) { return circle(x, y, 100, 170, 10); }, [](float, float) { return Rgba{90, 60, 34, 1}; });
    return c.rgba();
}

std::vector<std::uint8_t> wrecking_ball() {
    Canvas c(ITEM_SIDE);
    for (int i = 0; i < 5; ++i) {
        // Links sit at 22, 40, 58, 76 and 94. Each reaches 12 pixels from its centre, so
        // neighbours overlap, and the ball, painted later, covers the bottom of the last one.
        const float cy = 22.0f + 18.0f * static_cast<float>(i);
        c.paint([cy](float x, float y) { return std::fabs(circle(x, y, 128, cy, 9)) - 3.0f; },
                [](float, float) { return Rgba{150, 150, 156, 1}; });
    }
    c.paint([](float x, float y) { return circle(x, y, 128, 168, 72); },
            [](float x, float y) { return shaded({64, 64, 70, 1}, x, y, 128, 168, 72); });
    c.paint([](float x, float y) { return circle(x, y, 104, 142, 16); }, [](float, float) { return Rgba{150, 150, 160, 0.6f}; });
    return c.rgba();
}

std::vector<std::uint8_t> water() {
    Canvas c(ITEM_SIDE);
    // A drop: a circle below joined to a cone that narrows to a point above.
    c.paint([](float x, float y) {
                const float round = circle(x, y, 128, 164, 60);
                // Half the width of the cone: 0 at the tip, y = 36, and 54 at y = 164, the height
                // of the circle's centre.
                const float half = 54.0f * (y - 36.0f) / 128.0f;
                float cone = (std::fabs(x - 128) - half) * 0.85f;
                // The larger distance keeps only what lies in all parts, so the cone ends at y =
                // 164 instead of widening further down. The smaller one below then joins it to the
                // circle.
                cone = std::max({cone, 36.0f - y, y - 164.0f});
                return std::min(round, cone);
            },
            [](float, float y) { return Rgba{40, 110 + 60 * clamp01((y - 60) / 160), 220, 1}; });
    c.paint([](float x, float y) { return circle(x, y, 104, 150, 14); }, [](float, float) { return Rgba{220, 240, 255, 0.8f}; });
    return c.rgba();
}

std::vector<std::uint8_t> keyart() {
    const std::uint32_t w = KEYART_WIDTH, h = KEYART_HEIGHT;
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    const std::uint64_t seed = 0x6b657961727431ULL;
    // Ridge heights per column for three layers of hills, blocky like the world.
    auto ridge = [&](int layer, std::uint32_t x) {
        // Steps are 24, 12 and 8 pixels wide from the far layer to the near one. Rounding x down
        // to a step gives all its columns the same height.
        const float block = 24.0f / static_cast<float>(layer + 1);
        const float bx = std::floor(static_cast<float>(x) / block) * block;
        const float u = bx / static_cast<float>(w);
        // y grows downwards, so subtracting noise raises the hill. The layers start at 0.42, 0.58
        // and 0.74 of the height and rise by at most 0.35 of it.
        return (0.42f + 0.16f * static_cast<float>(layer)) * static_cast<float>(h) -
               fbm(seed + static_cast<std::uint64_t>(layer), u, 0.5f, 3 + layer, 4) * 0.35f * static_cast<float>(h);
    };
    // Columns form the outer loop because a ridge depends on x alone and is worked out once for
    // each column.
    for (std::uint32_t x = 0; x < w; ++x) {
        const float r0 = ridge(0, x), r1 = ridge(1, x), r2 = ridge(2, x);
        for (std::uint32_t y = 0; y < h; ++y) {
            const float fy = static_cast<float>(y);
            const float t = fy / static_cast<float>(h);
            float r = lerp(92, 200, t), g = lerp(150, 220, t), b = lerp(230, 240, t);  // sky
            // The tests run from far to near and each overwrites the one before, so the nearest
            // hill wins.
            if (fy > r0) r = 70, g = 110, b = 150;                                     // far hills, hazy
            if (fy > r1) r = 60, g = 118, b = 60;                                      // near hills, grass
            if (fy > r2) {
                // Depth below the near ridge in units of 40 pixels: grass for the first 40, dirt
                // down to 200, stone beyond.
                const float d = (fy - r2) / 40.0f;
                r = d < 1.0f ? 78 : 112, g = d < 1.0f ? 140 : 86, b = d < 1.0f ? 50 : 58;  // grass over dirt
                if (d > 5.0f) r = 118, g = 118, b = 120;                                // stone below
            }
            // Tested after the hills, so the sun would cover any hill that reached it. Its place
            // is fixed in pixels and does not follow the picture size.
            const float sun = circle(static_cast<float>(x), fy, 1500, 220, 70);
            if (sun < 0.0f) r = 255, g = 240, b = 190;
            const std::size_t i = (std::size_t{y} * w + x) * 3;
            rgb[i] = base::saturating_cast<std::uint8_t>(r);
            rgb[i + 1] = base::saturating_cast<std::uint8_t>(g);
            rgb[i + 2] = base::saturating_cast<std::uint8_t>(b);
        }
    }
    return rgb;
}

}  // namespace

base::Status generate_ui(const Output& out, std::size_t workers) {
    using Painter = std::vector<std::uint8_t> (*)();
    // The order must match ITEM_PICTURES, since the same index picks the painter and the file it
    // is written to.
    constexpr std::array<Painter, 4> PAINTERS{igniter, cannon, wrecking_ball, water};
    // The extra job, index 4, is the landscape. An encoder error is returned as the result of its
    // job, and nothing is written for that picture.
    return run_jobs(PAINTERS.size() + 1, workers, [&](std::size_t i) -> base::Status {
        if (i == PAINTERS.size()) {
            auto jpg = encode_jpeg_rgb(keyart(), KEYART_WIDTH, KEYART_HEIGHT);
            if (!jpg) return std::unexpected(jpg.error());
            return out.write(KEYART, *jpg);
        }
        auto png = encode_png_rgba(PAINTERS[i](), ITEM_SIDE, ITEM_SIDE);
        if (!png) return std::unexpected(png.error());
        return out.write(ITEM_PICTURES[i], *png);
    });
}

}  // namespace tools::asset_gen
