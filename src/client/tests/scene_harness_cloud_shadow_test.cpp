// The cloud-shadow scene's parity of the read-back shadow map with the CPU model, its verdict
// and the ground look's text, on the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "client/clouds/sampling.hpp"
#include "client/scene_harness/cloud_shadow_check.hpp"
#include "client/scene_harness/scene_camera.hpp"

namespace client::scene_harness::scene_harness_cloud_shadow_test {
namespace {

using State = ShadowParity::State;
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// Builds a finished read-back. Both differences are fractions of full scale, so one step of an
// 8-bit channel is 1/255.
ShadowParity read(std::uint64_t texels, float max_diff, float probe_diff) { return {State::Read, texels, max_diff, probe_diff}; }

// The verdict looks at the state, then the texel count, then the map against the model and last
// the probe, and reports the first failure: 0 texels wins over a difference of 1.0. PARITY_BOUND
// itself passes as max_diff but fails as probe_diff, since the probe has to differ by more than
// the bound. NaN must fail both tests, so failing on max_diff > bound instead of on not (max_diff
// <= bound) would let it through.
TEST(CloudShadowParity, TheVerdictTakesItsTestsInOrder) {
    const struct {
        ShadowParity parity;
        std::optional<std::string> failure;
    } cases[] = {
        {{}, "cloud shadow parity: the map was never read back"},
        {{State::NoMap}, std::nullopt},
        {read(0, 1.0f, 1.0f), "cloud shadow parity: 0 texels read (not a square map)"},
        {read(64, 0.5f / 255.0f, 0.3f), std::nullopt},
        {read(64, PARITY_BOUND, 0.3f), std::nullopt},
        {read(64, 3.0f / 255.0f, 0.3f), "cloud shadow parity: GPU vs CPU 3.00/255 > 2/255"},
        {read(64, NAN_F, 0.3f), "cloud shadow parity: GPU vs CPU nan/255 > 2/255"},
        {read(64, 0.0f, PARITY_BOUND),
         "cloud shadow parity: the probe (the twin 60 s later) matches too, 2.00/255 <= 2/255: no cloud shadow moves on the map"},
        {read(64, 0.0f, NAN_F),
         "cloud shadow parity: the probe (the twin 60 s later) matches too, nan/255 <= 2/255: no cloud shadow moves on the map"},
    };
    for (const auto& c : cases) EXPECT_EQ(parity_verdict(c.parity), c.failure) << shadow_parity_debug(c.parity);
}

// Floats print in their shortest form but keep a decimal point, so 1.0f reads "1.0" and not "1".
TEST(CloudShadowParity, DebugForms) {
    EXPECT_EQ(shadow_parity_debug({}), "Pending");
    EXPECT_EQ(shadow_parity_debug({State::NoMap}), "NoMap");
    EXPECT_EQ(shadow_parity_debug(read(64, 0.0123f, 1.0f)), "Read { texels: 64, max_diff: 0.0123, probe_diff: 1.0 }");
}

// A texel stands for the point of the tile nearest the camera whose coordinates across the
// light are the texel's, and the CPU's own tile addressing gives the texel back.
TEST(CloudShadowParity, ATexelsPointIsTheNearestCopyAndTheCpuTileAddressesIt) {
    const glm::dvec3 sun(scene_sun_direction(0.0f, 45.0f));
    // Two unit axes at right angles to each other. The nearest copy of a repeating tile is at most
    // half a period away along each of them, which is where the 512 below comes from.
    const glm::dvec3 a(-1.0, 0.0, 0.0), b(0.0, std::sqrt(0.5), std::sqrt(0.5));
    // The eyes take positive, negative and zero coordinates, two of them more than half a tile
    // from the origin, so the wrap to the nearest copy is exercised in both directions.
    for (const glm::dvec3 o : {glm::dvec3(1030.0, 64.0, -20.0), glm::dvec3(-3000.5, 110.0, 96.5), glm::dvec3(0.0)}) {
        for (const auto& [u, v] : {std::pair{0.1, 0.9}, {0.5, 0.5}, {0.97, 0.03}}) {
            const glm::dvec3 p = texel_world_position(u, v, o, sun);
            const glm::dvec3 d = p - o;
            EXPECT_LE(std::abs(glm::dot(d, a)), 512.0 + 1e-6);
            EXPECT_LE(std::abs(glm::dot(d, b)), 512.0 + 1e-6);
            EXPECT_NEAR(std::abs(glm::dot(d, sun)), 0.0, 1e-4) << "in the plane across the light through the camera";
            // The round trip: texel to world point and back to tile coordinates. Agreement shows
            // that both directions use the same axes and origin; a flipped or shifted axis in one
            // of them would show here.
            const glm::dvec2 uv = clouds::ray_tile_uv(p, sun);
            EXPECT_NEAR(uv.x, u, 1e-6) << o.x;
            EXPECT_NEAR(uv.y, v, 1e-6) << o.x;
        }
    }
}

// A model whose shadow moves with time, and the map that the GPU would read back for it.
float moving_model(glm::dvec3 p, double later) {
    // The value stays within 0.45 to 1.0. Sixty seconds shift the phase by 3 * 60 / 40 = 4.5
    // radians, which changes the value by up to about 0.43, far over the parity bound, so the
    // probe can tell the two times apart.
    return 0.725f + 0.275f * static_cast<float>(std::sin((p.x + p.z + 3.0 * later) / 40.0));
}
constexpr glm::dvec3 CAMERA(160.5, 110.0, 96.5);
const glm::dvec3& sun() {
    static const glm::dvec3 s(scene_sun_direction(180.0f, 45.0f));
    return s;
}
// Writes the model into the red byte of each RGBA texel, row by row, and leaves the other three
// bytes at 255. Points are taken at texel centres, hence the added half.
std::vector<std::uint8_t> map_of(std::uint32_t side) {
    std::vector<std::uint8_t> bytes(std::size_t{side} * side * 4, 255);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const glm::dvec3 p = texel_world_position((x + 0.5) / side, (y + 0.5) / side, CAMERA, sun());
            // At least 0.45 * 255 = 114.75, so the byte cannot wrap here, nor when the test below
            // takes 3 from it. Rounding to the nearest step leaves an error of at most 0.5/255.
            bytes[(std::size_t{y} * side + x) * 4] = static_cast<std::uint8_t>(std::lround(moving_model(p, 0.0) * 255.0f));
        }
    return bytes;
}

TEST(CloudShadowParity, TheMapAgainstTheModel) {
    const std::vector<std::uint8_t> equal = map_of(64);
    const ParityMeasure same = compare_shadow_map(equal, CAMERA, sun(), moving_model);
    // The comparison samples an 8 x 8 grid, not all 4096 texels. Each cell is 8 texels wide on
    // this map, so cell (4, 2) has its centre at 4 * 8 + 4 = 36 and 2 * 8 + 4 = 20.
    EXPECT_EQ(same.parity.texels, 64u);
    EXPECT_LE(same.parity.max_diff, 0.5f / 255.0f + 1e-6f);
    EXPECT_GT(same.parity.probe_diff, PARITY_BOUND);
    EXPECT_EQ(parity_verdict(same.parity), std::nullopt);
    ASSERT_TRUE(same.line);
    EXPECT_TRUE(same.line->starts_with("cloud shadow parity samples: GPU [0.")) << *same.line;

    // Texel (36, 20) is the centre of the grid's cell (4, 2) of a 64-texel map.
    std::vector<std::uint8_t> off = equal;
    // Lowers the red byte by 3 steps. With the rounding already in the map the difference lands
    // between 2.5/255 and 3.5/255, over the bound of 2/255 either way.
    off[4 * (36 + 64 * 20)] -= 3;
    const ParityMeasure worse = compare_shadow_map(off, CAMERA, sun(), moving_model);
    ASSERT_TRUE(parity_verdict(worse.parity));
    EXPECT_TRUE(parity_verdict(worse.parity)->starts_with("cloud shadow parity: GPU vs CPU ")) << *parity_verdict(worse.parity);
    EXPECT_NEAR(worse.parity.max_diff, 3.0f / 255.0f, 0.5f / 255.0f + 1e-6f);
    EXPECT_NE(worse.line->find("worst texel (36, 20) GPU"), std::string::npos) << *worse.line;

    // A texel off the grid's centres is not compared.
    std::vector<std::uint8_t> between = equal;
    between[4 * (37 + 64 * 20)] = 0;
    EXPECT_EQ(parity_verdict(compare_shadow_map(between, CAMERA, sun(), moving_model).parity), std::nullopt);

    // A model that gives no number fails, however close the other texels are.
    const ParityMeasure lost = compare_shadow_map(equal, CAMERA, sun(), [](glm::dvec3 p, double later) {
        // The camera's x is 160.5, so texels on one side of it yield NaN, and just for the present
        // time, not for the probe. A maximum built from plain comparisons can drop a NaN, so
        // max_diff has to carry it on purpose.
        return p.x > 160.5 && later == 0.0 ? NAN_F : moving_model(p, later);
    });
    EXPECT_TRUE(std::isnan(lost.parity.max_diff));
    EXPECT_TRUE(parity_verdict(lost.parity));
}

TEST(CloudShadowParity, AnEmptyOrUnevenReadBackFailsAsNoSquareMap) {
    // No bytes; a true square of side 7, too small for the 8 x 8 grid; a map one row short; and a
    // square with one byte too many. Each must be refused before a texel is indexed.
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{4 * 7 * 7}, std::size_t{4 * 64 * 63}, std::size_t{4 * 64 * 64 + 1}}) {
        const ParityMeasure m = compare_shadow_map(std::vector<std::uint8_t>(bytes, 200), CAMERA, sun(), moving_model);
        EXPECT_EQ(m.parity, read(0, 1.0f, 1.0f)) << bytes;
        EXPECT_FALSE(m.line);
        EXPECT_EQ(parity_verdict(m.parity), "cloud shadow parity: 0 texels read (not a square map)");
    }
}

// The reference note is reported before a measured bound. With a map the ground's deviation must
// reach 1.5 times that of the clouds-off capture; without one the test turns round and it may be
// at most 1.1 times. The good look has (3/255) / (1/255) = 3.00, so it passes with a map and fails
// without.
TEST(CloudShadowLook, TheFirstMissedBoundNamesTheLook) {
    const ShadowParity measured = read(64, 0.0f, 0.3f);
    const CloudShadowLook good{3.0 / 255.0, 1.0 / 255.0, 0.6, 500, 900, std::nullopt};
    // Changes one field on a copy of the good look, so each case can miss just the bound that its
    // text names.
    const auto with = [&](auto change) {
        CloudShadowLook l = good;
        change(l);
        return l;
    };
    const struct {
        CloudShadowLook look;
        ShadowParity parity;
        std::optional<std::string> text;
    } cases[] = {
        {good, measured, "within the design's bounds"},
        {with([](CloudShadowLook& l) { l.reference_note = "no noclouds reference: gone"; }), measured,
         "cloud shadow: no noclouds reference: gone (logged against itself)"},
        {with([](CloudShadowLook& l) { l.std_dev = l.std_dev_off; }), {State::NoMap}, std::nullopt},
        {good, {State::NoMap}, "cloud shadow (no map): ground std dev 3.00 \u00d7 the clouds-off capture's > 1.1"},
        {with([](CloudShadowLook& l) { l.std_dev = 1.4 * l.std_dev_off; }), measured,
         "cloud shadow: ground std dev 1.40 \u00d7 the clouds-off capture's < 1.5"},
        {with([](CloudShadowLook& l) { l.shaded = 399; }), measured, "cloud shadow: 399 shaded or 900 sunlit samples < 400"},
        {with([](CloudShadowLook& l) { l.ratio = 0.8; }), measured, "cloud shadow: shaded / sunlit linear luma 0.800 outside 0.4..=0.75"},
    };
    for (const auto& c : cases) EXPECT_EQ(cloud_shadow_look_text(c.look, c.parity), c.text);
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_cloud_shadow_test
