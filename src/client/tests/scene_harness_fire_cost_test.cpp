// The fire families' whole-frame passes against their pixel-by-pixel definitions: the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/fire_checks.hpp"
#include "client/scene_harness/fire_measures.hpp"

namespace client::scene_harness::scene_harness_fire_cost_test {
namespace {

// Advances the caller's seed in place, wrapping modulo 2^32, so a fixed seed replays the same
// sequence in each run. The low bits of such a generator repeat after short cycles, so the shift
// drops eight of them before the tests take a remainder.
std::uint32_t next(std::uint32_t& x) {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
}

// Stricter than ==: 0.0 and -0.0 count as different, and a NaN equals a NaN of the same bits.
bool same_bits(glm::vec3 a, glm::vec3 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

FireCheckContext context(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h, glm::quat rotation) {
    return {"fire-night", px, {rotation, {3.25f, 68.5f, 9.75f}}, std::nullopt, nullptr, w, h, {}};
}

const glm::quat TURNED = glm::normalize(glm::quat(0.93f, -0.21f, 0.29f, 0.05f));

// Compares each row's rays with view_ray at column i * step. The ray count rounds up: width 13 at
// step 2 gives (13 + 1) / 2 = 7 rays, for columns 0 to 12. One vector serves all the calls, so
// rays left from a longer row would show in the size check.
TEST(FireCost, RowRaysAreTheViewRaysBitForBit) {
    // Widths off the eight lanes leave a tail taken one by one.
    for (const std::uint32_t w : {1280u, 13u, 7u}) {
        for (const glm::quat q : {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), TURNED}) {
            const FireCheckContext ctx = context({}, w, 9, q);
            std::vector<glm::vec3> rays;
            for (const std::uint32_t step : {1u, 2u}) {
                for (std::uint32_t y = 0; y < ctx.height; y += 4) {
                    view_rays_of_row(ctx, y, step, rays);
                    ASSERT_EQ(rays.size(), (w + step - 1) / step);
                    for (std::uint32_t i = 0; i < rays.size(); ++i)
                        ASSERT_TRUE(same_bits(rays[i], view_ray(ctx, i * step, y))) << w << " " << step << " " << i << " " << y;
                }
            }
        }
    }
}

TEST(FireCost, OnePassMasksAreTheFlameAndSmokeMasks) {
    // Pixels at and just past each bound (luma 150/255, a change of 30/255, a smoke step of 8/255,
    // R - B of 40), then noise; the captures of unequal lengths, so each mask keeps its own.
    std::vector<std::uint8_t> main, fx, off;
    // Appends one opaque RGBA pixel to each capture, which keeps the three aligned. Values must
    // already lie in 0..255, as the cast would wrap them.
    const auto add = [&](std::array<int, 3> a, std::array<int, 3> b, std::array<int, 3> c) {
        for (int i = 0; i < 3; ++i) main.push_back(static_cast<std::uint8_t>(a[i])), fx.push_back(static_cast<std::uint8_t>(b[i])), off.push_back(static_cast<std::uint8_t>(c[i]));
        main.push_back(255), fx.push_back(255), off.push_back(255);
    };
    for (int v = 146; v <= 154; ++v) {
        add({v + 20, v, v - 20}, {v - 30, v - 30, v - 30}, {v, v, v});      // bright or not, warm
        // The fx pixel has the same channel sum as the one above, 3v - 90, but spread differently,
        // so a plain mean could not tell the two apart.
        add({v + 20, v, v - 20}, {v - 31, v - 29, v - 30}, {v, v, v - 8});  // a change near 30
        add({v, v, v}, {v, v, v}, {v - 8, v - 8, v - 8});                   // a smoke step of 8
        add({v, v, v}, {v, v, v}, {v - 7, v - 8, v - 8});
        // A black fx pixel makes the change at least 126 in each channel, so the change bound
        // cannot decide here and R - B does.
        add({v + 20, v, v - 19}, {0, 0, 0}, {v, v, v});                     // R - B of 39
        add({v + 20, v, v - 20}, {0, 0, 0}, {v, v, v});
    }
    std::uint32_t seed = 7;
    for (int i = 0; i < 4000; ++i) {
        const auto r = [&] { return static_cast<int>(next(seed) % 256); };
        const int base = r();
        // The order in which the three arguments draw from the seed is up to the compiler. That is
        // harmless, since both sides of each comparison read the same buffers.
        add({std::min(255, base + r() % 80), base, std::max(0, base - r() % 80)}, {r(), r(), r()},
            {std::clamp(base + r() % 17 - 8, 0, 255), base, base});
    }
    // A cut of 20 bytes takes 10 from fx, which ends it in the middle of a pixel, and five whole
    // pixels from off.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{4 * 5}, std::size_t{4 * 12}}) {
        const std::span<const std::uint8_t> m(main), f(fx.data(), fx.size() - cut / 2), o(off.data(), off.size() - cut);
        const FlameSmokeMasks masks = flame_and_smoke_masks(m, f, o);
        const std::vector<std::uint8_t> flames = flame_change_mask(m, f);
        EXPECT_EQ(masks.flames, flames);
        // The smoke definition needs the flame mask, so it gets the one from flame_change_mask and
        // not the one under test.
        EXPECT_EQ(masks.smoke, smoke_mask(m, o, flames));
    }
}

TEST(FireCost, PlaneHitsAreThoseOfEachPixelsViewRay) {
    constexpr std::uint32_t W = 37, H = 21;
    std::vector<std::uint8_t> mask(std::size_t{W} * H + 5, 0);  // a partial last row
    std::uint32_t seed = 3;
    for (auto& m : mask) m = next(seed) % 3 == 0;
    std::fill(mask.begin() + 2 * W, mask.begin() + 3 * W, 0);  // a row with nothing set
    const FireCheckContext ctx = context({}, W, H, TURNED);
    const glm::vec3 point(1.0f, 66.5f, -3.0f), axis(0.8f, 0.0f, 0.6f), normal(-0.6f, 0.0f, 0.8f);
    std::vector<PlaneHit> want;
    // The definition, in ascending pixel order. The axis has unit length and is perpendicular to
    // the normal, so the dot product gives metres along the plane from the point, while height
    // stays a world y.
    for (std::size_t k = 0; k < mask.size(); ++k) {
        if (mask[k] == 0) continue;
        const glm::vec3 d = view_ray(ctx, static_cast<std::uint32_t>(k % W), static_cast<std::uint32_t>(k / W));
        const float den = glm::dot(normal, d);
        if (std::fabs(den) <= 0.000001f) continue;
        const float t = glm::dot(normal, point - ctx.camera.translation) / den;
        // Drops hits behind the camera, and a NaN too, because the test is negated. Here the
        // numerator is 1.35 - 10.2 = -8.85, so only rays with a negative den hit.
        if (!(t > 0.0f)) continue;
        const glm::vec3 h = ctx.camera.translation + d * t;
        want.push_back({k, glm::dot(h - point, axis), h.y});
    }
    const std::vector<PlaneHit> got = mask_plane_hits(ctx, mask, point, axis, normal);
    ASSERT_EQ(got.size(), want.size());
    // Two empty lists would agree without testing anything.
    ASSERT_FALSE(got.empty());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].pixel, want[i].pixel);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i].along), std::bit_cast<std::uint32_t>(want[i].along));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i].height), std::bit_cast<std::uint32_t>(want[i].height));
    }
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_fire_cost_test
