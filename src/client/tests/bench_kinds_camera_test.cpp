/*
 * Checks the benchmark's wind and camera poses as functions of their arguments: the wind from a
 * seed and a time, the pose from a camera kind, a path, the players' pose and a time. Expected
 * positions are literal numbers or points read from the same path, while rotation is mostly judged
 * through a shared look-at helper, so a misplaced camera and a tilted one fail on different lines.
 * The fire test ties both functions together by comparing the start of its orbit with the wind at
 * time 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "client/bench_kinds/camera.hpp"
#include "client/bench_kinds/paths.hpp"

namespace client_bench_kinds_camera_test {

namespace {

using namespace client::bench_kinds;

glm::vec3 forward(const renderer::CameraPose& p) { return p.rotation * glm::vec3(0.0f, 0.0f, -1.0f); }

// A dot product above 0.99999 allows about a quarter of a degree of error. Roll is tested apart,
// because a camera can face its target and still be tilted: its right axis must have no vertical
// part. The target must differ from the position, or normalize has no direction to give.
void expect_looks_at(const renderer::CameraPose& p, glm::vec3 target, const char* what) {
    const glm::vec3 want = glm::normalize(target - p.position);
    EXPECT_GT(glm::dot(forward(p), want), 0.99999f) << what;
    EXPECT_NEAR(glm::dot(p.rotation * glm::vec3(1.0f, 0.0f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f)), 0.0f, 1e-5f)
        << what << ": no roll";
}

TEST(BenchCamera, WindTurnsSlowlyAroundItsSeededBase) {
    const glm::vec3 w0 = bench_wind(BENCH_WIND_SEED, 0.0);
    EXPECT_EQ(w0, bench_wind(BENCH_WIND_SEED, 0.0));
    EXPECT_NE(w0, bench_wind(BENCH_WIND_SEED + 1, 0.0));
    EXPECT_EQ(w0.y, 0.0f);
    float lo = 1e9f, hi = 0.0f, turn_max = 0.0f;
    for (double t = 0.0; t < 3600.0; t += 7.0) {
        const glm::vec3 w = bench_wind(BENCH_WIND_SEED, t);
        const float speed = std::hypot(w.x, w.z);
        lo = std::min(lo, speed);
        hi = std::max(hi, speed);
        // Rounding can push the dot product of two unit vectors just past 1, where acos returns
        // NaN, hence the clamp.
        turn_max = std::max(turn_max, std::acos(std::clamp(glm::dot(glm::normalize(w), glm::normalize(w0)), -1.0f, 1.0f)));
        // Smooth across a key frame: no jump at the 600-s boundaries.
        const glm::vec3 next = bench_wind(BENCH_WIND_SEED, t + 0.01);
        ASSERT_LT(glm::length(next - w), 0.01f) << t;
    }
    EXPECT_GE(lo, 3.0f);  // base 4..7, gusts within 1 either way
    EXPECT_LE(hi, 8.0f);
    // Both w0 and the sampled wind may lie 15 degrees (0.2617994 rad) from the base on opposite
    // sides, so they can be 30 degrees apart.
    EXPECT_LE(turn_max, 2.0f * 0.2617994f + 1e-4f);  // two turns of at most 15 degrees from the base
}

TEST(BenchCamera, EachKindStandsAndLooksWhereItShould) {
    const auto lake = lake_orbit_path(LAKE_CENTRE);
    const renderer::CameraPose players{{1.0f, 2.0f, 3.0f}, glm::quat(0.5f, 0.5f, 0.5f, 0.5f)};

    // Along a path: at the path's point, facing its way of travel, 10 degrees down.
    const auto along = bench_camera_pose(BenchCamera::Path, lake, players, 3.0f);
    const auto p = client::shell::path_point_at(lake, 3.0f);
    EXPECT_EQ(along.position, p.position);
    const glm::vec3 level = glm::normalize(glm::vec3(p.direction.x, 0.0f, p.direction.z));
    // The y of a unit forward vector is the sine of the pitch, so asin gives the pitch back; the
    // heading is compared separately with y flattened out.
    EXPECT_NEAR(std::asin(forward(along).y), -glm::radians(10.0f), 1e-4f);
    EXPECT_GT(glm::dot(glm::normalize(glm::vec3(forward(along).x, 0.0f, forward(along).z)), level), 0.9999f);

    const auto water = bench_camera_pose(BenchCamera::Lake, lake, players, 20.0f);
    EXPECT_EQ(water.position, client::shell::path_point_at(lake, 20.0f).position);
    expect_looks_at(water, {16.0f, 65.0f, 16.0f}, "water");

    const auto herd = bench_camera_pose(BenchCamera::Creatures, lake, players, 15.0f);
    EXPECT_NEAR(herd.position.x, 0.0f, 1e-4f);
    EXPECT_EQ(herd.position.y, 68.0f);
    EXPECT_NEAR(herd.position.z, 40.0f, 1e-4f);
    expect_looks_at(herd, {0.0f, 66.0f, 0.0f}, "creatures");

    const auto rain = bench_camera_pose(BenchCamera::Rain, lake, players, 9.0f);
    EXPECT_EQ(rain.position, glm::vec3(0.5f, 66.7f, -22.0f));
    expect_looks_at(rain, {0.5f, 65.0f, 8.0f}, "rain");
    const auto storm = bench_camera_pose(BenchCamera::Storm, lake, players, 9.0f);
    // A rise of 0.0875 per block forward is a view about 5 degrees above the horizon, towards +z.
    EXPECT_GT(glm::dot(forward(storm), glm::normalize(glm::vec3(0.0f, 0.0875015f, 1.0f))), 0.99999f);

    const auto same = bench_camera_pose(BenchCamera::Players, lake, players, 9.0f);
    EXPECT_EQ(same.position, players.position);
    EXPECT_EQ(same.rotation, players.rotation);
}

TEST(BenchCamera, FireCameraOrbitsFromTheWindAndDipsIn) {
    const auto lake = lake_orbit_path(LAKE_CENTRE);
    const renderer::CameraPose none{};
    const glm::vec3 fire{0.5f, 68.5f, 0.5f};
    struct Case {
        float t;
        float radius, y;
    };
    // The wide orbit is 40 blocks out and 8.5 above the fire. At 57.5 s, halfway between the
    // samples at 55 and 60, the camera is 6 out and 6.5 above, and by 60 s it is back.
    for (const Case c : {Case{0.0f, 40.0f, 77.0f}, Case{20.0f, 40.0f, 77.0f}, Case{55.0f, 40.0f, 77.0f},
                         Case{57.5f, 6.0f, 75.0f}, Case{60.0f, 40.0f, 77.0f}}) {
        const auto pose = bench_camera_pose(BenchCamera::Fire, lake, none, c.t);
        EXPECT_NEAR(std::hypot(pose.position.x - 0.5f, pose.position.z - 0.5f), c.radius, 1e-3f) << c.t;
        EXPECT_NEAR(pose.position.y, c.y, 1e-4f) << c.t;
        expect_looks_at(pose, fire, "fire");
    }
    // The orbit starts where the wind blows from the fire.
    const glm::vec3 w = bench_wind(BENCH_WIND_SEED, 0.0);
    const auto start = bench_camera_pose(BenchCamera::Fire, lake, none, 0.0f);
    const glm::vec2 out = glm::normalize(glm::vec2(start.position.x - 0.5f, start.position.z - 0.5f));
    EXPECT_GT(glm::dot(out, glm::normalize(glm::vec2(w.x, w.z))), 0.9999f);
}

}  // namespace

}  // namespace client_bench_kinds_camera_test
