#pragma once
// The material test: one block of each of the 47 kinds other than air on a
// grey ground, drawn with the lit chunk material under a shadowing sun and captured to a PNG.
#include <cstdint>
#include <filesystem>

#include <glm/glm.hpp>

#include "client/app/entry.hpp"
#include "engine/app.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scenes {

inline constexpr std::uint32_t MATERIAL_TEST_CAPTURE_UPDATE = 120;
inline constexpr glm::vec3 GRID_ORIGIN{-10.0f, 0.0f, -5.5f};
inline constexpr glm::vec3 MATERIAL_TEST_EYE{0.0f, 10.5f, 17.5f};
inline constexpr glm::vec3 MATERIAL_TEST_LOOK_AT{0.0f, 0.0f, -0.5f};
inline constexpr float MATERIAL_TEST_SUN_ELEVATION_DEG = 40.0f;

// The way towards the test's sun, 40 degrees above the ground.
glm::vec3 material_test_sun();

// The grid cell of block kind id (1..47).
voxel_core::LocalPos material_grid_cell(std::uint16_t id);

// The chunk holding the 47 kinds at their cells.
voxel_core::Chunk material_grid_chunk();

void spawn_material_test_scene(engine::World& world);

// The offscreen app of the test, capturing to path at update 120.
std::unique_ptr<engine::App> material_test_app(const std::filesystem::path& path, std::uint32_t width,
                                               std::uint32_t height);

int run_material_test(const client::app::RunPlan& plan, const game::cli::ParsedArgs& args);

}  // namespace client::scenes
