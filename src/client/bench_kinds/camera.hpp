#pragma once
// Where each benchmark's camera stands and looks at a time, and the slowly turning seeded wind
// that the fire camera's orbit starts from. Pure functions of their inputs.
#include <cstdint>

#include <glm/glm.hpp>

#include "client/shell/fly_path.hpp"
#include "renderer/camera.hpp"

namespace client::bench_kinds {

inline constexpr std::uint64_t BENCH_WIND_SEED = 0x5EEDC10D;

// How a kind's camera moves: along its path looking ahead (and 10 degrees down), on the lake
// orbit looking at the lake, round the fire on the wind, the players scene's camera, round the
// herds, or one of the two fixed weather views.
enum class BenchCamera : std::uint8_t { Path, Lake, Fire, Players, Creatures, Rain, Storm };

// The wind at t seconds: a seeded base direction and strength, turned by at most 15 degrees and
// gusting by up to 1 m/s between key frames 600 s apart.
glm::vec3 bench_wind(std::uint64_t seed, double t);
renderer::CameraPose bench_camera_pose(BenchCamera camera, const shell::FlyPath& path,
                                       const renderer::CameraPose& players, float t);

}  // namespace client::bench_kinds
