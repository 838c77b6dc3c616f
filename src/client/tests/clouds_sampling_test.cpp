// Cloud density, light through the layer and the shader parameters, on the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "client/clouds/maps.hpp"
#include "client/clouds/params.hpp"
#include "client/clouds/sampling.hpp"

namespace client::clouds::clouds_sampling_test {
namespace {

// Samples the cloud field on the CPU at points, over footprints and along rays, then checks the
// parameters worked out for the shader from camera, lights, time and seed. The density tests share
// one set of seed 7 maps, built on first use and kept for the whole run; with_cover copies it and
// replaces the cover with a single byte, so a test can choose its cover without disturbing the
// others. As density depends on noise, most of these checks are ranges, paired with a check that
// some cloud was met at all. The parameter tests change one ParamInputs step by step, so their
// blocks depend on the order they run in.
const CloudMaps& maps_of_seed_7() {
    static const CloudMaps m = build_cloud_maps(7);
    return m;
}

// The cover image becomes a single texel, which gives the same cover everywhere: byte 165 means
// 165 / 255 = 0.647. The shared maps stay as they are because the change is made on a copy.
CloudMaps with_cover(std::uint8_t byte) {
    CloudMaps m = maps_of_seed_7();
    m.cover_image.bytes = {byte};
    return m;
}

TEST(CloudSampling, NothingOutsideTheLayerInEitherStyle) {
    // Full cover leaves height as the only reason for a zero, so the test cannot pass merely
    // because the sky happened to be clear.
    const CloudMaps m = with_cover(255);
    // The blocky style judges a point by its 1 m cell's centre: 200.0 lies in the cell [200, 201).
    for (bool blocky : {false, true})
        for (double y : {-50.0, 199.0, 199.99, blocky ? 199.5 : 200.0, 225.0, 226.0, 400.0})
            for (double x = 0.0; x < 1024.0; x += 37.0)
                ASSERT_EQ(cover_at(m, 100.0, {x, y, x * 0.5}, {1.0, blocky, false}), 0.0f) << y << " blocky " << blocky;
}

TEST(CloudSampling, TheLowSlabNeedsCoverAboveTheThreshold) {
    // 0.65 and below: nothing between 200 and 205 m; full cover: some cloud there.
    const CloudMaps thin = with_cover(165);  // 0.647
    const CloudMaps full = with_cover(255);
    float low_thin = 0.0f, low_full = 0.0f;
    for (double x = 0.0; x < 1024.0; x += 3.1)
        for (double y : {200.5, 202.0, 204.5}) {
            // The step of 3.1 m keeps the samples from landing at the same place in every texel.
            // Both maps are read at the same points, so the cover byte is the only difference
            // between them.
            low_thin = std::max(low_thin, cover_at(thin, 0.0, {x, y, 17.0}, {}));
            low_full = std::max(low_full, cover_at(full, 0.0, {x, y, 17.0}, {}));
        }
    // The thin case must be exactly 0, not just small: below the threshold the low slab is cut
    // off, not faded.
    EXPECT_EQ(low_thin, 0.0f);
    EXPECT_GT(low_full, 0.0f);
    EXPECT_EQ(cover_at(full, 0.0, {10.0, 205.0, 10.0}, {}), 0.0f) << "205 m lies between the slabs";
}

TEST(CloudSampling, BlockyCellsAreConstantAndHalfStrength) {
    const CloudMaps m = with_cover(200);
    const CoverSampling blocky{1.0, true, false};
    const double t = 321.0;
    const CloudDrift d = cloud_drift(cloud_wind(m.seed), t, false);
    float top = 0.0f;
    for (int i = 0; i < 400; ++i) {
        // A cell of the drifted frame and points spread inside it.
        const double cx = std::floor(i * 2.3) + d.fine_x, cz = std::floor(i * 1.7) + d.fine_z, cy = 206.0 + (i % 12);
        const float first = cover_at(m, t, {cx + 0.1, cy + 0.1, cz + 0.1}, blocky);
        ASSERT_GE(first, 0.0f);
        // The limit is 0.5 here, where the smooth style may reach 1.
        ASSERT_LE(first, 0.5f);
        top = std::max(top, first);
        ASSERT_EQ(cover_at(m, t, {cx + 0.9, cy + 0.8, cz + 0.55}, blocky), first) << "cell " << i;
    }
    // Without this, maps that gave 0 everywhere would pass all the checks in the loop.
    EXPECT_GT(top, 0.0f);
}

TEST(CloudSampling, SmoothDensityStaysWithinOne) {
    const CloudMaps m = with_cover(230);
    float top = 0.0f;
    for (double x = 0.0; x < 512.0; x += 1.7)
        for (double y = 200.25; y < 225.0; y += 0.75) {
            const float v = cover_at(m, 55.0, {x, y, x * 0.3 + 9.0}, {});
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
            top = std::max(top, v);
        }
    EXPECT_GT(top, 0.1f);
}

TEST(CloudSampling, FilteredCoverFallsBackAndAverages) {
    const CloudMaps m = with_cover(200);
    // The textures are made from the same maps that are passed beside them below; a pair from
    // different covers would make the comparison meaningless.
    const CpuCloudTextures tex = cpu_cloud_textures(m);
    // A point-sized footprint is the point sample.
    for (double x : {3.0, 77.7, 512.25})
        EXPECT_EQ(filtered_cover_at(tex, m, 10.0, {x, 210.0, 40.0}, {}, 0.1, 0.0), cover_at(m, 10.0, {x, 210.0, 40.0}, {}));
    // Outside the reach of both slabs: rejected.
    EXPECT_EQ(filtered_cover_at(tex, m, 10.0, {3.0, 240.0, 40.0}, {}, 8.0, 2.0), 0.0f);
    // A wide footprint stays a density.
    for (double x = 0.0; x < 1024.0; x += 64.0) {
        const float v = filtered_cover_at(tex, m, 10.0, {x, 212.0, 40.0}, {}, 32.0, 4.0);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

TEST(CloudSampling, LightThroughTheLayer) {
    const CloudMaps m = with_cover(220);
    const CpuCloudTextures tex = cpu_cloud_textures(m);
    for (bool blocky : {false, true}) {
        const CoverSampling s{1.0, blocky, false};
        // Rays that point down or run level never climb to the layer, so they return exactly 1,
        // the value for unhindered light.
        EXPECT_EQ(cloud_tau_at(tex, 0.0, {5.0, 64.0, 5.0}, {0.3, -0.2, 0.1}, s), 1.0f) << "below the horizon";
        EXPECT_EQ(cloud_tau_at(tex, 0.0, {5.0, 64.0, 5.0}, {1.0, 0.0, 0.0}, s), 1.0f) << "on the horizon";
        float least = 1.0f;
        for (double x = 0.0; x < 1024.0; x += 41.0)
            for (const glm::dvec3 d : {glm::dvec3(0.0, 1.0, 0.0), glm::dvec3(0.4, 0.8, 0.2), glm::dvec3(0.9, 0.15, 0.1)}) {
                // The rays start at 64 m, below the cloud base, and cross the whole layer. The
                // directions are not of unit length.
                const float l = cloud_tau_at(tex, 30.0, {x, 64.0, 300.0 + x * 0.25}, d, s);
                // Even the thickest path leaves at least 0.45 of the light, so ground under cloud
                // is dimmed but not black.
                ASSERT_GE(l, 0.45f);
                ASSERT_LE(l, 1.0f);
                least = std::min(least, l);
            }
        EXPECT_LT(least, 1.0f) << "some ray crosses cloud, blocky " << blocky;
    }
}

TEST(CloudSampling, RayTileFrame) {
    // The origin maps to the middle of the tile whatever the light's direction.
    EXPECT_EQ(ray_tile_uv({0.0, 0.0, 0.0}, {0.3, 0.5, -0.2}), glm::dvec2(0.5, 0.5));
    // Straight up takes right = (0, 0, -1): x = 256 m moves v by a quarter tile.
    const glm::dvec2 up = ray_tile_uv({256.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
    EXPECT_TRUE(std::isfinite(up.x) && std::isfinite(up.y));
    EXPECT_DOUBLE_EQ(up.x, 0.5);
    // 256 m is a quarter of the 1024 m tile, so v goes from 0.5 to 0.25.
    EXPECT_DOUBLE_EQ(up.y, 0.25);
    for (double x = -3000.0; x < 3000.0; x += 517.0) {
        const glm::dvec2 uv = ray_tile_uv({x, 40.0, -x}, {0.2, 0.7, 0.5});
        // Negative positions must wrap into [0, 1) too; a plain remainder would keep their sign.
        EXPECT_GE(uv.x, 0.0);
        EXPECT_LT(uv.x, 1.0);
        EXPECT_GE(uv.y, 0.0);
        EXPECT_LT(uv.y, 1.0);
    }
}

TEST(CloudSampling, WindAndKinds) {
    EXPECT_EQ(maps_of_seed_7().wind, cloud_wind(7));
    for (std::uint32_t seed : {0u, 1u, 0xFFFFFFFFu}) {
        const CloudWind w = cloud_wind(seed);
        const float speed = std::sqrt(w.x * w.x + w.z * w.z);
        // The bounds are 4 and 7 m/s with a small margin for the rounding in the square root.
        EXPECT_GE(speed, 3.999f);
        EXPECT_LT(speed, 7.001f);
    }
    const CloudMaps& m = maps_of_seed_7();
    for (double x = 0.0; x < 1024.0; x += 8.0) {
        const std::uint32_t k = cloud_kind_at(m, 0.0, x + 4.0, 4.0);
        // Dividing by 127 turns the stored bytes 0, 128 and 255 into the kinds 0, 1 and 2. A cell
        // is 8 m wide, so x + 4 is its centre, and z = 4 stays in the first row.
        EXPECT_EQ(k, m.kinds[static_cast<std::size_t>(x / 8.0)] / 127u);
        const KindWeights w = kind_weights(m.kinds, x + 3.3, 91.0);
        // Weights that did not add up to 1 would brighten or thin the cloud where kinds meet.
        EXPECT_NEAR(w.w[0] + w.w[1] + w.w[2], 1.0f, 1e-6f);
    }
}

// ---- the shader parameters

TEST(CloudParams, KeyLightChoice) {
    ParamInputs in;
    in.azimuth_deg = 90.0f;
    in.elevation_deg = -5.0f;
    CloudParams p = compute_cloud_params(in);
    // With no light the direction is still a unit vector, pointing straight up, and the zero
    // colour is what switches the light off.
    EXPECT_EQ(p.light_dir, glm::vec4(0.0f, 1.0f, 0.0f, 0.0f)) << "no light above the horizon";
    EXPECT_EQ(p.light_color, glm::vec4(0.0f));
    // At -5 degrees this is 400 x exp(-2.737) / 2 pi, about 4.12: the sky fades smoothly after
    // sunset and does not drop to 0 at once.
    EXPECT_FLOAT_EQ(p.sky_ambient.g, 400.0f * std::exp(-5.0f / 1.827f) / 6.2831855f);

    // The sun below the horizon and a moon: the moon leads, opposite the sun.
    const std::vector<ParamLight> sun_and_moon{{glm::vec3(1.0f), 100000.0f, false}, {glm::vec3(0.5f, 0.6f, 1.0f), 0.3f, true}};
    in.lights = sun_and_moon;
    in.elevation_deg = -30.0f;
    p = compute_cloud_params(in);
    // The moon stands opposite the sun, so a sun at -30 puts it at +30 and azimuth 90 becomes 270.
    // The sun's far greater illuminance does not count while it is below the horizon.
    EXPECT_NEAR(p.light_dir.y, std::sin(30.0f * 0.017453292f), 1e-6f);
    EXPECT_NEAR(p.light_dir.x, -std::cos(30.0f * 0.017453292f), 1e-6f) << "azimuth 270";
    EXPECT_GT(p.light_color.b, p.light_color.r);
    EXPECT_LT(p.light_color.b, 0.05f) << "0.05 times the colour, dimmed by the air";

    // Two equal lights: the first keeps the lead.
    const std::vector<ParamLight> twins{{glm::vec3(1.0f), 50000.0f, false}, {glm::vec3(1.0f), 50000.0f, false}};
    in.lights = twins;
    in.elevation_deg = 40.0f;
    in.azimuth_deg = 0.0f;
    p = compute_cloud_params(in);
    EXPECT_NEAR(p.light_dir.z, -std::cos(40.0f * 0.017453292f), 1e-6f);
}

TEST(CloudParams, SkyShareScalesTheMoonAndAmbientButNotTheSun) {
    const std::vector<ParamLight> sun{{glm::vec3(1.0f, 0.9f, 0.8f), 80000.0f, false}};
    ParamInputs in;
    in.lights = sun;
    in.elevation_deg = 35.0f;
    const CloudParams full = compute_cloud_params(in);
    in.sky_share = 0.5f;
    const CloudParams half = compute_cloud_params(in);
    // The share leaves the sun's colour alone and is passed on in sky_ambient.w.
    EXPECT_NEAR(half.light_color.r, full.light_color.r, full.light_color.r * 1e-6f);
    EXPECT_EQ(half.sky_ambient.w, 0.5f);
    const std::vector<ParamLight> moon{{glm::vec3(1.0f), 0.3f, true}};
    in.lights = moon;
    in.elevation_deg = -35.0f;
    // Put back to 1 first, so that the moon's full and half results differ in the share alone.
    in.sky_share = 1.0f;
    const CloudParams moon_full = compute_cloud_params(in);
    in.sky_share = 0.5f;
    const CloudParams moon_half = compute_cloud_params(in);
    EXPECT_FLOAT_EQ(moon_half.light_color.g, moon_full.light_color.g * 0.5f);
    EXPECT_FLOAT_EQ(moon_half.sky_ambient.g, moon_full.sky_ambient.g * 0.5f);
}

TEST(CloudParams, FieldPlacesAndCoverSource) {
    struct Case {
        double x;
        float tile_x;
    };
    ParamInputs in;
    // The place is wrapped into [0, 1024): -1 becomes 1023, and 1024 itself becomes 0.
    for (const Case& c : {Case{-1.0, 1023.0f}, Case{2048.5, 0.5f}, Case{1024.0, 0.0f}, Case{3.25, 3.25f}}) {
        in.camera = {c.x, 90.0, 0.0};
        EXPECT_EQ(compute_cloud_params(in).eye_tile.x, c.tile_x) << c.x;
    }
    in.camera = {10.0, 90.0, 20.0};
    in.cover = 0.5f;
    CloudParams p = compute_cloud_params(in);
    // A fixed cover is rounded to a byte as in the cover image: 0.5 x 255 = 127.5 becomes 128. The
    // zero in w marks it as tiled.
    EXPECT_EQ(p.cover_source.z, 128.0f / 255.0f);
    EXPECT_EQ(p.cover_source.w, 0.0f);
    EXPECT_EQ(p.eye, glm::vec4(10.0f, 90.0f, 20.0f, 0.0f));
    in.weather_origin = glm::vec2(-15000.0f, -17000.0f);
    in.weather_cover = 0.75f;
    p = compute_cloud_params(in);
    // The offset is the camera minus the weather origin: 10 + 15000 = 15010 and 20 + 17000 =
    // 17020. This cover keeps its exact 0.75 and is not rounded to a byte.
    EXPECT_EQ(p.cover_source, glm::vec4(15010.0f, 17020.0f, 0.75f, 1.0f / 32000.0f));
    // The drift and the fine wind follow the seed's wind.
    in.seed = 11;
    in.time = 500.0;
    p = compute_cloud_params(in);
    const CloudWind w = cloud_wind(11);
    const CloudDrift d = cloud_drift(w, 500.0, false);
    // The drift is wrapped while still a double and only then narrowed, so a long running time
    // does not cost precision in the float.
    EXPECT_EQ(p.drift.x, static_cast<float>(wrap_period(d.coarse_x, 1024.0)));
    EXPECT_EQ(p.drift.w, static_cast<float>(wrap_period(d.fine_z, 1024.0)));
    // The fine wind is the drift divided by the time, so it must be compared at a time other than
    // 0.
    EXPECT_FLOAT_EQ(p.fine_wind.x, static_cast<float>(d.fine_x / 500.0));
    EXPECT_FLOAT_EQ(p.detail_scroll.x, 32.0f * 0.125f);
}

}  // namespace
}  // namespace client::clouds::clouds_sampling_test
