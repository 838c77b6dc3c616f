/*
 * Turns a camera kind and a time into an eye pose, by closed form, by sampling the flight path or
 * by handing the caller's pose through. Each orbit angle is worked out from t alone rather than
 * stepped, so frames may be evaluated in any order. The fire view also calls bench_wind at the
 * same t, so its starting direction drifts as the wind turns.
 */
#include "client/bench_kinds/camera.hpp"

#include <bit>
#include <cmath>
#include <numbers>

#include <glm/gtc/quaternion.hpp>

#include "base/hash.hpp"
#include "base/numeric.hpp"

namespace client::bench_kinds {
namespace {

// Keeps the top 24 bits of the hash and divides by 2^24, so the result is in [0, 1) and never
// reaches 1.
double unit24(std::uint64_t x) { return static_cast<double>(base::splitmix64(x) >> 40) / 16777216.0; }

constexpr glm::vec3 UP{0.0f, 1.0f, 0.0f};

renderer::CameraPose looking_along(glm::vec3 eye, glm::vec3 direction) {
    return renderer::look_at(eye, eye + direction, UP);
}

}  // namespace

glm::vec3 bench_wind(std::uint64_t seed, double t) {
    const std::uint64_t a1 = base::splitmix64(seed);
    const std::uint64_t a2 = base::splitmix64(a1);
    const double theta0 = 2.0 * std::numbers::pi * unit24(a2);
    const double strength = 4.0 + 3.0 * unit24(a2 ^ (1ULL << 32));
    const double bx = strength * std::cos(theta0), bz = strength * std::sin(theta0);

    // The key frame index and the fraction past it: t = 900 gives f = 1 and phi = 0.5.
    const std::int64_t f = base::saturating_cast<std::int64_t>(std::floor(t / 600.0));
    const double phi = t / 600.0 - static_cast<double>(f);
    // This quintic has zero slope and curvature at phi 0 and 1, so the wind passes through a key
    // frame without a kink; phi = 0.5 gives 0.5.
    const double s = phi * phi * phi * (6.0 * phi * phi - 15.0 * phi + 10.0);
    const auto key = [&](std::int64_t k) { return base::splitmix64(base::splitmix64(static_cast<std::uint64_t>(k) ^ seed)); };
    const auto turn = [&](std::int64_t k) { return unit24(key(k) ^ (1ULL << 33)); };
    const auto gust = [&](std::int64_t k) { return unit24(key(k) ^ (3ULL << 32)); };
    // The cast above can saturate at INT64_MAX, where adding 1 would be signed overflow.
    const std::int64_t g = f == INT64_MAX ? f : f + 1;
    // Maps the blend from [0, 1) to [-1, 1) and scales it by 15 degrees in radians.
    const double beta = (2.0 * (turn(f) + (turn(g) - turn(f)) * s) - 1.0) * 0.2617994;
    const double w = strength + 2.0 * (gust(f) + (gust(g) - gust(f)) * s) - 1.0;
    const double u = bx * std::cos(beta) - bz * std::sin(beta);
    const double v = bx * std::sin(beta) + bz * std::cos(beta);
    // Rotation keeps the length, so len is about strength, at least 4 for finite t, and the
    // division leaves a unit direction scaled by w.
    const double len = std::hypot(u, v);
    return {static_cast<float>(w * u / len), 0.0f, static_cast<float>(w * v / len)};
}

renderer::CameraPose bench_camera_pose(BenchCamera camera, const shell::FlyPath& path,
                                       const renderer::CameraPose& players, float t) {
    switch (camera) {
        case BenchCamera::Path: {
            const shell::PathPose p = shell::path_point_at(path, t);
            renderer::CameraPose pose = looking_along(p.position, p.direction);
            // The right-hand factor applies first, so the tilt is about the camera's own x axis
            // whatever the path's heading.
            pose.rotation = pose.rotation * glm::angleAxis(glm::radians(-10.0f), glm::vec3(1.0f, 0.0f, 0.0f));
            return pose;
        }
        case BenchCamera::Lake:
            return renderer::look_at(shell::path_point_at(path, t).position, {16.0f, 65.0f, 16.0f}, UP);
        case BenchCamera::Fire: {
            const glm::vec3 wind = bench_wind(BENCH_WIND_SEED, t);
            glm::vec2 u{1.0f, 0.0f};
            const float len = std::hypot(wind.x, wind.z);
            // A zero or non-finite wind leaves u at +x, so the orbit still has a starting
            // direction.
            if (std::isfinite(len) && len > 0.0f) u = glm::vec2(wind.x, wind.z) / len;
            float tau = std::fmod(t, 60.0f);
            // fmod keeps the sign of t; t = -5 becomes 55, inside the 60-s loop.
            if (tau < 0.0f) tau += 60.0f;
            glm::vec3 eye;
            if (tau < 55.0f) {
                const float angle = std::atan2(u.y, u.x) + 2.0f * std::numbers::pi_v<float> * tau / 55.0f;
                eye = {40.0f * std::cos(angle) + 0.5f, 77.0f, 40.0f * std::sin(angle) + 0.5f};
            } else {
                // Rises from 0 at 55 s to 1 at 57.5 s and falls back towards 0 at 60 s, so the eye
                // dips from radius 40 to 6 and returns to where the orbit begins.
                const float w = 1.0f - std::abs(2.0f * (tau - 55.0f) / 5.0f - 1.0f);
                const glm::vec3 a{40.0f * u.x + 0.5f, 77.0f, 40.0f * u.y + 0.5f};
                const glm::vec3 b{6.0f * u.x + 0.5f, 75.0f, 6.0f * u.y + 0.5f};
                eye = (1.0f - w) * a + w * b;
            }
            return renderer::look_at(eye, {0.5f, 68.5f, 0.5f}, UP);
        }
        case BenchCamera::Players: return players;
        case BenchCamera::Creatures: {
            const float a = 2.0f * std::numbers::pi_v<float> * t / 60.0f;
            return renderer::look_at({40.0f * std::cos(a), 68.0f, 40.0f * std::sin(a)}, {0.0f, 66.0f, 0.0f}, UP);
        }
        case BenchCamera::Rain: return looking_along({0.5f, 66.7f, -22.0f}, {0.0f, 65.0f - 66.7f, 30.0f});
        case BenchCamera::Storm:
            return looking_along({0.5f, 66.7f, -22.0f}, {0.0f, std::bit_cast<float>(0x3DB33400u), 1.0f});
    }
    // Reached only by a value outside the enumerators.
    return players;
}

}  // namespace client::bench_kinds
